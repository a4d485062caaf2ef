/*
 * Reads lines word by word for the move rules, either advancing the kept motion state or trying a
 * line on a copy to learn its distance mode.
 */
#include "rule_reading.hpp"

namespace kestrune::convert {

namespace {

constexpr std::uint64_t program_end_codes = motion::code_program_end | motion::code_return;

}  // namespace

bool rule_read_words(RuleReading& reading, std::string_view line) {
    const motion::LineWords words = motion::read_words(line);
    motion::follow_words(reading.state, words, motion::EvidenceSink{});
    // By now the state has taken in this line, even where true is returned.
    return words.percent || words.program_number || (words.codes & program_end_codes) != 0;
}

motion::Distance distance_after(const motion::MotionState& state, std::string_view line, const LineTraits& traits) {
    // A line of plain words holds no G90 or G91.
    if (!has(traits, trait_odd)) return state.distance;
    motion::MotionState after = state;
    motion::follow_line(after, line, motion::EvidenceSink{});
    return after.distance;
}

}  // namespace kestrune::convert
