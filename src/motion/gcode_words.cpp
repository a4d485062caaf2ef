#include "gcode_words.hpp"

#include <charconv>
#include <cmath>

namespace kestrune::motion {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Number {
    bool plain = false;
    double value = 0.0;
    CodeTenths tenths = -1;  // the value in tenths when it is one, as a G or M code is
};

// Reads "optional blanks, optional sign, digits with at most one point" from line[i]; i ends past
// whatever was read.
Number read_number(std::string_view line, std::size_t& i) {
    Number n;
    const std::size_t size = line.size();
    while (i < size && is_blank(line[i])) ++i;
    bool negative = false;
    if (i < size && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    const std::size_t digits_start = i;
    std::size_t digits = 0, points = 0;
    std::int64_t whole = 0;
    int decimals_seen = 0;
    bool tenths_exact = true;
    CodeTenths tenth_digit = 0;
    for (; i < size; ++i) {
        const char c = line[i];
        if (is_digit(c)) {
            ++digits;
            if (points == 0) {
                if (whole < 100'000'000) whole = whole * 10 + (c - '0');
                else tenths_exact = false;
            } else if (++decimals_seen == 1) {
                tenth_digit = c - '0';
            } else if (c != '0') {
                tenths_exact = false;
            }
        } else if (c == '.' && points == 0) {
            ++points;
        } else {
            break;
        }
    }
    if (digits == 0) return n;  // a sign or a point alone is not a number
    // "1.2.3" or "5#" is not a plain number either: the value is not what it seems.
    if (i < size && (line[i] == '.' || line[i] == '#' || line[i] == '[')) return n;
    // The digits without the sign, which from_chars would refuse as "+"; "5." and ".5" are numbers.
    double value = 0.0;
    const char* first = line.data() + digits_start;
    const char* last = line.data() + i;
    const auto parsed = std::from_chars(first, last, value);
    if (parsed.ec != std::errc{} || parsed.ptr != last) return n;
    if (!std::isfinite(value)) return n;
    n.plain = true;
    n.value = negative ? -value : value;
    if (tenths_exact && !negative) n.tenths = static_cast<CodeTenths>(whole * 10 + tenth_digit);
    return n;
}

std::uint64_t g_code_bits(CodeTenths g, bool& motion) {
    motion = false;
    switch (g) {
        case 0: motion = true; return code_rapid;
        case 10: motion = true; return code_line;
        case 20: motion = true; return code_arc_cw;
        case 30: motion = true; return code_arc_ccw;
        case 800: motion = true; return code_cycle_cancel;
        case 730: case 740: case 760: case 810: case 820: case 830: case 840: case 850: case 860: case 870:
        case 880: case 890:
            motion = true;
            return code_cycle;
        case 330: case 331: case 121: case 131:
            motion = true;
            return code_other_motion;
        case 900: return code_absolute;
        case 910: return code_incremental;
        case 901: return code_centres_absolute;
        case 911: return code_centres_relative;
        case 170: return code_plane_xy;
        case 180: case 190: return code_plane_other;
        case 980: return code_return_initial;
        case 990: return code_return_r;
        case 40: return code_axes_as_data;
        case 100: return code_axes_as_data | code_axes_unknown | code_forgets;
        case 520: return code_axes_as_data | code_axes_unknown | code_forgets;
        case 680: return code_axes_as_data | code_rotation_start;
        case 690: return code_rotation_end;
        case 160: return code_polar_start;
        case 150: return code_polar_end;
        case 510: return code_axes_as_data | code_scaling_start;
        case 500: return code_scaling_end;
        case 511: return code_axes_as_data | code_mirror_start;
        case 501: return code_mirror_end;
        case 410: case 420: return code_comp_start;
        case 400: return code_comp_end;
        case 440: case 490: return code_z_unknown | code_forgets;
        case 200: case 210: return code_axes_unknown | code_forgets;
        case 270: case 280: case 290: case 300: case 530: case 650: case 660: return code_leaves_unknown;
        case 930: return code_inverse_time;
        case 940: return code_per_minute;
        case 950: return code_per_revolution;
        default: break;
    }
    if (g >= 50 && g <= 59) {  // G5 and its splines
        motion = true;
        return code_other_motion;
    }
    if (g >= 380 && g <= 389) {  // probing
        motion = true;
        return code_other_motion;
    }
    if (g >= 540 && g <= 599) return code_axes_unknown | code_forgets;
    if (g >= 920 && g <= 929) return code_axes_as_data | code_axes_unknown | code_forgets;
    if (g >= 430 && g <= 439) return code_z_unknown | code_forgets;
    if (g >= 681 && g <= 689) return code_axes_as_data | code_rotation_start;  // tilted working planes
    return 0;
}

// What a G code given by a variable may be: any code that sets a mode, both ways.
constexpr std::uint64_t any_mode_code = code_absolute | code_incremental | code_centres_absolute |
                                        code_centres_relative | code_plane_xy | code_plane_other |
                                        code_return_initial | code_return_r | code_comp_start | code_rotation_start |
                                        code_scaling_start | code_mirror_start | code_polar_start | code_inverse_time |
                                        code_per_minute | code_per_revolution;

std::uint64_t m_code_bits(CodeTenths m) {
    switch (m) {
        case 60: return code_axes_unknown | code_forgets;
        case 980: case 1980: return code_leaves_unknown;
        case 990: return code_leaves_unknown | code_forgets;  // the end of a subprogram that may not have run here
        default: return 0;
    }
}

}  // namespace

LineWords read_words(std::string_view line) {
    LineWords w;
    const std::size_t size = line.size();
    std::size_t i = 0;
    while (i < size && is_blank(line[i])) ++i;
    // A block number may stand before the slash of a deleted block or a controller command; a
    // renumbered line must read the same whether its number is there or not.
    while (i < size && upper(line[i]) == 'N') {
        std::size_t j = i + 1;
        if (!read_number(line, j).plain) break;
        i = j;
        while (i < size && is_blank(line[i])) ++i;
    }
    if (i < size && line[i] == '/') {
        w.block_delete = true;
        w.empty = false;
        ++i;
    }
    if (i < size && line[i] == '$') {
        w.jump = true;
        w.empty = false;
        return w;
    }
    while (i < size) {
        const char c = line[i];
        if (c == '(') {
            while (i < size && line[i] != ')') ++i;
            if (i < size) ++i;
            continue;
        }
        if (c == ';') break;
        if (c == '[') {  // an expression outside any word: its letters are not words
            int depth = 0;
            for (; i < size; ++i) {
                if (line[i] == '[') ++depth;
                if (line[i] == ']' && --depth == 0) break;
            }
            if (i < size) ++i;
            continue;
        }
        if (!is_letter(c)) {
            ++i;
            continue;
        }
        const char letter = upper(c);
        std::size_t j = i + 1;
        while (j < size && is_blank(line[j])) ++j;
        if (j < size && is_letter(line[j])) {
            // GOTO, IF, WHILE, an o-word keyword: where the program goes next is not read here.
            w.jump = true;
            w.empty = false;
            return w;
        }
        i += 1;
        const Number n = read_number(line, i);
        if (letter == 'N' || letter == 'O') continue;
        w.empty = false;
        if (letter == 'G' || letter == 'M') {
            if (!n.plain) {
                w.bad_code = true;
                if (letter == 'G') w.codes |= any_mode_code;
                continue;
            }
            if (letter == 'G') {
                bool motion = false;
                w.codes |= g_code_bits(n.tenths, motion);
                if (motion) w.motion_code = n.tenths;
            } else {
                w.codes |= m_code_bits(n.tenths);
            }
            continue;
        }
        switch (letter) {
            case 'T': case 'A': case 'B': case 'C': case 'U': case 'V': case 'W':
                w.codes |= code_forgets;
                break;
            case 'H':
                w.codes |= code_forgets | code_z_unknown;
                break;
            default: break;
        }
        LetterWord& word = w.letters[static_cast<unsigned>(letter - 'A')];
        if (word.given) continue;  // of a letter given twice, the first counts
        word.given = true;
        word.plain = n.plain;
        word.value = n.value;
    }
    return w;
}

}  // namespace kestrune::motion
