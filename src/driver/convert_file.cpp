#include "convert_file.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "io_threads.hpp"
#include "output_name.hpp"
#include "piece_workers.hpp"
#include "plan_reader.hpp"
#include "proof_runner.hpp"
#include "report_ahead.hpp"

namespace kestrune::driver {

namespace {

constexpr std::size_t read_block_size = 1 << 20;
// With the proof on a thread of its own, a block is fed in pieces, and a batch of records given to
// the proof at the end of a block or once it holds this many lines or bytes, in a few tens of
// kilobytes whatever the lines; so many batches are in flight before the oldest is waited for.
constexpr std::size_t listed_piece = 1 << 13;
constexpr std::size_t batch_lines_max = 1 << 12;
constexpr std::size_t batch_text_max = 1 << 17;
constexpr std::size_t batches_in_flight = 8;
// The plan is read in smaller blocks: it waits between blocks when it is far enough ahead, and a
// block of lines that each forget what was cut is a span each.
constexpr std::size_t plan_block_size = 1 << 16;
// An input that has given this much is read ahead, and its output written, on threads of their own,
// in pieces of a quarter of that, so that the blocks and outputs in flight between them hold no
// more memory than the one block and output of a file read and written in turn.
constexpr std::size_t read_ahead_after = 1 << 20;
constexpr std::size_t threaded_block_size = 1 << 18;
// Written out whenever this much is waiting, so memory stays flat whatever the file's size.
constexpr std::size_t write_block_size = 1 << 20;

// Takes the converted bytes to the output file, also in the middle of a block, so that a very
// long line is written in pieces and never sits whole in the output buffer. A failed write is
// kept for stream_input to see once the block is done. For a large input the writes go to a
// thread of their own, in smaller pieces.
// With -r, a report may read the output as it is written: told of the inserted moves before their
// bytes are handed over, and of every write made.
struct OutputSink {
    platform::Platform& system;
    platform::IoStatus status = platform::IoStatus::ok;
    OutputBehind* behind = nullptr;
    ReportAhead* report = nullptr;
};

void report_written(void* context, std::size_t bytes) { static_cast<ReportAhead*>(context)->written(bytes); }

WriteWatch watch_of(const OutputSink& sink) {
    return sink.report != nullptr ? WriteWatch{sink.report, &report_written} : WriteWatch{};
}

void write_out(void* context, std::string& out) {
    auto& sink = *static_cast<OutputSink*>(context);
    if (sink.report != nullptr) sink.report->handing_over();
    if (sink.behind != nullptr) return sink.behind->write(out);
    if (sink.status == platform::IoStatus::ok) {
        sink.status = sink.system.write_output(out);
        if (sink.status == platform::IoStatus::ok) watch_of(sink)(out.size());
    }
    out.clear();
}

// How much output waits before it is written out.
std::size_t write_due(const OutputSink& sink) { return sink.behind != nullptr ? threaded_block_size : write_block_size; }

// Whether a write handed over so far has failed, as far as is known yet.
bool write_failed(const OutputSink& sink) {
    return sink.behind != nullptr ? sink.behind->failed() : sink.status != platform::IoStatus::ok;
}

// Once every write handed over has been made: the first that failed, if any.
platform::IoStatus writes_made(OutputSink& sink) {
    if (sink.behind != nullptr) {
        sink.status = sink.behind->finish();
        sink.behind = nullptr;
    }
    return sink.status;
}

// Every write handed over before a read or a step is one the conversion would have made, and seen
// fail, before it: its failure is told first.
platform::IoStatus after_writes(OutputSink& sink, platform::IoStatus s) {
    const platform::IoStatus made = writes_made(sink);
    return made != platform::IoStatus::ok ? made : s;
}

// From now on the output is written by a thread of its own, where one can be had.
void write_behind(OutputSink& sink, std::optional<OutputBehind>& behind) {
    behind.emplace(sink.system, 2 * read_ahead_after, watch_of(sink));
    if (behind->start())
        sink.behind = &*behind;
    else
        behind.reset();
}

// The blocks of the input, read as the conversion asks for them or, once the input has shown
// itself large, read ahead by a thread of its own; a file of a few blocks never waits for a
// thread to start.
class InputBlocks {
public:
    InputBlocks(platform::Platform& system, std::vector<char>& buffer) : system_(system), buffer_(buffer) {}

    // The next block, empty at the end of the input; valid until the next call.
    platform::IoStatus next(std::string_view& block) {
        if (ahead_) return ahead_->next(block);
        std::size_t got = 0;
        const platform::IoStatus s = system_.read_input(buffer_.data(), buffer_.size(), got);
        block = {buffer_.data(), got};
        return s;
    }
    // The blocks after the one last given are read ahead, where a thread can be had.
    void read_ahead() {
        ahead_.emplace(system_, threaded_block_size);
        if (!ahead_->start()) {
            ahead_.reset();
            return;
        }
        // Not read into again for this file: its memory goes back until the next file.
        std::vector<char>().swap(buffer_);
    }
    bool reading_ahead() const { return ahead_.has_value(); }

private:
    platform::Platform& system_;
    std::vector<char>& buffer_;
    std::optional<InputAhead> ahead_;
};

// A Ctrl-Z ends the program, but a stray one in its middle would drop the program's end, its M30
// and "%", without a word: where anything but padding follows it, in the block it was read in or
// in what the input holds after that, the file is a read failure.
platform::IoStatus check_after_ctrl_z(InputBlocks& input, const convert::ConvertStream& stream, std::string_view block) {
    using platform::IoStatus;
    if (stream.ctrl_z_line == 0) return IoStatus::ok;
    const IoStatus goes_on{IoStatus::read_failed,
                           {platform::IoFile::input, platform::IoReason::content_after_ctrl_z, stream.ctrl_z_line}};
    platform::AfterCtrlZ after_end;
    for (;;) {
        if (after_end.finds_content(block)) return goes_on;
        if (IoStatus s = input.next(block); s != IoStatus::ok) return s;
        if (block.empty()) return IoStatus::ok;
    }
}

// A large program without options, converted in pieces on threads of their own: the bytes read,
// from the start of the next piece's lines (or of the lines read before them to bring its seed up
// to date), and what the pieces taken back in order have left.
struct PieceRun {
    std::vector<char> pending;     // from a line start: the next piece's warm-up, its lines, more
    std::size_t cut = 0;           // where the next piece's lines begin in pending
    bool first = true;             // the next piece starts where the stream was handed over
    convert::LineEntry exact;      // where the last piece taken back left the conversion
    convert::NumberingReader numbering;  // the block numbering before pending's first line
    convert::ConvertStream again;  // converts a piece again from its exact entry
    std::vector<std::vector<char>> spare_bytes;
    std::vector<std::string> spare_out;
    std::vector<std::size_t> block_ends;  // where each block read ends in pending
    // Pieces taken back in a row that did not start where they should, though seeded once the first
    // of them was known: a program whose state its pieces cannot find (G91 steps from far back,
    // say), whose rest is converted in turn. Pieces seeded before that, from an older state, may
    // miss a mode changed since, which a piece seeded after it finds.
    unsigned wrong_in_a_row = 0;
    std::uint64_t wrong_from = 0;  // the first of them, counted from 1; 0 while the last was right
};

constexpr unsigned wrong_pieces_max = 8;

// Only the run without -s, -m or -r is cut into pieces: the proof reads the lines in order, and
// the report notes the changes as they are written.
unsigned piece_threads(const platform::Platform& system, const FileBuffers& b, const OutputSink& sink) {
    const convert::ConvertOptions& o = b.stream.options;
    if (o.safe_approach || o.motion_approach || sink.report != nullptr || b.stream.changes != nullptr) return 0;
    unsigned threads = b.pieces.threads;
    if (threads == 0) threads = std::min(system.processor_count() - 1, piece_threads_max);
    return threads >= 1 && system.processor_count() >= 2 ? threads : 0;
}

template <class T>
T spare_of(std::vector<T>& spare) {
    if (spare.empty()) return {};
    T item = std::move(spare.back());
    spare.pop_back();
    return item;
}

// Cuts the next piece from the bytes read, where they hold its lines and the lines read ahead of
// its last one; false where they do not yet.
bool cut_piece(PieceRun& run, const PieceTuning& tuning, std::uint64_t taken, PieceJob& job) {
    const std::string_view bytes{run.pending.data(), run.pending.size()};
    if (bytes.size() < run.cut + tuning.piece_bytes) return false;
    const std::size_t lf = bytes.find('\n', run.cut + std::max<std::size_t>(tuning.piece_bytes, 1) - 1);
    if (lf == std::string_view::npos) return false;
    const std::size_t end = lf + 1;
    const std::size_t ahead = convert::read_ahead_end(bytes, end);
    if (ahead == std::string_view::npos) return false;
    job.from = 0;
    job.lines_at = run.cut;
    job.size = ahead;
    job.seed = run.first ? run.exact : convert::seed_of(run.exact, run.numbering);
    job.seeded_after = taken;
    job.out = spare_of(run.spare_out);
    // The bytes go with the piece; the next piece's warm-up and all after it stay.
    const std::size_t next_from = std::max(run.cut, convert::line_start_before(bytes, end - std::min(end, tuning.warm_bytes)));
    convert::follow_numbering(run.numbering, bytes.substr(0, next_from));
    std::vector<char> rest = spare_of(run.spare_bytes);
    // Room for a piece and the blocks read past it, at once.
    rest.reserve(bytes.size() - next_from + tuning.piece_bytes + threaded_block_size);
    rest.assign(run.pending.begin() + static_cast<std::ptrdiff_t>(next_from), run.pending.end());
    job.bytes = std::move(run.pending);
    run.pending = std::move(rest);
    run.cut = end - next_from;
    std::erase_if(run.block_ends, [&](std::size_t at) { return at <= next_from; });
    for (std::size_t& at : run.block_ends) at -= next_from;
    run.first = false;
    return true;
}

// Takes back the oldest piece, converts it again where it did not start where the pieces before
// left the conversion, and hands its output over.
void take_piece(PieceRun& run, PieceWorkers& workers, FileBuffers& b, OutputSink& sink) {
    PieceDone done = workers.take();
    if (!convert::same_entry(done.result.entry, run.exact)) {
        run.again.options = b.stream.options;
        convert_piece_from(run.again, done.job, run.exact, done.result);
        if (run.wrong_from == 0) run.wrong_from = done.job.index + 1;
        if (done.job.seeded_after >= run.wrong_from) ++run.wrong_in_a_row;
    } else {
        run.wrong_in_a_row = 0;
        run.wrong_from = 0;
    }
    run.exact = done.result.exit;
    convert::add_piece(b.stream, done.result);
    write_out(&sink, done.result.out);
    run.spare_out.push_back(std::move(done.result.out));
    run.spare_bytes.push_back(std::move(done.job.bytes));
}

// Goes on from the stream's place in pieces, reading blocks, up to the end of the input, a Ctrl-Z
// or a program whose pieces keep starting in the wrong state. Then the stream goes on in turn with
// the bytes left, which `block` views for the Ctrl-Z check. The output is written in the order
// and with the failures told as the conversion in turn would.
platform::IoStatus convert_in_pieces(InputBlocks& input, FileBuffers& b, OutputSink& sink, unsigned threads,
                                     PieceRun& run, std::string_view& block) {
    using platform::IoStatus;
    PieceWorkers workers(b.stream.options);
    if (!workers.start(threads)) return IoStatus::ok;
    if (!b.output.empty()) write_out(&sink, b.output);  // what the stream wrote comes before the pieces
    run.pending.clear();
    run.exact = convert::hand_over(b.stream, run.pending);
    run.block_ends = {run.pending.size()};
    run.numbering.numbering = run.exact.state;
    const PieceTuning& tuning = b.pieces;
    const std::size_t by_bytes = std::max<std::size_t>(tuning.bytes_in_flight / std::max<std::size_t>(tuning.piece_bytes, 1), 2);
    const std::size_t in_flight_max =
        std::min(tuning.pieces_in_flight != 0 ? tuning.pieces_in_flight : 2 * std::size_t{threads}, by_bytes);
    // Whether the pieces taken back have ended the conversion: renumbered before a jump to a block
    // number (given up, as in turn), or a failed write.
    const auto stopped = [&] { return convert::must_keep_block_numbers(b.stream) || write_failed(sink); };
    IoStatus status = IoStatus::ok;
    for (;;) {
        PieceJob job;
        while (run.wrong_in_a_row < wrong_pieces_max && cut_piece(run, tuning, workers.taken(), job)) {
            while (workers.in_flight() >= in_flight_max && !stopped()) take_piece(run, workers, b, sink);
            if (stopped()) break;
            workers.give(std::move(job));
            job = PieceJob{};
        }
        if (stopped() || run.wrong_in_a_row >= wrong_pieces_max) break;
        status = input.next(block);
        if (status != IoStatus::ok || block.empty()) break;
        run.pending.insert(run.pending.end(), block.begin(), block.end());
        run.block_ends.push_back(run.pending.size());
        // The lines after a Ctrl-Z are not the program's: no piece is cut past one.
        if (block.find('\x1a') != std::string_view::npos) break;
    }
    while (workers.in_flight() != 0 && !stopped()) take_piece(run, workers, b, sink);
    if (stopped()) return IoStatus::ok;
    // The bytes left are fed in the blocks they were read in, and written as in turn: a read that
    // failed after them is told after the same writes.
    convert::continue_after_pieces(b.stream, run.exact);
    std::size_t from = run.cut;
    for (const std::size_t end : run.block_ends) {
        if (end <= from) continue;
        convert::convert_feed(b.stream, {run.pending.data() + from, end - from}, b.output);
        from = end;
        if (b.output.size() >= write_due(sink)) write_out(&sink, b.output);
    }
    block = {run.pending.data() + run.cut, run.pending.size() - run.cut};
    return status;
}

platform::IoStatus convert_blocks(platform::Platform& system, FileBuffers& b, OutputSink& sink) {
    using platform::IoStatus;
    std::optional<OutputBehind> behind;
    InputBlocks input(system, b.input);
    std::string_view block;
    std::uint64_t read = 0;
    PieceRun pieces;
    bool pieces_tried = false;
    for (;;) {
        if (IoStatus s = input.next(block); s != IoStatus::ok) return after_writes(sink, s);
        if (block.empty()) break;
        convert::convert_feed(b.stream, block, b.output);
        // An output renumbered before a jump to a block number is given up: no need to read on.
        if (convert::must_keep_block_numbers(b.stream)) return after_writes(sink, IoStatus::ok);
        if (b.output.size() >= write_due(sink)) write_out(&sink, b.output);
        if (write_failed(sink)) return writes_made(sink);
        if (b.stream.input_ended) break;
        read += block.size();
        if (read >= read_ahead_after && !input.reading_ahead()) {
            input.read_ahead();
            write_behind(sink, behind);
        }
        if (pieces_tried || read < b.pieces.after_bytes) continue;
        pieces_tried = true;
        const unsigned threads = piece_threads(system, b, sink);
        if (threads == 0) continue;
        if (!input.reading_ahead()) {
            input.read_ahead();
            write_behind(sink, behind);
        }
        if (IoStatus s = convert_in_pieces(input, b, sink, threads, pieces, block); s != IoStatus::ok)
            return after_writes(sink, s);
        if (convert::must_keep_block_numbers(b.stream)) return after_writes(sink, IoStatus::ok);
        if (b.output.size() >= write_due(sink)) write_out(&sink, b.output);
        if (write_failed(sink)) return writes_made(sink);
        if (b.stream.input_ended) break;
    }
    convert::convert_finish(b.stream, b.output);
    write_out(&sink, b.output);
    if (IoStatus s = writes_made(sink); s != IoStatus::ok) return s;
    return check_after_ctrl_z(input, b.stream, block);
}

// A batch of records to fill, with the memory of one written before where there is one.
convert::LineBatch spare_batch(std::vector<convert::LineBatch>& spare) {
    if (spare.empty()) return {};
    convert::LineBatch batch = std::move(spare.back());
    spare.pop_back();
    return batch;
}

// The same with the approach moves proven: the records of the lines are listed in batches, given
// to the proof, and written once proven, while the blocks after are read and listed, a few batches
// ahead so that neither waits for the other at every batch. A block is fed in pieces, so that a
// batch of many short lines is given before it grows large. The blocks are read, and the output
// written, as convert_blocks reads and writes them, with failures told in the same order.
platform::IoStatus convert_listed_blocks(platform::Platform& system, FileBuffers& b, OutputSink& sink,
                                         ProofRunner& proof) {
    using platform::IoStatus;
    std::optional<OutputBehind> behind;
    InputBlocks input(system, b.input);
    std::size_t in_flight = 0;
    convert::LineBatch listing = spare_batch(b.batches);
    b.stream.listing = &listing;
    // Writes the oldest batch given, once proven, and keeps its memory for a batch to come. The
    // proof is stopped only once this function has returned: a batch given is always proven.
    const auto write_proven = [&]() -> IoStatus {
        convert::LineBatch batch;
        proof.take(batch);
        --in_flight;
        convert::write_batch(b.stream, batch, b.output);
        batch.clear();
        b.batches.push_back(std::move(batch));
        if (b.output.size() >= write_due(sink)) write_out(&sink, b.output);
        return write_failed(sink) ? writes_made(sink) : IoStatus::ok;
    };
    const auto give = [&]() -> IoStatus {
        proof.prove(std::move(listing));
        listing = spare_batch(b.batches);
        return ++in_flight == batches_in_flight ? write_proven() : IoStatus::ok;
    };
    std::string_view block;
    std::uint64_t read = 0;
    for (;;) {
        if (IoStatus s = input.next(block); s != IoStatus::ok) return after_writes(sink, s);
        if (block.empty()) break;
        for (std::size_t at = 0; at < block.size() && !b.stream.input_ended; at += listed_piece) {
            convert::convert_feed(b.stream, block.substr(at, std::min(listed_piece, block.size() - at)), b.output);
            if (convert::must_keep_block_numbers(b.stream)) return after_writes(sink, IoStatus::ok);  // given up, as above
            if (listing.lines.size() >= batch_lines_max || listing.text.size() >= batch_text_max)
                if (IoStatus s = give(); s != IoStatus::ok) return s;
        }
        if (!listing.lines.empty())
            if (IoStatus s = give(); s != IoStatus::ok) return s;
        if (b.stream.input_ended) break;
        read += block.size();
        if (read >= read_ahead_after && !input.reading_ahead()) {
            input.read_ahead();
            write_behind(sink, behind);
        }
    }
    convert::convert_finish(b.stream, b.output);
    if (!listing.lines.empty())
        if (IoStatus s = give(); s != IoStatus::ok) return s;
    proof.end();
    while (in_flight != 0)
        if (IoStatus s = write_proven(); s != IoStatus::ok) return s;
    write_out(&sink, b.output);
    if (IoStatus s = writes_made(sink); s != IoStatus::ok) return s;
    return check_after_ctrl_z(input, b.stream, block);
}

platform::IoStatus stream_input(platform::Platform& system, FileBuffers& b, ProofRunner* proof, ReportAhead* report) {
    b.output.clear();
    OutputSink sink{system};
    sink.report = report;
    b.stream.drain = {&sink, &write_out};
    b.input.resize(read_block_size);
    convert::convert_begin(b.stream, b.output);
    const platform::IoStatus s =
        proof != nullptr ? convert_listed_blocks(system, b, sink, *proof) : convert_blocks(system, b, sink);
    b.stream.drain = {};
    b.stream.listing = nullptr;
    b.output.clear();
    return s;
}

void release_proof_buffers(FileBuffers& buffers) {
    buffers.plan_input = {};
    buffers.plan_batch = {};
    buffers.plan = {};
    buffers.batches = {};
    buffers.proof = {};
}

// Converts the input open in system, whose second read is open and at its start, into the output
// created for it: with safe_approach or motion_approach its plan is read from the second read.
platform::IoStatus convert_input(platform::Platform& system, FileBuffers& buffers, const convert::ConvertOptions& options,
                                 ReportAhead* report) {
    using platform::IoStatus;
    buffers.stream.options = options;  // convert_begin keeps them
    std::optional<PlanReader> plan;
    std::optional<ProofRunner> proof;
    if (options.safe_approach || options.motion_approach) {
        buffers.plan_stream.options = options;
        buffers.plan_input.resize(plan_block_size);
        plan.emplace(system, buffers.plan_input, buffers.plan_stream, buffers.plan_batch, buffers.plan);
        buffers.proof.proof.source = plan->source();
        buffers.proof.proof.words_in = plan->words();
        // With the plan on a thread of its own, the proof goes on beside the conversion on one of
        // its own too; otherwise each batch is proven as it is listed, and the plan read as the
        // proof asks for it.
        proof.emplace(buffers.proof, options, plan->threaded());
    }
    IoStatus s = stream_input(system, buffers, proof ? &*proof : nullptr, report);
    // The proof may wait for its plan: it is stopped first, and its thread ends once the plan has.
    if (proof) proof->stop();
    // A plan cut short by a failed read proves less, but the file was not read as it is.
    if (plan) {
        const IoStatus plan_status = plan->finish();
        if (s == IoStatus::ok) s = plan_status;
    }
    proof.reset();
    buffers.proof.proof.source = {};
    buffers.proof.proof.words_in = {};
    // Kept for the next file, the proof's and the plan's memory, which grows with a large program's
    // spans and batches, would stand beside the report's drawing, which goes on after the file.
    if (report != nullptr && (options.safe_approach || options.motion_approach)) {
        release_proof_buffers(buffers);
        system.return_free_memory();
    }
    return s;
}

}  // namespace

platform::IoStatus convert_file(const std::string& path, platform::Platform& system, FileBuffers& buffers,
                                const convert::ConvertOptions& options, ReportAhead* report) {
    using platform::IoStatus;
    const platform::PathStyle style = system.path_style();
    const std::string output = output_name(path, style);
    if (IoStatus s = system.open_input(path); s != IoStatus::ok) return s;
    if (IoStatus s = system.create_output(output); s != IoStatus::ok) {
        system.close_input();
        return s;
    }
    // Opened whatever the options: a program found to jump to block numbers after its numbers
    // were rewritten is read again from its start.
    IoStatus s = system.open_second_read();
    // The report reads the output as it is written, where it can; else once it is complete.
    if (report != nullptr && (s != IoStatus::ok || !report->start())) report = nullptr;
    if (s == IoStatus::ok) s = convert_input(system, buffers, options, report);
    if (s == IoStatus::ok && convert::must_keep_block_numbers(buffers.stream)) {
        // The output written so far is given up for one with every N-word as read, which the
        // report reads once it is complete.
        if (report != nullptr) report->abandon();
        report = nullptr;
        convert::ConvertOptions keep = options;
        keep.keep_block_numbers = true;
        system.discard_output();
        s = system.create_output(output);
        if (s == IoStatus::ok) s = system.open_second_read();
        if (s == IoStatus::ok) s = convert_input(system, buffers, keep, nullptr);
    }
    system.close_input();
    if (report != nullptr) {
        if (s == IoStatus::ok)
            report->output_complete(buffers.changes);
        else
            report->abandon();
    }
    if (s == IoStatus::ok) s = system.commit_output();
    if (s != IoStatus::ok) {
        if (report != nullptr) report->abandon();
        system.discard_output();
        return s;
    }
    std::string shown(base_name(cut_extension(path, style), style));
    shown += '\n';
    system.write_console(shown);
    return IoStatus::ok;
}

}  // namespace kestrune::driver
