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

std::string_view failure_message(platform::IoStatus status) {
    switch (status) {
        case platform::IoStatus::read_failed: return messages::read_failed;
        case platform::IoStatus::write_failed: return messages::write_failed;
        default: return messages::open_failed;
    }
}

}  // namespace

int run_driver(const std::vector<std::string>& args, platform::Platform& system) {
    system.write_console(messages::banner());
    const Options options = scan_options(args);
    for (OptionKind kind : options.options)
        system.write_console(kind == OptionKind::close_window ? messages::option_close_window : messages::option_error);
    if (args.empty()) return print_usage(system);

    FileBuffers buffers;
    for (const std::string& path : options.inputs) {
        const platform::IoStatus status = convert_file(path, system, buffers);
        if (status != platform::IoStatus::ok) {
            // A failed file ends the run; the outputs written before it stay as they are.
            system.write_console(failure_message(status));
            system.run_final_command(platform::FinalCommand::pause);
            return failure_status;
        }
    }
    system.write_console(messages::all_done);
    system.run_final_command(options.close_window ? platform::FinalCommand::exit : platform::FinalCommand::pause);
    return 0;
}

}  // namespace kestrune::driver
