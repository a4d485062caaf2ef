// Where the tool is when the move rules look at a line: the program as it is written, read as
// motion up to that line. The rules only ask for Z and the distance mode, so no feed move is kept
// as evidence and no floor is looked up.
#pragma once

#include <cstdint>
#include <string_view>

#include "gcode_words.hpp"

#include "line_traits.hpp"
#include "motion_reader.hpp"

namespace kestrune::convert {

struct RuleReading {
    motion::MotionState state;  // after the last line read
};

inline void rule_reading_begin(RuleReading& reading) { reading.state = {}; }

// A line that names none of X, Y, Z and has no G code may still set a feed, or name nothing at all:
// it is read word by word, as an odd one is.
inline constexpr std::uint32_t moving_words = trait_x | trait_y | trait_z;

// Most lines of a program are plain words (line_traits.hpp): their Z word, if any, is all the
// reading needs of them. False where the line must be read word by word.
[[gnu::always_inline]] inline bool rule_read_quick_line(RuleReading& reading, std::string_view line,
                                                        const LineTraits& traits) {
    if ((traits.words & trait_odd) != 0 || (traits.motion_code < 0 && (traits.words & moving_words) == 0)) return false;
    if (traits.z_at == std::string_view::npos)
        return motion::follow_quick_line(reading.state, traits.motion_code, has(traits, trait_x), has(traits, trait_y),
                                         nullptr);
    const motion::LetterWord z = motion::read_word_number(line.substr(traits.z_at + 1));
    return motion::follow_quick_line(reading.state, traits.motion_code, has(traits, trait_x), has(traits, trait_y), &z);
}

// The same line read word by word. Returns true when the line starts or ends a program: a "%"
// line, an O program number, M02, M30 or M99.
bool rule_read_words(RuleReading& reading, std::string_view line);

// Reads a line as it is written, whose traits as read are given (a renumbered line reads as read
// where its new N-word replaces "N" and digits only). Returns true when the line starts or ends a
// program.
inline bool rule_read_line(RuleReading& reading, std::string_view line, const LineTraits& traits) {
    return !rule_read_quick_line(reading, line, traits) && rule_read_words(reading, line);
}

// The distance mode after a line read from the state given, which is left as it is.
motion::Distance distance_after(const motion::MotionState& state, std::string_view line, const LineTraits& traits);

// An inserted approach line, "G00 Z" and the height as written, whose value is given.
inline void rule_read_approach(RuleReading& reading, double height_written) {
    const motion::LetterWord z{true, true, height_written};
    motion::follow_quick_line(reading.state, 0, false, false, &z);
}

}  // namespace kestrune::convert
