#include "convert_file.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "io_threads.hpp"
#include "output_name.hpp"
#include "piece_reader.hpp"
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

// A large program without options, converted in pieces on threads of their own: what the pieces
// taken back in order have left, on the conversion's thread.
struct PieceRun {
    convert::LineEntry exact;      // where the last piece taken back left the conversion
    convert::ConvertStream again;  // converts a piece again from its exact entry
    // Pieces taken back in a row that did not start where they should, though seeded once the first
    // of them was known: a program whose state its pieces cannot find (G91 steps from far back,
    // say), whose rest is converted in turn. Pieces seeded before that, from an older state, may
    // miss a mode changed since, which a piece seeded after it finds.
    unsigned wrong_in_a_row = 0;
    std::uint64_t wrong_from = 0;  // the first of them, counted from 1; 0 while the last was right
    // The bytes the reading left, from `cut` on, for the conversion in turn.
    std::vector<char> pending;
    std::size_t cut = 0;
    std::vector<std::size_t> block_ends;  // where each block read ends in pending
};

constexpr unsigned wrong_pieces_max = 8;

// Only the run without -s, -m or -r is cut into pieces: the proof reads the lines in order, and
// the report notes the changes as they are written. On two processors one piece thread only takes
// the conversion's place, beside the reading, the checking and the writing: measured on 1 GiB
// programs, no faster than in turn.
constexpr unsigned piece_processors_min = 3;

unsigned piece_threads(const platform::Platform& system, const FileBuffers& b, const OutputSink& sink) {
    const convert::ConvertOptions& o = b.stream.options;
    if (o.safe_approach || o.motion_approach || sink.report != nullptr || b.stream.changes != nullptr) return 0;
    const unsigned processors = system.processor_count();
    if (processors < piece_processors_min) return 0;
    return b.pieces.threads != 0 ? b.pieces.threads : std::min(processors - 1, piece_threads_max);
}

// Checks the piece taken back against where the pieces before it left the conversion, converts
// it again from there where it did not start there or was not converted, and hands its output
// over. Returns the size of that output.
std::size_t take_piece(PieceRun& run, PieceDone& done, FileBuffers& b, OutputSink& sink) {
    if (!done.converted || !convert::same_entry(done.result.entry, run.exact)) {
        run.again.options = b.stream.options;
        convert_piece_from(run.again, done.job, run.exact, done.result);
        convert::release_long_lines(run.again, line_room_kept);
        if (run.wrong_from == 0) run.wrong_from = done.job.index + 1;
        if (done.job.seeded_after >= run.wrong_from) ++run.wrong_in_a_row;
    } else {
        run.wrong_in_a_row = 0;
        run.wrong_from = 0;
    }
    run.exact = done.result.exit;
    convert::add_piece(b.stream, done.result);
    const std::size_t written = done.result.out.size();
    write_out(&sink, done.result.out);
    return written;
}

// Goes on from the stream's place in pieces, read and cut by a thread of their own, up to the end
// of the input, a Ctrl-Z or a program whose pieces keep starting in the wrong state. Then the
// stream goes on in turn with the bytes left, which `block` views for the Ctrl-Z check. The output
// is written in the order and with the failures told as the conversion in turn would.
platform::IoStatus convert_rest_in_pieces(platform::Platform& system, FileBuffers& b, OutputSink& sink, unsigned threads,
                                     PieceRun& run, std::string_view& block) {
    using platform::IoStatus;
    const PieceTuning& tuning = b.pieces;
    const std::size_t by_bytes = std::max<std::size_t>(tuning.bytes_in_flight / std::max<std::size_t>(tuning.piece_bytes, 1), 2);
    const std::size_t in_flight_max = std::min(2 * std::size_t{threads}, by_bytes);
    PieceWorkers workers(b.stream.options);
    if (!workers.start(threads)) return IoStatus::ok;
    PieceReader reader(system, tuning, threaded_block_size, workers.pieces());  // stopped before the workers
    if (!b.output.empty()) write_out(&sink, b.output);  // what the stream wrote comes before the pieces
    std::vector<char> held;
    run.exact = convert::hand_over(b.stream, held);
    if (!reader.start(held, run.exact, in_flight_max)) {
        convert::continue_after_pieces(b.stream, run.exact);
        convert::convert_feed(b.stream, {held.data(), held.size()}, b.output);
        return IoStatus::ok;
    }
    for (;;) {
        PieceDone done = workers.take();
        if (done.job.end) break;
        const std::size_t written = take_piece(run, done, b, sink);
        // Renumbered before a jump to a block number (given up, as in turn), or a write failed.
        if (convert::must_keep_block_numbers(b.stream) || write_failed(sink)) return IoStatus::ok;
        if (run.wrong_in_a_row >= wrong_pieces_max) reader.stop_cutting();
        workers.taken_exit(run.exact);
        reader.taken(run.exact, workers.taken(), std::move(done.job.bytes), done.job.size - done.job.lines_at, written);
        workers.give_room(std::move(done.result.out));
    }
    const IoStatus status = reader.finish(run.pending, run.cut, run.block_ends);
    if (reader.lost_piece()) return platform::out_of_memory_failure;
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
    if (status != IoStatus::ok || b.stream.input_ended) {
        block = {run.pending.data() + run.cut, run.pending.size() - run.cut};  // for the Ctrl-Z check
        return status;
    }
    // Fed: the stream holds what it needs of them (a long line's start, say) in its own storage.
    // The pieces' buffers, freed on the threads that made them, go back to the system too: the
    // conversion in turn of a long line would otherwise grow beside them.
    block = {};
    run.pending = {};
    run.again = convert::ConvertStream{};
    system.return_free_memory();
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
    // After a block fed, or the pieces: the status the file ends with, where it ends here.
    const auto stopped = [&]() -> std::optional<IoStatus> {
        // An output renumbered before a jump to a block number is given up: no need to read on.
        if (convert::must_keep_block_numbers(b.stream)) return after_writes(sink, IoStatus::ok);
        if (b.output.size() >= write_due(sink)) write_out(&sink, b.output);
        if (write_failed(sink)) return writes_made(sink);
        return std::nullopt;
    };
    for (;;) {
        if (IoStatus s = input.next(block); s != IoStatus::ok) return after_writes(sink, s);
        if (block.empty()) break;
        convert::convert_feed(b.stream, block, b.output);
        if (const std::optional<IoStatus> s = stopped()) return *s;
        if (b.stream.input_ended) break;
        read += block.size();
        // Pieces are read by a thread of their own, not by the one that reads ahead for the
        // conversion in turn.
        const bool pieces_due = !pieces_tried && !input.reading_ahead() && read >= b.pieces.after_bytes;
        const unsigned threads = pieces_due ? piece_threads(system, b, sink) : 0;
        pieces_tried = pieces_tried || pieces_due;
        if (threads == 0) {
            if (read >= read_ahead_after && !input.reading_ahead()) {
                input.read_ahead();
                // After pieces the output is written behind already.
                if (sink.behind == nullptr) write_behind(sink, behind);
            }
            continue;
        }
        if (sink.behind == nullptr) write_behind(sink, behind);
        if (IoStatus s = convert_rest_in_pieces(system, b, sink, threads, pieces, block); s != IoStatus::ok)
            return after_writes(sink, s);
        if (const std::optional<IoStatus> s = stopped()) return *s;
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
        // Not taken: memory ran out on the proof's thread, and the approach moves of the lines
        // from there on are not known. A plan cut short so fails the file when it is finished.
        if (!proof.take(batch)) return after_writes(sink, platform::out_of_memory_failure);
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

// Memory that runs out while the input is converted fails the file as a write that fails does:
// nothing is left under the output name, the run ends with its message, and the program does not
// end part way with its temporary file left beside the input. The threads of the conversion have
// been stopped and waited for as the failure left them: on this thread, or on one of the proof's
// or its plan's, whose records and spans were left part way. What the buffers held is given back,
// so that the messages can be written and the next file starts from nothing of this one.
platform::IoStatus convert_input_in_memory(platform::Platform& system, FileBuffers& buffers,
                                           const convert::ConvertOptions& options, ReportAhead* report) {
    try {
        const platform::IoStatus s = convert_input(system, buffers, options, report);
        if (s == platform::IoStatus::ok || s.failure.reason != platform::IoReason::out_of_memory) return s;
    } catch (const std::bad_alloc&) {
    }
    const PieceTuning pieces = buffers.pieces;
    convert::ConversionChanges* const changes = buffers.stream.changes;
    buffers = FileBuffers{};
    buffers.pieces = pieces;
    buffers.stream.changes = changes;
    system.return_free_memory();
    return platform::out_of_memory_failure;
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
    if (s == IoStatus::ok) s = convert_input_in_memory(system, buffers, options, report);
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
        if (s == IoStatus::ok) s = convert_input_in_memory(system, buffers, keep, nullptr);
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
