// The move rules as plain text searches, written apart from the converter so that the fuzz
// targets check it against an independent reading: which lines gain an approach move and which
// retracts are blanked.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::fuzz {

inline bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_plunge(std::string_view line) { return contains(line, "G01Z-") || contains(line, "G1Z-"); }

inline bool has_feed_move_word(std::string_view line) {
    for (std::string_view word : {"G1X", "G1Y", "G01X", "G01Y", "G2X", "G2Y", "G02X", "G02Y", "G3X", "G3Y",
                                  "G03X", "G03Y"})
        if (contains(line, word)) return true;
    return false;
}

inline bool is_rapid_xy(std::string_view line) { return contains(line, "G00X") || contains(line, "G00Y"); }

// Only into a descent: the next line must hold the "Z-" the approach height is read from.
inline bool is_three_axis_rapid(std::string_view line, std::string_view next) {
    return contains(line, "G00") && contains(line, "X") && contains(line, "Y") && contains(line, "Z") &&
           !contains(next, "G00") && contains(next, "Z-");
}

// A rapid XY move into a plunge followed by a retract or a cut, or a three-axis rapid into a
// descent, always gains an approach move.
inline bool needs_approach(std::string_view line, std::string_view next, std::string_view third) {
    if (is_rapid_xy(line) && is_plunge(next) && (contains(third, "G00Z") || has_feed_move_word(third))) return true;
    return is_three_axis_rapid(line, next);
}

// A retract directly before a plunge, where no approach rule came first.
inline bool meets_retract_rule(std::string_view line, std::string_view next, std::string_view third) {
    return !needs_approach(line, next, third) && contains(line, "G00Z") && is_plunge(next);
}

// The words of a line, as a machine reads them: parenthesised comments (to the line end when not
// closed) and the rest of the line after a ';' dropped, spaces and tabs squeezed out.
inline std::string words_of(std::string_view line) {
    std::string words;
    bool comment = false;
    for (char c : line) {
        if (comment) {
            if (c == ')') comment = false;
            continue;
        }
        if (c == ';') break;
        if (c == '(') comment = true;
        else if (c != ' ' && c != '\t') words += c;
    }
    return words;
}

// Only a retract may be blanked: "N" with its number (if any), "G00" and a Z height, nothing else.
inline bool is_bare_retract(std::string_view line) {
    const std::string words = words_of(line);
    std::string_view w = words;
    if (!w.empty() && w[0] == 'N') {
        std::size_t n = 1;
        while (n < w.size() && is_digit(w[n])) ++n;
        if (n == 1) return false;
        w.remove_prefix(n);
    }
    if (w.substr(0, 4) != "G00Z") return false;
    w.remove_prefix(4);
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.remove_prefix(1);
    std::size_t digits = 0, points = 0;
    for (char c : w) {
        if (is_digit(c)) ++digits;
        else if (c == '.') ++points;
        else return false;
    }
    return digits > 0 && points <= 1;
}

// A line starting with "N" may be written renumbered: "N", some number, and the line after its
// leading run of N and digits. Whether it holds only a retract then does not depend on the number.
inline bool is_bare_retract_renumbered(std::string_view line) {
    if (line.empty() || line[0] != 'N') return false;
    std::size_t run = 0;
    while (run < line.size() && (line[run] == 'N' || is_digit(line[run]))) ++run;
    return is_bare_retract("N0" + std::string(line.substr(run)));
}

// A renumbered line: "N", a number below the limit without leading zeros, then the input line
// after its leading run of N and digits.
inline bool is_renumbered(std::string_view in, std::string_view out) {
    if (in.empty() || in[0] != 'N' || out.size() < 2 || out[0] != 'N' || !is_digit(out[1])) return false;
    std::size_t run = 0;
    while (run < in.size() && (in[run] == 'N' || is_digit(in[run]))) ++run;
    std::size_t digits = 1;
    while (1 + digits < out.size() && is_digit(out[1 + digits])) ++digits;
    if (digits > 1 && out[1] == '0') return false;
    if (digits > 7) return false;  // numbers of 10,000,000 and more fall back to N0
    return out.substr(1 + digits) == in.substr(run);
}

}  // namespace kestrune::fuzz
