// Block renumbering: N-numbers keep rising when a file assembled from several programs restarts
// its numbering at N0.
#pragma once

#include <cstdint>
#include <string>

#include "conversion_state.hpp"

namespace kestrune::convert {

inline constexpr std::uint32_t restart_step = 10;
// Shifted numbers at or above this fall back to N0.
inline constexpr std::uint32_t block_number_limit = 10'000'000;

// Reads the N-number of a line that starts with "N" and, where the number fell below the last one
// taken over, rewrites it: a restart at N0 continues 10 above the last number, later blocks are
// shifted by the same amount. Only a rewritten line changes; its leading run of "N" and digits is
// replaced by "N" and the new number. Returns whether the line was rewritten.
bool renumber_block(std::string& line, ConversionState& state);

}  // namespace kestrune::convert
