// The program's run: option scan, the help or version text alone when asked for, otherwise banner,
// usage, every input converted in turn, closing message and the final command.
#pragma once

#include <string>
#include <vector>

#include "platform.hpp"

namespace kestrune::driver {

// Returns the exit status: 0 after a normal run or the help or version text, -1 after the usage
// or a failed file.
int run_driver(const std::vector<std::string>& args, platform::Platform& system);

}  // namespace kestrune::driver
