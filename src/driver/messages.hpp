// Every console text of the program, in UTF-8 with LF line ends; the platform shows them in the
// console's own encoding.
#pragma once

#include <string>
#include <string_view>

#include "platform.hpp"

namespace kestrune::convert {
struct ConvertCounts;
}

namespace kestrune::driver::messages {

std::string banner();  // two lines: the title with the version, then an empty line
extern const std::string_view option_close_window;
extern const std::string_view option_safe_approach;
extern const std::string_view option_motion_approach;
extern const std::string_view option_work_top;
extern const std::string_view option_report;
extern const std::string_view option_error;
extern const std::string_view usage_no_gui;
extern const std::string_view usage_drag_files;
extern const std::string_view usage_send_to;
extern const std::string_view all_done;
extern const std::string_view open_failed;
extern const std::string_view read_failed;
extern const std::string_view write_failed;

// The line after a failure's message: the file it is about, as the user named it (an input as
// given, an output as derived from it), and why it failed.
std::string failure_detail(std::string_view file, const platform::IoFailure& failure);

// Shown alone, without the banner, for --help and --version.
extern const std::string_view help;
extern const std::string_view version;

// The lines shown with -s after a converted file's name: how many approach moves it got and how
// many of them were raised to the surface height, then the output lines of the raised ones.
std::string safe_approach_report(const convert::ConvertCounts& counts);

// The line shown with -m after a converted file's name: the approach moves inserted, the feed
// distance they turned into rapids, rounded half up at its first decimal, and the time that feed
// took, rounded to the nearest second.
std::string motion_approach_report(const convert::ConvertCounts& counts);

// The line shown with -m -z after that one: how many of the approach moves only the top of the
// work at Z0 allows.
std::string work_top_report(const convert::ConvertCounts& counts);
// Shown after a converted file's other lines when it holds a jump to a block number and so kept
// every N-word as read, where renumbering would have changed a line.
extern const std::string_view block_numbers_kept;

// The line after a file's other lines with -r: the report's file name, without its folder.
std::string report_written(std::string_view report_name);

// Put between the input's name without its extension and ".ncd" to name the output.
extern const std::string_view converted_mark;

}  // namespace kestrune::driver::messages
