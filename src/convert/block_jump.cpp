/*
 * Decides whether one line sends the program to a block named by its number. A single pass from
 * left to right skips comments, returns at once on GOTO, and otherwise gathers two flags, one for
 * a P word and one for M97 or M99. The flags hold for the whole line, so the two words may come in
 * either order.
 */
#include "block_jump.hpp"

#include <cstddef>

#include "gcode_words.hpp"

namespace kestrune::convert {

namespace {

bool is_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// For a letter only: the same letter in lower case.
char lower(char c) { return static_cast<char>(c | 0x20); }

// i must not exceed the line's size: the subtraction is unsigned and would wrap past the length
// test.
bool is_goto_at(std::string_view line, std::size_t i) {
    return line.size() - i >= 4 && lower(line[i]) == 'g' && lower(line[i + 1]) == 'o' && lower(line[i + 2]) == 't' &&
           lower(line[i + 3]) == 'o';
}

constexpr motion::CodeTenths m97_tenths = 970;
constexpr motion::CodeTenths m99_tenths = 990;

}  // namespace

bool holds_block_jump(std::string_view line) {
    const std::size_t n = line.size();
    bool p_word = false;
    bool m_jump = false;  // M97 or M99
    for (std::size_t i = 0; i < n;) {
        const char c = line[i];
        if (c == '(') {
            const std::size_t close = line.find(')', i + 1);
            i = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        if (c == ';') break;
        if (!is_letter(c)) {
            ++i;
            continue;
        }
        if (is_goto_at(line, i)) return true;
        std::size_t j = i + 1;
        while (j < n && is_blank(line[j])) ++j;
        if (j < n && is_letter(line[j])) {  // a keyword's letter, not a word
            ++i;
            continue;
        }
        if (lower(c) == 'p') p_word = true;
        if (lower(c) == 'm') {
            const motion::CodeTenths code = motion::read_code_tenths(line.substr(j));
            if (code == m97_tenths || code == m99_tenths) m_jump = true;
        }
        if (p_word && m_jump) return true;
        // Goes on at the number, whose digits the non-letter branch then skips: in "M99 P10" the M
        // sets one flag at index 0 and the P the other at index 4.
        i = j;
    }
    return false;
}

}  // namespace kestrune::convert
