#include "rule_reading.hpp"

#include "gcode_words.hpp"
#include "line_traits.hpp"

namespace kestrune::convert {

namespace {

constexpr std::uint64_t program_end_codes = motion::code_program_end | motion::code_return;

}  // namespace

namespace {

// A line that names none of X, Y, Z and has no G code may still set a feed, or name nothing at all:
// it is read word by word, as an odd one is.
constexpr std::uint32_t moving_words = trait_x | trait_y | trait_z;

// Most lines of a program are plain words: their Z word, if any, is all the reading needs of them.
bool quick_line(RuleReading& reading, std::string_view line, const LineTraits& traits) {
    if (has(traits, trait_odd) || (traits.motion_code < 0 && (traits.words & moving_words) == 0)) return false;
    motion::LetterWord z;
    const bool named_z = traits.z_at != std::string_view::npos;
    if (named_z) z = motion::read_word_number(line.substr(traits.z_at + 1));
    return motion::follow_quick_line(reading.state, traits.motion_code, has(traits, trait_x), has(traits, trait_y),
                                     named_z ? &z : nullptr);
}

}  // namespace

bool rule_read_line(RuleReading& reading, std::string_view line, const LineTraits& traits) {
    if (quick_line(reading, line, traits)) return false;
    const motion::LineWords words = motion::read_words(line);
    motion::follow_words(reading.state, words, motion::EvidenceSink{});
    return words.percent || words.program_number || (words.codes & program_end_codes) != 0;
}

motion::Distance distance_after(const motion::MotionState& state, std::string_view line, const LineTraits& traits) {
    // A line of plain words holds no G90 or G91.
    if (!has(traits, trait_odd)) return state.distance;
    motion::MotionState after = state;
    motion::follow_line(after, line, motion::EvidenceSink{});
    return after.distance;
}

void rule_read_approach(RuleReading& reading, std::string_view line) {
    rule_read_line(reading, line, classify_line(line));
}

}  // namespace kestrune::convert
