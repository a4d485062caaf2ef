// The option scan: every argument that begins with "-" is an option, wherever it stands, so that
// a Send To shortcut carrying -c before the dropped files works; every other argument is an input.
#pragma once

#include <string>
#include <vector>

namespace kestrune::driver {

enum class OptionKind {
    close_window,   // -c or -C, and anything that begins with them: end with "exit", not "pause"
    safe_approach,  // -s or -S, and anything that begins with them: no rapid into uncut material
    motion_approach,  // -m or -M, and anything that begins with them: approach moves read from the motion
    work_top,       // -z or -Z, and anything that begins with them: with -m, the top of the work is at Z0
    report,         // -r or -R, and anything that begins with them: a page of what changed beside each output
    unknown,        // any other option, "-" alone included; reported and otherwise ignored
};

struct Options {
    bool close_window = false;
    bool safe_approach = false;
    bool motion_approach = false;
    bool work_top = false;
    bool report = false;
    // "--help" or "--version" exactly, anywhere: the run shows that text alone and converts nothing.
    bool help = false;
    bool version = false;
    std::vector<OptionKind> options;  // in argument order, for the option lines
    std::vector<std::string> inputs;  // in argument order
};

Options scan_options(const std::vector<std::string>& args);

}  // namespace kestrune::driver
