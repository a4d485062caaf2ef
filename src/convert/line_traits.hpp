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
    // The line holds a byte of no plain word, a letter followed by a letter or a blank, a G code
    // other than one motion code G0 to G3, or a second Z: the rules' reading reads its words.
    trait_odd = 1u << 8,
};

struct LineTraits {
    std::uint32_t words = 0;                            // LineTrait bits
    std::size_t z_minus = std::string_view::npos;       // offset of the first "Z-"
    std::size_t z_at = std::string_view::npos;          // offset of the first "Z"
    std::int8_t motion_code = -1;                       // of its one G code, 0 to 3, where not odd
};

// A G code seen: its motion code, or the line is odd.
inline void note_g_code(LineTraits& traits, int code) {
    if (code < 0 || traits.motion_code >= 0)
        traits.words |= trait_odd;
    else
        traits.motion_code = static_cast<std::int8_t>(code);
}

// The first Z, seen at offset at; a second one makes the line odd.
inline void note_z(LineTraits& traits, std::size_t at) {
    if (traits.z_at != std::string_view::npos)
        traits.words |= trait_odd;
    else
        traits.z_at = at;
}

// Case-sensitive, anywhere in the line (N-word and comments included), blanks not skipped:
// "G00 X10" is not a rapid XY move.
LineTraits classify_line(std::string_view line);

// Bytes past a line's end that classify_padded_line may load (it never looks at their values).
inline constexpr std::size_t classify_padding = 16;

// The same traits, for a line followed in memory by classify_padding readable bytes: every chunk
// of it is loaded straight from where the line lies.
LineTraits classify_padded_line(std::string_view line);

inline bool is_x_or_y(char c) { return c == 'X' || c == 'Y'; }

// Whether a G code's digits end before c: no further digit or point follows.
inline bool ends_code(char c) { return !((c >= '0' && c <= '9') || c == '.'); }

// The pattern words that start at a G, and its motion code where it is G0 to G3 (one or two
// digits, a leading zero allowed; -1 for any other code).
struct WordsAtG {
    std::uint32_t words = 0;
    int motion_code = -1;
};

inline int code_if_ends(char digit, char after) { return ends_code(after) ? digit - '0' : -1; }

// Every pattern word starts with G, so all of them are found by looking at the bytes after each G.
// at(k) is the k-th byte after the G, or a byte that no pattern holds past the end of the text.
template <typename At>
[[gnu::always_inline]] inline WordsAtG words_after_at(At at) {
    const char c1 = at(1);
    if (c1 == '0') {
        const char c2 = at(2);
        const char c3 = at(3);
        if (c2 == '0') {
            std::uint32_t w = trait_g00;
            if (is_x_or_y(c3)) w |= trait_rapid_xy;
            if (c3 == 'Z') w |= trait_rapid_z;
            return {w, code_if_ends('0', c3)};
        }
        if (c2 == '1' || c2 == '2' || c2 == '3') {
            const int code = code_if_ends(c2, c3);
            if (is_x_or_y(c3)) return {trait_feed_move, code};
            if (c2 == '1' && c3 == 'Z' && at(4) == '-') return {trait_plunge, code};
            return {0, code};
        }
        return {0, code_if_ends('0', c2)};
    }
    if (c1 == '1' || c1 == '2' || c1 == '3') {
        const char c2 = at(2);
        const int code = code_if_ends(c1, c2);
        if (is_x_or_y(c2)) return {trait_feed_move, code};
        if (c1 == '1' && c2 == 'Z' && at(3) == '-') return {trait_plunge, code};
        return {0, code};
    }
    return {};
}

// The words that start at the G at g, in bytes readable up to limit. The line's own end need not be
// known: a CR or LF there stops every word as the end of the text does.
inline WordsAtG words_at_g(const char* g, const char* limit) {
    // No word reads more than four bytes after its G.
    if (limit - g > 4) return words_after_at([&](std::size_t k) { return g[k]; });
    return words_after_at([&](std::size_t k) { return static_cast<std::size_t>(limit - g) > k ? g[k] : '\0'; });
}

inline bool has(const LineTraits& traits, LineTrait trait) { return (traits.words & trait) != 0; }

}  // namespace kestrune::convert
