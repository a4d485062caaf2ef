// Every console text of the program, in UTF-8 with LF line ends; the platform shows them in the
// console's own encoding.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::driver::messages {

std::string banner();  // two lines: the title with the version, then an empty line
extern const std::string_view option_close_window;
extern const std::string_view option_error;
extern const std::string_view usage_no_gui;
extern const std::string_view usage_drag_files;
extern const std::string_view usage_send_to;
extern const std::string_view all_done;
extern const std::string_view open_failed;
extern const std::string_view read_failed;
extern const std::string_view write_failed;

// Put between the input's name without its extension and ".ncd" to name the output.
extern const std::string_view converted_mark;

}  // namespace kestrune::driver::messages
