#include "options.hpp"

namespace kestrune::driver {

Options scan_options(const std::vector<std::string>& args) {
    Options result;
    for (const std::string& arg : args) {
        if (arg.empty() || arg[0] != '-') {
            result.inputs.push_back(arg);
            continue;
        }
        // Only the letter after the "-" counts: -close is the close option too.
        const bool close = arg.size() > 1 && (arg[1] == 'c' || arg[1] == 'C');
        result.options.push_back(close ? OptionKind::close_window : OptionKind::unknown);
        if (close) result.close_window = true;
    }
    return result;
}

}  // namespace kestrune::driver
