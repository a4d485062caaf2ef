#include "report_file.hpp"

#include <memory>
#include <utility>

#include "report_builder.hpp"

namespace kestrune::driver {

namespace {

constexpr std::size_t read_block_size = 1 << 20;

// A report that cannot be made is a report not written, whatever went wrong: reading the output
// back, or writing the page.
platform::IoStatus as_report_failure(const platform::IoStatus& status) {
    return {platform::IoStatus::write_failed, {platform::IoFile::output, status.failure.reason, 0}};
}

using ReadFn = platform::IoStatus (platform::Platform::*)(char*, std::size_t, std::size_t&);
using FeedFn = void (*)(report::ReportBuilder&, std::string_view);

platform::IoStatus read_through(platform::Platform& system, ReadFn read, std::vector<char>& block,
                                report::ReportBuilder& builder, FeedFn feed) {
    for (;;) {
        std::size_t got = 0;
        if (platform::IoStatus s = (system.*read)(block.data(), block.size(), got); s != platform::IoStatus::ok)
            return s;
        if (got == 0) return platform::IoStatus::ok;
        feed(builder, {block.data(), got});
    }
}

platform::IoStatus read_output_twice(const std::string& output_path, platform::Platform& system,
                                     std::vector<char>& block, report::ReportBuilder& builder) {
    using platform::IoStatus;
    if (IoStatus s = system.open_input(output_path); s != IoStatus::ok) return s;
    IoStatus s = read_through(system, &platform::Platform::read_input, block, builder, &report::report_first_read);
    if (s == IoStatus::ok) {
        report::report_first_end(builder);
        s = system.open_second_read();
    }
    if (s == IoStatus::ok)
        s = read_through(system, &platform::Platform::read_second, block, builder, &report::report_second_read);
    if (s == IoStatus::ok) report::report_second_end(builder);
    system.close_input();
    return s;
}

}  // namespace

platform::IoStatus write_report_file(const std::string& output_path, const std::string& report_path,
                                     platform::Platform& system, FileBuffers& buffers, report::ReportFacts facts) {
    using platform::IoStatus;
    // Its rasters and tables are kept off the stack.
    const auto builder = std::make_unique<report::ReportBuilder>();
    report::report_begin(*builder, std::move(facts), std::move(buffers.changes));
    buffers.changes.clear();
    buffers.input.resize(read_block_size);
    if (IoStatus s = read_output_twice(output_path, system, buffers.input, *builder); s != IoStatus::ok)
        return as_report_failure(s);
    std::string page;
    report::write_page(*builder, page);
    if (IoStatus s = system.create_output(report_path); s != IoStatus::ok) return as_report_failure(s);
    IoStatus s = system.write_output(page);
    if (s == IoStatus::ok) s = system.commit_output();
    if (s != IoStatus::ok) {
        system.discard_output();
        return as_report_failure(s);
    }
    return IoStatus::ok;
}

}  // namespace kestrune::driver
