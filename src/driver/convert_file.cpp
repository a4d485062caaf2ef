#include "convert_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "io_threads.hpp"
#include "output_name.hpp"
#include "plan_reader.hpp"
#include "proof_runner.hpp"

namespace kestrune::driver {

namespace {

constexpr std::size_t read_block_size = 1 << 20;
// With the proof on a thread of its own, the lines of a few blocks are listed at a time, and a list
// is given to the proof at the end of a block or once it holds this many lines, in a few tens of
// kilobytes whatever the lines.
constexpr std::size_t listed_block_size = 1 << 17;
constexpr std::size_t listed_piece = 1 << 13;
constexpr std::size_t listed_lines_max = 1 << 12;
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
struct OutputSink {
    platform::Platform& system;
    platform::IoStatus status = platform::IoStatus::ok;
    OutputBehind* behind = nullptr;
};

void write_out(void* context, std::string& out) {
    auto& sink = *static_cast<OutputSink*>(context);
    if (sink.behind != nullptr) return sink.behind->write(out);
    if (sink.status == platform::IoStatus::ok) sink.status = sink.system.write_output(out);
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
    behind.emplace(sink.system, 2 * read_ahead_after);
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

// The same check on the block in the buffer given, for the listed conversion, which reads its
// blocks itself. The block is read into again once it has been looked at.
platform::IoStatus check_after_ctrl_z(platform::Platform& system, const convert::ConvertStream& stream,
                                      std::vector<char>& block, std::size_t got) {
    InputBlocks input(system, block);
    return check_after_ctrl_z(input, stream, {block.data(), got});
}

platform::IoStatus convert_blocks(platform::Platform& system, FileBuffers& b, OutputSink& sink) {
    using platform::IoStatus;
    std::optional<OutputBehind> behind;
    InputBlocks input(system, b.input);
    std::string_view block;
    std::uint64_t read = 0;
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
    }
    convert::convert_finish(b.stream, b.output);
    write_out(&sink, b.output);
    if (IoStatus s = writes_made(sink); s != IoStatus::ok) return s;
    return check_after_ctrl_z(input, b.stream, block);
}

// The same with the approach moves proven on the proof's own thread: the lines are listed and
// given to the proof, and written once proven, while the blocks after are read and listed, a few
// lists ahead so that neither waits for the other at every list. A block is fed in pieces, so that
// a list of many short lines is given before it grows large, and is read only into a buffer whose
// lines have all been written.
platform::IoStatus convert_listed_blocks(platform::Platform& system, FileBuffers& b, OutputSink& sink,
                                         ProofRunner& proof) {
    using platform::IoStatus;
    constexpr std::size_t blocks = std::tuple_size_v<decltype(b.listed_input)>;
    constexpr std::size_t lists = std::tuple_size_v<decltype(b.listed)>;
    std::uint64_t read = 0, given = 0, written = 0;
    std::array<std::uint64_t, blocks> viewed_until{};  // of each block: lists up to there may view it
    // The output of a large input is written behind, as convert_blocks writes it, with failures told
    // in the same order.
    std::optional<OutputBehind> behind;
    std::uint64_t bytes_read = 0;
    // Writes the oldest lines given once they are proven.
    const auto write_proven = [&] {
        convert::ListedLines& lines = b.listed[written % lists];
        proof.take();
        convert::write_listed(b.stream, lines, b.output);
        lines.clear();
        ++written;
        if (b.output.size() >= write_due(sink)) write_out(&sink, b.output);
        return write_failed(sink) ? writes_made(sink) : IoStatus::ok;
    };
    // The list to fill next, once it is free.
    const auto next_list = [&](convert::ListedLines*& lines) -> IoStatus {
        if (lines != nullptr) return IoStatus::ok;
        if (given - written == lists)
            if (IoStatus s = write_proven(); s != IoStatus::ok) return s;
        lines = &b.listed[given % lists];
        b.stream.listing = lines;
        return IoStatus::ok;
    };
    convert::ListedLines* lines = nullptr;  // being filled; null once given
    std::size_t k = 0, got = 0;             // of the last block read
    const auto give = [&](std::size_t block) {
        proof.prove(*lines);
        lines = nullptr;
        viewed_until[block] = ++given;
    };
    while (!b.stream.input_ended) {
        k = read % blocks;
        while (written < viewed_until[k])
            if (IoStatus s = write_proven(); s != IoStatus::ok) return s;
        std::vector<char>& block = b.listed_input[k];
        if (IoStatus s = system.read_input(block.data(), block.size(), got); s != IoStatus::ok) return after_writes(sink, s);
        if (got == 0) break;
        bytes_read += got;
        if (bytes_read >= read_ahead_after && !behind) write_behind(sink, behind);
        const std::uint64_t given_before = given;
        for (std::size_t at = 0; at < got && !b.stream.input_ended; at += listed_piece) {
            if (IoStatus s = next_list(lines); s != IoStatus::ok) return s;
            convert::convert_feed(b.stream, {block.data() + at, std::min(listed_piece, got - at)}, b.output);
            if (convert::must_keep_block_numbers(b.stream)) return after_writes(sink, IoStatus::ok);  // given up, as above
            if (lines->lines.size() >= listed_lines_max) give(k);
        }
        if (lines != nullptr && !lines->lines.empty()) give(k);
        // A block that ends no line is held in the window's storage: no list views it, and the
        // next block is read into its buffer. So each buffer is viewed by lists given before those
        // of the blocks after it, which are proven without waiting for any line still to be read.
        if (given != given_before) ++read;
    }
    if (IoStatus s = next_list(lines); s != IoStatus::ok) return s;
    convert::convert_finish(b.stream, b.output);
    if (!lines->lines.empty()) {
        proof.prove(*lines);
        ++given;
    }
    proof.end();
    while (written < given)
        if (IoStatus s = write_proven(); s != IoStatus::ok) return s;
    write_out(&sink, b.output);
    if (IoStatus s = writes_made(sink); s != IoStatus::ok) return s;
    // Every list is written: no line views the blocks any more.
    return check_after_ctrl_z(system, b.stream, b.listed_input[k], got);
}

platform::IoStatus stream_input(platform::Platform& system, FileBuffers& b, ProofRunner* proof) {
    b.output.clear();
    OutputSink sink{system};
    b.stream.drain = {&sink, &write_out};
    if (proof == nullptr) {
        b.input.resize(read_block_size);
    } else {
        for (std::vector<char>& block : b.listed_input) block.resize(listed_block_size);
        for (convert::ListedLines& lines : b.listed) lines.clear();
        b.stream.listing = &b.listed[0];  // so that convert_begin sets the stream to list its lines
    }
    convert::convert_begin(b.stream, b.output);
    const platform::IoStatus s =
        proof != nullptr ? convert_listed_blocks(system, b, sink, *proof) : convert_blocks(system, b, sink);
    b.stream.drain = {};
    b.stream.listing = nullptr;
    b.output.clear();
    return s;
}

// Converts the input open in system, whose second read is open and at its start, into the output
// created for it: with safe_approach or motion_approach its plan is read from the second read.
platform::IoStatus convert_input(platform::Platform& system, FileBuffers& buffers, const convert::ConvertOptions& options) {
    using platform::IoStatus;
    buffers.stream.options = options;  // convert_begin keeps them
    std::optional<PlanReader> plan;
    std::optional<ProofRunner> proof;
    if (options.safe_approach || options.motion_approach) {
        buffers.plan_stream.options = options;
        buffers.plan_input.resize(plan_block_size);
        plan.emplace(system, buffers.plan_input, buffers.plan_stream, buffers.plan);
        // With threads to be had, the proof goes on beside the conversion, in a stream of its
        // own; otherwise the conversion proves as it writes.
        if (plan->threaded()) {
            convert::ConvertStream& proving = buffers.proof_stream;
            proving.options = options;
            proving.proof.source = plan->source();
            proving.proof.words_in = plan->words();
            proof.emplace(proving);
            if (!proof->running()) proof.reset();
        }
        if (!proof) {
            buffers.stream.proof.source = plan->source();
            buffers.stream.proof.words_in = plan->words();
        }
    }
    IoStatus s = stream_input(system, buffers, proof ? &*proof : nullptr);
    buffers.stream.proof.source = {};
    buffers.stream.proof.words_in = {};
    // The proof may wait for its plan: it is stopped first, and its thread ends once the plan has.
    if (proof) proof->stop();
    // A plan cut short by a failed read proves less, but the file was not read as it is.
    if (plan) {
        const IoStatus plan_status = plan->finish();
        if (s == IoStatus::ok) s = plan_status;
    }
    proof.reset();
    buffers.proof_stream.proof.source = {};
    buffers.proof_stream.proof.words_in = {};
    return s;
}

}  // namespace

platform::IoStatus convert_file(const std::string& path, platform::Platform& system, FileBuffers& buffers,
                                const convert::ConvertOptions& options) {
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
    if (s == IoStatus::ok) s = convert_input(system, buffers, options);
    if (s == IoStatus::ok && convert::must_keep_block_numbers(buffers.stream)) {
        // The output written so far is given up for one with every N-word as read.
        convert::ConvertOptions keep = options;
        keep.keep_block_numbers = true;
        system.discard_output();
        s = system.create_output(output);
        if (s == IoStatus::ok) s = system.open_second_read();
        if (s == IoStatus::ok) s = convert_input(system, buffers, keep);
    }
    system.close_input();
    if (s == IoStatus::ok) s = system.commit_output();
    if (s != IoStatus::ok) {
        system.discard_output();
        return s;
    }
    std::string shown(base_name(cut_extension(path, style), style));
    shown += '\n';
    system.write_console(shown);
    return IoStatus::ok;
}

}  // namespace kestrune::driver
