#include "convert_file.hpp"

#include "output_name.hpp"

namespace kestrune::driver {

namespace {

constexpr std::size_t read_block_size = 1 << 20;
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

// The plan is read ahead of the conversion, from the second read of the input, only as far as the
// conversion needs it: to the end of the span of the program it is about to enter.
struct PlanReader {
    platform::Platform& system;
    FileBuffers& b;
    platform::IoStatus status = platform::IoStatus::ok;
};

void finish_plan(PlanReader& r) {
    std::string none;
    convert::convert_finish(r.b.plan_stream, none);
}

bool next_span(void* context, std::vector<motion::QueryPoint>& points) {
    auto& r = *static_cast<PlanReader*>(context);
    FileBuffers& b = r.b;
    while (b.plan.ready.empty() && !b.plan.ended) {
        std::size_t got = 0;
        if (r.status == platform::IoStatus::ok) r.status = r.system.read_second(b.plan_input.data(), b.plan_input.size(), got);
        if (got == 0) {  // the end, or a failed read: nothing more can be planned
            finish_plan(r);
            break;
        }
        std::string none;
        convert::convert_feed(b.plan_stream, {b.plan_input.data(), got}, none);
        if (b.plan_stream.input_ended) finish_plan(r);
    }
    if (b.plan.ready.empty()) return false;
    points = std::move(b.plan.ready.front());
    b.plan.ready.pop_front();
    return true;
}

platform::IoStatus stream_input(platform::Platform& system, FileBuffers& b) {
    b.input.resize(read_block_size);
    b.output.clear();
    OutputSink sink{system};
    b.stream.drain = {&sink, &write_out};
    convert::convert_begin(b.stream, b.output);
    const platform::IoStatus s = convert_blocks(system, b, sink);
    b.stream.drain = {};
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
    PlanReader plan{system, buffers};
    if (options.safe_approach) {
        s = system.open_second_read();
        buffers.plan_input.resize(read_block_size);
        buffers.plan_stream.planning = &buffers.plan;
        std::string none;
        convert::convert_begin(buffers.plan_stream, none);
        buffers.stream.proof.source = {&plan, &next_span};
    }
    if (s == IoStatus::ok) s = stream_input(system, buffers);
    buffers.stream.proof.source = {};
    // A plan cut short by a failed read proves less, but the file was not read as it is.
    if (s == IoStatus::ok) s = plan.status;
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
