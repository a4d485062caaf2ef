#include "renumber.hpp"

#include <bit>
#include <cstring>

namespace kestrune::convert {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the number after the leading "N" the way "N%d" does: blanks skipped, one optional sign,
// decimal digits. The value is kept modulo 2^32, however many digits there are. A line without
// digits there leaves number as it was.
void read_block_number(std::string_view line, std::uint32_t& number) {
    std::size_t i = 1;
    while (i < line.size() && is_blank(line[i])) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    if (i >= line.size() || !is_digit(line[i])) return;
    std::uint32_t value = 0;
    for (; i < line.size() && is_digit(line[i]); ++i) value = value * 10u + static_cast<std::uint32_t>(line[i] - '0');
    number = negative ? 0u - value : value;
}

// Reads the run of digits at p, up to eight of them at once, eight bytes there being readable:
// a block number is usually read in a few operations instead of a step per digit. Returns how
// many digits lead and, through value, their number.
std::size_t read_eight_digits(const char* p, std::uint32_t& value) {
    if constexpr (std::endian::native != std::endian::little) {
        std::size_t n = 0;
        for (value = 0; n < 8 && is_digit(p[n]); ++n) value = value * 10u + static_cast<std::uint32_t>(p[n] - '0');
        return n;
    }
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte is a digit when its high half is 3 and stays 3 with 6 added.
    const std::uint64_t not_digit = ((w & ones * 0xf0) ^ ones * 0x30) | (((w + ones * 0x06) & ones * 0xf0) ^ ones * 0x30);
    const std::size_t n = not_digit == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(not_digit)) / 8;
    if (n == 0) return value = 0, 0;
    // The digits moved to the top, as leading zeros would be, then combined in pairs, fours, eights.
    std::uint64_t d = (w & ones * 0x0f) << (8 * (8 - n));
    d = (d * 2561) >> 8;
    d = ((d & 0x00ff00ff00ff00ff) * 6553601) >> 16;
    d = ((d & 0x0000ffff0000ffff) * 42949672960001) >> 32;
    value = static_cast<std::uint32_t>(d);
    return n;
}

}  // namespace

ReplacedPrefix renumbered_prefix_of_n_line(std::string_view line, ConversionState& state) {
    std::size_t word_end = 1;
    if (line.size() > 1 && is_digit(line[1])) {
        // The usual block word, digits right after the "N": read while finding where they end.
        std::uint32_t value = 0;
        if (line.size() > 8) word_end += read_eight_digits(line.data() + 1, value);
        for (; word_end < line.size() && is_digit(line[word_end]); ++word_end)
            value = value * 10u + static_cast<std::uint32_t>(line[word_end] - '0');
        state.block_number = value;
    } else {
        // No digits: the number of the block before stays.
        read_block_number(line, state.block_number);
    }
    if (!shift_block_number(state)) return {};
    // Past the digits, the leading run of "N" and digits goes on over any further "N" or digit.
    const bool number_only = word_end > 1 && !(word_end < line.size() && line[word_end] == 'N');
    while (word_end < line.size() && (line[word_end] == 'N' || is_digit(line[word_end]))) ++word_end;
    return {word_end, number_only};
}

bool renumber_block(std::string& line, ConversionState& state) {
    const std::size_t prefix = renumbered_prefix(line, state).length;
    if (prefix == 0) return false;
    char word[block_word_max];
    line.replace(0, prefix, format_block_word(word, state));
    return true;
}

}  // namespace kestrune::convert
