// Where the tool is when the move rules look at a line: the program as it is written, read as
// motion up to that line. The rules only ask for Z and the distance mode, so no feed move is kept
// as evidence and no floor is looked up.
#pragma once

#include <string_view>

#include "line_traits.hpp"
#include "motion_reader.hpp"

namespace kestrune::convert {

struct RuleReading {
    motion::MotionState state;  // after the last line read
};

inline void rule_reading_begin(RuleReading& reading) { reading.state = {}; }

// Reads a line as it is written, whose traits as read are given (a renumbered line reads as read
// where its new N-word replaces "N" and digits only). Returns true when the line starts or ends a
// program: a "%" line, an O program number, M02, M30 or M99.
bool rule_read_line(RuleReading& reading, std::string_view line, const LineTraits& traits);

// The distance mode after a line read from the state given, which is left as it is.
motion::Distance distance_after(const motion::MotionState& state, std::string_view line, const LineTraits& traits);

// An inserted approach line, "G00 Z" and the height as written.
void rule_read_approach(RuleReading& reading, std::string_view line);

}  // namespace kestrune::convert
