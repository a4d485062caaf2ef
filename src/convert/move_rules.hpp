// The move rules: an approach move after a rapid XY move that leads into a feed plunge, a blanked
// rapid retract directly before a plunge, and the cut levels they follow from pass to pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion_state.hpp"
#include "line_traits.hpp"

namespace kestrune::convert {

// Approach height when no cut level below the surface is known.
inline constexpr double surface_approach_height = 0.25;
// Distance kept above a level already cut; also the threshold of the surface test.
inline constexpr double clearance = 0.05;

struct ClassifiedLine {
    std::string_view text;
    LineTraits traits;
};

inline ClassifiedLine classified(std::string_view text) { return {text, classify_line(text)}; }

enum class MoveAction : std::uint8_t {
    keep,             // the line is written as it stands
    append_approach,  // the line, then "G00 Z" and the approach height as a line of its own
    blank,            // the line is replaced by an empty line
};

struct MoveDecision {
    MoveAction action = MoveAction::keep;
    double approach_height = 0.0;  // for append_approach
};

// How the pass writes the current line: a renumbered line has `word` in place of its first
// `replaced` bytes. Whether a retract is blanked depends on the line as written.
struct WrittenNumber {
    std::string_view word;
    std::size_t replaced = 0;
};

// Tries the four rules in order on the current line, with the next and third lines as context;
// the first that matches acts. Updates plunge_depth, level and prior_level.
MoveDecision apply_move_rules(const ClassifiedLine& current, const ClassifiedLine& next,
                              const ClassifiedLine& third, ConversionState& state, WrittenNumber number = {});

// Reads the number at the first "Z-" of a line into plunge_depth; a line without "Z-", or without
// a number there, leaves plunge_depth as it was.
void parse_plunge_depth(const ClassifiedLine& line, ConversionState& state);

// The approach move line is this word, the height with six decimals and a line end.
inline constexpr std::string_view approach_move_word = "G00 Z";

// Whole-line form for tests: classifies the lines, applies the rules and rewrites current as the
// pass would write it (LF line ends, approach move appended, or blanked to "\n"). The line is
// taken as not renumbered.
void apply_move_rules_to_text(std::string& current, std::string_view next, std::string_view third,
                              ConversionState& state);

}  // namespace kestrune::convert
