// Which G-code words a line holds, found in one pass when the line enters the window. The move
// rules only ever ask these questions, and renumbering cannot change the answers: it rewrites
// only the leading run of "N" and digits, and every word asked about starts with G, X, Y or Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrune::convert {

enum LineTrait : std::uint32_t {
    trait_rapid_xy = 1u << 0,   // "G00X" or "G00Y"
    trait_plunge = 1u << 1,     // "G01Z-" or "G1Z-"
    trait_rapid_z = 1u << 2,    // "G00Z"
    trait_feed_move = 1u << 3,  // one of G1X G1Y G01X G01Y G2X G2Y G02X G02Y G3X G3Y G03X G03Y
    trait_g00 = 1u << 4,        // "G00"
    trait_x = 1u << 5,          // "X"
    trait_y = 1u << 6,          // "Y"
    trait_z = 1u << 7,          // "Z"
};

struct LineTraits {
    std::uint32_t words = 0;                            // LineTrait bits
    std::size_t z_minus = std::string_view::npos;       // offset of the first "Z-"
};

// Case-sensitive, anywhere in the line (N-word and comments included), blanks not skipped:
// "G00 X10" is not a rapid XY move.
LineTraits classify_line(std::string_view line);

// Bytes past a line's end that classify_padded_line may load (it never looks at their values).
inline constexpr std::size_t classify_padding = 16;

// The same traits, for a line followed in memory by classify_padding readable bytes: every chunk
// of it is loaded straight from where the line lies.
LineTraits classify_padded_line(std::string_view line);

// The words that start at the G at g, in bytes readable up to limit. The line's own end need not be
// known: a CR or LF there stops every word as the end of the text does.
std::uint32_t words_at_g(const char* g, const char* limit);

inline bool has(const LineTraits& traits, LineTrait trait) { return (traits.words & trait) != 0; }

}  // namespace kestrune::convert
