#include "block_jump.hpp"

#include <cstddef>
#include <cstdint>

namespace kestrune::convert {

namespace {

bool is_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// For a letter only: the same letter in lower case.
char lower(char c) { return static_cast<char>(c | 0x20); }

bool is_goto_at(std::string_view line, std::size_t i) {
    return line.size() - i >= 4 && lower(line[i]) == 'g' && lower(line[i + 1]) == 'o' && lower(line[i + 2]) == 't' &&
           lower(line[i + 3]) == 'o';
}

// The code of an M word whose number starts at i, in tenths as the motion reading takes it: an
// optional sign, then at most nine digits with at most one point, followed by none of ".", "#"
// and "["; more decimals only as zeros. -1 where it is no such code.
std::int64_t code_tenths(std::string_view line, std::size_t i) {
    const std::size_t n = line.size();
    bool negative = false;
    if (i < n && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    std::uint64_t mantissa = 0;
    std::size_t digits = 0, decimals = 0;
    for (; i < n && is_digit(line[i]); ++i, ++digits) mantissa = mantissa * 10 + static_cast<unsigned>(line[i] - '0');
    if (i < n && line[i] == '.') {
        for (++i; i < n && is_digit(line[i]); ++i, ++digits, ++decimals)
            mantissa = mantissa * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (digits == 0 || negative || digits > 9) return -1;
    if (i < n && (line[i] == '.' || line[i] == '#' || line[i] == '[')) return -1;
    if (decimals == 0) return static_cast<std::int64_t>(mantissa * 10);
    for (std::size_t k = 1; k < decimals; ++k) {
        if (mantissa % 10 != 0) return -1;
        mantissa /= 10;
    }
    return static_cast<std::int64_t>(mantissa);
}

constexpr std::int64_t m97_tenths = 970;
constexpr std::int64_t m99_tenths = 990;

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
            const std::int64_t code = code_tenths(line, j);
            if (code == m97_tenths || code == m99_tenths) m_jump = true;
        }
        if (p_word && m_jump) return true;
        i = j;
    }
    return false;
}

}  // namespace kestrune::convert
