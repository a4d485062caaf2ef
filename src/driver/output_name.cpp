/*
 * Derives file names from an input path by searching for its last separator and last dot. The
 * output and report names share cut_extension and the mark, so they differ in extension alone, and
 * part.nc and part.txt lead to the same output name. The views returned point into the caller's
 * path and are valid only as long as it is.
 */
#include "output_name.hpp"

#include "messages.hpp"

namespace kestrune::driver {

namespace {

// Separators are ASCII and never occur inside a UTF-8 multibyte sequence, so a byte search is safe.
std::size_t final_component_start(std::string_view path, platform::PathStyle style) {
    const std::string_view separators = style == platform::PathStyle::windows ? "\\/" : "/";
    const std::size_t last = path.find_last_of(separators);
    return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace

std::string_view cut_extension(std::string_view path, platform::PathStyle style) {
    const std::size_t start = final_component_start(path, style);
    const std::size_t dot = path.rfind('.');
    // In a.b/part the dot at 1 lies before the name's start at 4, so the path stays whole.
    if (dot == std::string_view::npos || dot < start) return path;
    return path.substr(0, dot);
}

std::string output_name(std::string_view path, platform::PathStyle style) {
    std::string name(cut_extension(path, style));
    name += messages::converted_mark;
    name += ".ncd";
    return name;
}

std::string report_name(std::string_view path, platform::PathStyle style) {
    std::string name(cut_extension(path, style));
    name += messages::converted_mark;
    name += ".html";
    return name;
}

std::string_view base_name(std::string_view name, platform::PathStyle style) {
    return name.substr(final_component_start(name, style));
}

}  // namespace kestrune::driver
