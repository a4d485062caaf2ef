#include "driver.hpp"

#include "convert_file.hpp"
#include "messages.hpp"
#include "options.hpp"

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
        default: return messages::option_error;
    }
}

std::string_view failure_message(platform::IoStatus status) {
    switch (status) {
        case platform::IoStatus::read_failed: return messages::read_failed;
        case platform::IoStatus::write_failed: return messages::write_failed;
        default: return messages::open_failed;
    }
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
    for (const std::string& path : options.inputs) {
        const platform::IoStatus status = convert_file(path, system, buffers, convert_options);
        if (status != platform::IoStatus::ok) {
            // A failed file ends the run; the outputs written before it stay as they are.
            system.write_console(failure_message(status));
            system.run_final_command(platform::FinalCommand::pause);
            return failure_status;
        }
        // With -m every approach is proven: -s has nothing to report.
        if (options.motion_approach)
            system.write_console(messages::motion_approach_report(buffers.stream.counts));
        else if (options.safe_approach)
            system.write_console(messages::safe_approach_report(buffers.stream.counts));
        // Last of the file's lines.
        if (buffers.stream.counts.blocks_kept != 0) system.write_console(messages::block_numbers_kept);
    }
    system.write_console(messages::all_done);
    system.run_final_command(options.close_window ? platform::FinalCommand::exit : platform::FinalCommand::pause);
    return 0;
}

}  // namespace kestrune::driver
