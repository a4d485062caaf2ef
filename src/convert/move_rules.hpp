// The move rules: an approach move after a rapid XY move that leads into a feed plunge, a blanked
// rapid retract directly before a plunge, and the cut levels they follow from pass to pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion_state.hpp"
#include "line_traits.hpp"
#include "motion_reader.hpp"
#include "number_text.hpp"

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

// Why a rule that matched left the line as it stands, where it would have inserted or blanked.
enum class MoveHeld : std::uint8_t {
    none,
    not_absolute,  // an approach: G90 is not in force after the line or after the plunge
    would_raise,   // the tool is already at or below the approach height
    descent,       // the rapid Z lowers the tool, or where it starts or ends is not known
    retract_not_absolute,  // a retract before a plunge, not blanked: G90 is not in force
};

struct MoveDecision {
    MoveAction action = MoveAction::keep;
    // For append_approach; for an approach held back (MoveHeld::not_absolute, would_raise), the
    // height the rule chose.
    double approach_height = 0.0;
    // For append_approach with a height below the surface that may be raised: the tool is already
    // at or below the surface height, so a raised approach would go up and is not written.
    bool dropped_if_raised = false;
    MoveHeld held = MoveHeld::none;  // for keep
};

// Where the tool is around the current line L, in the program as written: Z before and after L,
// and whether the distance mode is G90 both after L and after the next line P.
struct ToolAround {
    motion::Axis z_before, z_after;
    bool absolute = true;
    Fixed6Texts* heights = nullptr;  // the texts of heights written: asked where z_after is known
};

// Heights within this of each other are the same height: the noise of decimal fractions.
inline constexpr double height_noise = motion::height_noise;

// How the pass writes the current line: a renumbered line has "N" and block_number in place of its
// first `replaced` bytes. Whether a retract is blanked depends on the line as written. The text of
// that N-word is `word`, which the line step formats only where a rule or the reading asks for it:
// the writer formats the number where it writes it.
struct WrittenNumber {
    std::string_view word;
    std::size_t replaced = 0;
    std::uint32_t block_number = 0;
};

// Tries the four rules in order on the current line, with the next and third lines as context;
// the first that matches acts. Updates plunge_depth, level and prior_level. Where the tool is
// decides whether the rule that matched may act: under G91 (or an unknown distance mode) nothing
// is inserted or blanked and the levels start afresh; an approach that would not take the tool
// down is not inserted; a rapid Z that lowers the tool, or whose start or end is unknown, is not
// blanked. With may_raise (-s), an approach below the surface may still be raised later.
MoveDecision apply_move_rules(const ClassifiedLine& current, const ClassifiedLine& next,
                              const ClassifiedLine& third, ConversionState& state, WrittenNumber number = {},
                              const ToolAround& tool = {}, bool may_raise = false);

// Reads the number at the first "Z-" of a line into plunge_depth; a line without "Z-", or without
// a number there, leaves plunge_depth as it was.
void parse_plunge_depth(const ClassifiedLine& line, ConversionState& state);

// The approach move line is this word, the height with six decimals and a line end.
inline constexpr std::string_view approach_move_word = "G00 Z";

// Whole-line form for tests: classifies the lines, applies the rules and rewrites current as the
// pass would write it (LF line ends, approach move appended, or blanked to "\n"). The line is
// taken as not renumbered, with the tool where tool says.
void apply_move_rules_to_text(std::string& current, std::string_view next, std::string_view third,
                              ConversionState& state, const ToolAround& tool = {});

}  // namespace kestrune::convert
