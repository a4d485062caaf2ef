#include "report_file.hpp"

#include <array>
#include <memory>
#include <new>
#include <utility>

#include "report_builder.hpp"

namespace kestrune::driver {

namespace {

constexpr std::size_t read_block_size = 1 << 20;

// A report that cannot be made is a report not written, whatever went wrong: reading the output
// back, or writing the page.
platform::IoStatus as_report_failure(const platform::IoStatus& status) {
    return {platform::IoStatus::write_failed, {platform::IoFile::output, status.failure.reason, status.failure.code}};
}

// The two reads of the output file, one per thread: the input's and the second read's.
struct OutputFile {
    platform::Platform& system;
    const std::string& path;
    std::array<platform::IoStatus, 2> status{};  // each written by the thread of its read only
    bool opened = false;  // the first read was started once: the drawing's read starts it again
};

bool start_read(void* context, int which) {
    auto& file = *static_cast<OutputFile*>(context);
    platform::IoStatus& status = file.status[static_cast<std::size_t>(which)];
    if (which == 0) {
        // Opened again, the input would end the second read, which may still be going on.
        status = file.opened ? file.system.restart_input() : file.system.open_input(file.path);
        file.opened = true;
    } else {
        status = file.system.open_second_read();
    }
    return status == platform::IoStatus::ok;
}

bool read_block(void* context, int which, char* buffer, std::size_t capacity, std::size_t& got) {
    auto& file = *static_cast<OutputFile*>(context);
    platform::IoStatus& status = file.status[static_cast<std::size_t>(which)];
    status = which == 0 ? file.system.read_input(buffer, capacity, got) : file.system.read_second(buffer, capacity, got);
    return status == platform::IoStatus::ok;
}

platform::IoStatus read_output(const std::string& output_path, platform::Platform& system,
                               report::ReportBuilder& builder) {
    OutputFile file{system, output_path};
    const bool ok = report::report_reads(builder, {&file, &start_read, &read_block}, read_block_size, true);
    system.close_input();
    if (ok) return platform::IoStatus::ok;
    for (const platform::IoStatus& s : file.status)
        if (s != platform::IoStatus::ok) return s;
    if (report::report_out_of_memory(builder)) return platform::out_of_memory_failure;
    // Nothing failed but the making of the report itself.
    return {platform::IoStatus::write_failed, {platform::IoFile::output, platform::IoReason::other, 0}};
}

// The report made and written, as write_report_file says; memory that runs out on this thread
// throws.
platform::IoStatus make_report_file(const std::string& output_path, const std::string& report_path,
                                    platform::Platform& system, FileBuffers& buffers, report::ReportFacts facts,
                                    ReportAhead* ahead, bool& created) {
    using platform::IoStatus;
    // Its rasters and tables are kept off the stack.
    std::unique_ptr<report::ReportBuilder> own;
    report::ReportBuilder* builder = nullptr;
    if (ahead != nullptr && ahead->started()) {
        if (IoStatus s = ahead->finish(std::move(facts)); s != IoStatus::ok) return as_report_failure(s);
        builder = &ahead->builder();
    } else {
        own = std::make_unique<report::ReportBuilder>();
        builder = own.get();
        report::report_begin(*builder, std::move(facts), std::move(buffers.changes));
        buffers.changes.clear();
        if (IoStatus s = read_output(output_path, system, *builder); s != IoStatus::ok) return as_report_failure(s);
    }
    std::string page;
    report::write_page(*builder, page);
    if (IoStatus s = system.create_output(report_path); s != IoStatus::ok) return as_report_failure(s);
    created = true;
    IoStatus s = system.write_output(page);
    if (s == IoStatus::ok) s = system.commit_output();
    if (s != IoStatus::ok) {
        system.discard_output();
        return as_report_failure(s);
    }
    return IoStatus::ok;
}

}  // namespace

platform::IoStatus write_report_file(const std::string& output_path, const std::string& report_path,
                                     platform::Platform& system, FileBuffers& buffers, report::ReportFacts facts,
                                     ReportAhead* ahead) {
    bool created = false;
    try {
        return make_report_file(output_path, report_path, system, buffers, std::move(facts), ahead, created);
    } catch (const std::bad_alloc&) {
        // Its rasters, its tables or its page: a report that lacks memory is not written, and the
        // output stays as written. What it held is given back with the stack.
        buffers.changes.clear();
        if (created) system.discard_output();
        return as_report_failure(platform::out_of_memory_failure);
    }
}

}  // namespace kestrune::driver
