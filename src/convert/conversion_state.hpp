// The per-file record that the move rules and the block renumbering carry from line to line.
#pragma once

#include <cstdint>

namespace kestrune::convert {

// Depths are single precision on purpose: the level comparisons of the move rules are exact
// comparisons of these 32-bit values, and the approach heights are derived from them.
struct ConversionState {
    float plunge_depth = 0.0f;  // depth read from the latest plunge line
    float level = 0.0f;         // depth of the level now being cut
    float prior_level = 0.0f;   // depth of the level cut before the current one
    std::uint32_t block_number = 0;       // N-number read from, and written back to, the line
    std::uint32_t last_block_number = 0;  // last N-number taken over
    std::uint32_t block_offset = 0;       // added to N-numbers after a restart at N0
};

// The level every file starts from, and the one a new feature or a drill cycle falls back to:
// the float nearest 0.05, just above the work surface.
inline constexpr float level_reset = 0.05f;

// A record as a fresh file starts it: all zeros, then both levels at the reset value.
inline ConversionState start_state() {
    ConversionState state{};
    state.level = level_reset;
    state.prior_level = level_reset;
    return state;
}

}  // namespace kestrune::convert
