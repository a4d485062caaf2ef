/*
 * Sorts the arguments in one pass into inputs and options. Flags are only ever set, so repeating
 * an option changes no flag but adds another entry to the list: "-c a.nc -x -C" gives the input
 * a.nc and the options close_window, unknown, close_window.
 */
#include "options.hpp"

namespace kestrune::driver {

namespace {

// Only the letter after the "-" counts: -close is the close option, -safe the safe one.
OptionKind option_kind(const std::string& arg) {
    // A lone "-" has no letter to look at.
    if (arg.size() < 2) return OptionKind::unknown;
    switch (arg[1]) {
        case 'c':
        case 'C': return OptionKind::close_window;
        case 's':
        case 'S': return OptionKind::safe_approach;
        case 'm':
        case 'M': return OptionKind::motion_approach;
        case 'z':
        case 'Z': return OptionKind::work_top;
        case 'r':
        case 'R': return OptionKind::report;
        default: return OptionKind::unknown;
    }
}

}  // namespace

Options scan_options(const std::vector<std::string>& args) {
    Options result;
    for (const std::string& arg : args) {
        // An empty argument is kept as an input, not dropped.
        if (arg.empty() || arg[0] != '-') {
            result.inputs.push_back(arg);
            continue;
        }
        // The two long options are matched whole before the letter is looked at; their second
        // character is "-", which option_kind would call unknown.
        if (arg == "--help") {
            result.help = true;
            continue;
        }
        if (arg == "--version") {
            result.version = true;
            continue;
        }
        const OptionKind kind = option_kind(arg);
        result.options.push_back(kind);
        if (kind == OptionKind::close_window) result.close_window = true;
        if (kind == OptionKind::safe_approach) result.safe_approach = true;
        if (kind == OptionKind::motion_approach) result.motion_approach = true;
        if (kind == OptionKind::work_top) result.work_top = true;
        if (kind == OptionKind::report) result.report = true;
    }
    return result;
}

}  // namespace kestrune::driver
