// The move rules as plain text searches, written apart from the converter so that the fuzz
// targets check it against an independent reading: which lines gain an approach move and which
// retracts are blanked.
#pragma once

#include <string_view>

namespace kestrune::fuzz {

inline bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

inline bool is_plunge(std::string_view line) { return contains(line, "G01Z-") || contains(line, "G1Z-"); }

inline bool has_feed_move_word(std::string_view line) {
    for (std::string_view word : {"G1X", "G1Y", "G01X", "G01Y", "G2X", "G2Y", "G02X", "G02Y", "G3X", "G3Y",
                                  "G03X", "G03Y"})
        if (contains(line, word)) return true;
    return false;
}

inline bool is_rapid_xy(std::string_view line) { return contains(line, "G00X") || contains(line, "G00Y"); }

inline bool is_three_axis_rapid(std::string_view line, std::string_view next) {
    return contains(line, "G00") && contains(line, "X") && contains(line, "Y") && contains(line, "Z") &&
           !contains(next, "G00");
}

// A rapid XY move into a plunge followed by a retract or a cut, or a three-axis rapid, always gains
// an approach move; a retract directly before a plunge is otherwise always blanked.
inline bool needs_approach(std::string_view line, std::string_view next, std::string_view third) {
    if (is_rapid_xy(line) && is_plunge(next) && (contains(third, "G00Z") || has_feed_move_word(third))) return true;
    return is_three_axis_rapid(line, next);
}

inline bool needs_blank(std::string_view line, std::string_view next, std::string_view third) {
    return !needs_approach(line, next, third) && contains(line, "G00Z") && is_plunge(next);
}

}  // namespace kestrune::fuzz
