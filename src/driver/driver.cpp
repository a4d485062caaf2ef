#include "driver.hpp"

#include <optional>
#include <unordered_set>

#include "convert_file.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "output_name.hpp"
#include "report_ahead.hpp"
#include "report_file.hpp"

namespace kestrune::driver {

namespace {

constexpr int failure_status = -1;

int print_usage(platform::Platform& system) {
    system.write_console(messages::usage_no_gui);
    system.write_console(messages::usage_drag_files);
    system.write_console(messages::usage_send_to);
    system.run_final_command(platform::FinalCommand::pause);
    return failure_status;
}

std::string_view option_line(OptionKind kind) {
    switch (kind) {
        case OptionKind::close_window: return messages::option_close_window;
        case OptionKind::safe_approach: return messages::option_safe_approach;
        case OptionKind::motion_approach: return messages::option_motion_approach;
        case OptionKind::work_top: return messages::option_work_top;
        case OptionKind::report: return messages::option_report;
        default: return messages::option_error;
    }
}

std::string_view failure_message(platform::IoStatus status) {
    switch (status.result) {
        case platform::IoStatus::read_failed: return messages::read_failed;
        case platform::IoStatus::write_failed: return messages::write_failed;
        default: return messages::open_failed;
    }
}

// The files this run has written, told apart as the file system tells files apart. An input whose
// output would be one of them is not converted: that would replace a program whose lines the user
// has just been shown.
class WrittenFiles {
public:
    explicit WrittenFiles(platform::Platform& system) : system_(system) {}
    bool holds(const std::string& path) const { return identities_.contains(system_.file_identity(path)); }
    void add(const std::string& path) { identities_.insert(system_.file_identity(path)); }

private:
    platform::Platform& system_;
    std::unordered_set<std::string> identities_;
};

// A failure's message, then the line that names its file and says why.
void report_failure(platform::Platform& system, const platform::IoStatus& status, const std::string& input,
                    const std::string& output) {
    system.write_console(failure_message(status));
    const std::string& file = status.failure.file == platform::IoFile::input ? input : output;
    system.write_console(messages::failure_detail(file, status.failure));
}

}  // namespace

int run_driver(const std::vector<std::string>& args, platform::Platform& system) {
    const Options options = scan_options(args);
    // Asked from a shell or a script, which reads the text and goes on: nothing else is shown,
    // no file is touched and nothing waits for a key.
    if (options.help || options.version) {
        system.write_console(options.help ? messages::help : messages::version);
        system.run_final_command(platform::FinalCommand::exit);
        return 0;
    }
    system.write_console(messages::banner());
    for (OptionKind kind : options.options) system.write_console(option_line(kind));
    if (args.empty()) return print_usage(system);

    FileBuffers buffers;
    convert::ConvertOptions convert_options;
    convert_options.safe_approach = options.safe_approach;
    convert_options.motion_approach = options.motion_approach;
    convert_options.work_top = options.work_top;
    WrittenFiles written(system);
    if (options.report) buffers.stream.changes = &buffers.changes;
    for (const std::string& path : options.inputs) {
        const platform::PathStyle style = system.path_style();
        const std::string output = output_name(path, style);
        const std::string report = report_name(path, style);
        // With -r the report's first reads go on while the output is written.
        std::optional<ReportAhead> ahead;
        if (options.report) ahead.emplace(system, buffers.changes);
        const platform::IoStatus status =
            written.holds(output)
                ? platform::IoStatus{platform::IoStatus::open_failed,
                                     {platform::IoFile::output, platform::IoReason::output_written_before, 0}}
                : convert_file(path, system, buffers, convert_options, ahead ? &*ahead : nullptr);
        if (status != platform::IoStatus::ok) {
            // A failed file ends the run; the outputs written before it stay as they are.
            report_failure(system, status, path, output);
            system.run_final_command(platform::FinalCommand::pause);
            return failure_status;
        }
        // Every file written for an input goes here: a report written beside its output too.
        written.add(output);
        // With -m every approach is proven: -s has nothing to report.
        if (options.motion_approach) {
            system.write_console(messages::motion_approach_report(buffers.stream.counts));
            if (options.work_top) system.write_console(messages::work_top_report(buffers.stream.counts));
        } else if (options.safe_approach) {
            system.write_console(messages::safe_approach_report(buffers.stream.counts));
        }
        // Last of the file's lines but the report's.
        if (buffers.stream.counts.blocks_kept != 0) system.write_console(messages::block_numbers_kept);
        // The report is finished from the output as written, once that is complete under its name.
        if (options.report) {
            report::ReportFacts facts;
            facts.input_name = base_name(path, style);
            facts.output_name = base_name(output, style);
            facts.options = buffers.stream.options;  // keep_block_numbers where the file asked for it
            facts.counts = buffers.stream.counts;
            facts.close_window = options.close_window;
            const platform::IoStatus s = write_report_file(output, report, system, buffers, std::move(facts), &*ahead);
            if (s != platform::IoStatus::ok) {
                // The output is complete and stays; the report is not there.
                report_failure(system, s, path, report);
                system.run_final_command(platform::FinalCommand::pause);
                return failure_status;
            }
            written.add(report);
            system.write_console(messages::report_written(base_name(report, style)));
        }
    }
    system.write_console(messages::all_done);
    system.run_final_command(options.close_window ? platform::FinalCommand::exit : platform::FinalCommand::pause);
    return 0;
}

}  // namespace kestrune::driver
