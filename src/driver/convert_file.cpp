#include "convert_file.hpp"

#include <cstring>
#include <optional>

#include "output_name.hpp"
#include "plan_reader.hpp"
#include "proof_runner.hpp"

namespace kestrune::driver {

namespace {

constexpr std::size_t read_block_size = 1 << 20;
// The plan is read in smaller blocks: it waits between blocks when it is far enough ahead, and a
// block of lines that each forget what was cut is a span each.
constexpr std::size_t plan_block_size = 1 << 16;
// Written out whenever this much is waiting, so memory stays flat whatever the file's size.
constexpr std::size_t write_block_size = 1 << 20;

// Takes the converted bytes to the output file, also in the middle of a block, so that a very
// long line is written in pieces and never sits whole in the output buffer. A failed write is
// kept for stream_input to see once the block is done.
struct OutputSink {
    platform::Platform& system;
    platform::IoStatus status = platform::IoStatus::ok;
};

void write_out(void* context, std::string& out) {
    auto& sink = *static_cast<OutputSink*>(context);
    if (sink.status == platform::IoStatus::ok) sink.status = sink.system.write_output(out);
    out.clear();
}

platform::IoStatus convert_blocks(platform::Platform& system, FileBuffers& b, OutputSink& sink) {
    using platform::IoStatus;
    for (;;) {
        std::size_t got = 0;
        if (IoStatus s = system.read_input(b.input.data(), b.input.size(), got); s != IoStatus::ok) return s;
        if (got == 0) break;
        convert::convert_feed(b.stream, {b.input.data(), got}, b.output);
        if (b.output.size() >= write_block_size) write_out(&sink, b.output);
        if (sink.status != IoStatus::ok) return sink.status;
        // Nothing after a Ctrl-Z belongs to the program, and a device may never end.
        if (b.stream.input_ended) break;
    }
    convert::convert_finish(b.stream, b.output);
    write_out(&sink, b.output);
    return sink.status;
}

// The same with the approach moves proven on the proof's own thread: each block is read and given
// to the proof before the one before it is converted, so that the two go on side by side.
platform::IoStatus convert_proven_blocks(platform::Platform& system, FileBuffers& b, OutputSink& sink,
                                         ProofRunner& proof) {
    using platform::IoStatus;
    std::vector<char>* blocks[2] = {&b.input, &b.input_ahead};
    std::size_t sizes[2] = {0, 0};
    std::uint64_t read = 0, converted = 0;
    bool ended = false;
    for (;;) {
        if (!ended && read - converted < 2) {
            std::vector<char>& block = *blocks[read % 2];
            std::size_t got = 0;
            if (IoStatus s = system.read_input(block.data(), block.size(), got); s != IoStatus::ok) return s;
            if (got != 0) {
                sizes[read % 2] = got;
                proof.prove({block.data(), got});
                ++read;
            }
            // Nothing after a Ctrl-Z belongs to the program, and a device may never end: no block
            // is read after one.
            if (got == 0 || std::memchr(block.data(), '\x1a', got) != nullptr) {
                ended = true;
                proof.end();
            }
            continue;
        }
        if (converted == read) break;
        proof.take(b.answers);
        convert::convert_feed(b.stream, {blocks[converted % 2]->data(), sizes[converted % 2]}, b.output);
        ++converted;
        if (b.output.size() >= write_block_size) write_out(&sink, b.output);
        if (sink.status != IoStatus::ok) return sink.status;
    }
    proof.take(b.answers);  // those found once the input has ended
    convert::convert_finish(b.stream, b.output);
    write_out(&sink, b.output);
    return sink.status;
}

platform::IoStatus stream_input(platform::Platform& system, FileBuffers& b, ProofRunner* proof) {
    b.input.resize(read_block_size);
    b.output.clear();
    OutputSink sink{system};
    b.stream.drain = {&sink, &write_out};
    if (proof != nullptr) {
        b.input_ahead.resize(read_block_size);
        b.answers = {};
        b.stream.answers_in = &b.answers;
    }
    convert::convert_begin(b.stream, b.output);
    const platform::IoStatus s =
        proof != nullptr ? convert_proven_blocks(system, b, sink, *proof) : convert_blocks(system, b, sink);
    b.stream.drain = {};
    b.stream.answers_in = nullptr;
    b.output.clear();
    return s;
}

}  // namespace

platform::IoStatus convert_file(const std::string& path, platform::Platform& system, FileBuffers& buffers,
                                const convert::ConvertOptions& options) {
    using platform::IoStatus;
    buffers.stream.options = options;  // convert_begin keeps them
    const platform::PathStyle style = system.path_style();
    if (IoStatus s = system.open_input(path); s != IoStatus::ok) return s;
    if (IoStatus s = system.create_output(output_name(path, style)); s != IoStatus::ok) {
        system.close_input();
        return s;
    }
    IoStatus s = IoStatus::ok;
    std::optional<PlanReader> plan;
    std::optional<ProofRunner> proof;
    if (options.safe_approach || options.motion_approach) {
        s = system.open_second_read();
        buffers.plan_stream.options = options;
        buffers.plan_input.resize(plan_block_size);
        if (s == IoStatus::ok) {
            plan.emplace(system, buffers.plan_input, buffers.plan_stream, buffers.plan);
            // With -m and threads to be had, the proof goes on beside the conversion, in a stream
            // of its own; otherwise the conversion proves as it writes.
            if (options.motion_approach && plan->threaded()) {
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
    }
    if (s == IoStatus::ok) s = stream_input(system, buffers, proof ? &*proof : nullptr);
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
    plan.reset();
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
