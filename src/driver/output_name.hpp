// Names of a converted file: beside its input, the input's name without its extension plus the
// converted mark and ".ncd" (part.nc gives part<mark>.ncd).
#pragma once

#include <string>
#include <string_view>

#include "platform.hpp"

namespace kestrune::driver {

// The path without the extension of its final component: from its last "." on, where that "."
// stands after the last folder separator. A "." in a folder name never counts.
std::string_view cut_extension(std::string_view path, platform::PathStyle style);

// The output path for an input path.
std::string output_name(std::string_view path, platform::PathStyle style);
// The path of the report beside that output: the same name with ".html" for ".ncd".
std::string report_name(std::string_view path, platform::PathStyle style);

// The part of a name after its last folder separator; the whole name when it has none.
std::string_view base_name(std::string_view name, platform::PathStyle style);

}  // namespace kestrune::driver
