#include "renumber.hpp"

#include "number_text.hpp"

namespace kestrune::convert {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the number after the leading "N" the way "N%d" does: blanks skipped, one optional sign,
// decimal digits. The value is kept modulo 2^32, however many digits there are. Returns the
// offset after the digits, or 0 when there are none.
std::size_t read_block_number(std::string_view line, std::uint32_t& number) {
    std::size_t i = 1;
    while (i < line.size() && is_blank(line[i])) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    if (i >= line.size() || !is_digit(line[i])) return 0;
    std::uint32_t value = 0;
    for (; i < line.size() && is_digit(line[i]); ++i) value = value * 10u + static_cast<std::uint32_t>(line[i] - '0');
    number = negative ? 0u - value : value;
    return i;
}

}  // namespace

std::size_t renumbered_prefix(std::string_view line, ConversionState& state) {
    if (line.empty() || line[0] != 'N') return 0;
    // No digits: the number of the block before stays.
    const std::size_t digits_end = read_block_number(line, state.block_number);
    if (state.last_block_number <= state.block_number) {
        state.last_block_number = state.block_number;
        return 0;
    }
    if (state.block_number == 0) {
        state.block_number = state.last_block_number + restart_step;
        state.block_offset = state.block_number;
    } else {
        state.block_number += state.block_offset;
        state.last_block_number = state.block_number;
    }
    if (state.block_number >= block_number_limit) {
        state.block_number = 0;
        state.last_block_number = 0;
        state.block_offset = 0;
    }
    // Digits right after the "N" are the start of the leading run of "N" and digits, which goes
    // on over any further "N" or digit.
    std::size_t word_end = digits_end != 0 && is_digit(line[1]) ? digits_end : 1;
    while (word_end < line.size() && (line[word_end] == 'N' || is_digit(line[word_end]))) ++word_end;
    return word_end;
}

void append_block_word(std::string& out, const ConversionState& state) {
    char word[12];
    char* first = word + sizeof word;
    std::uint32_t v = state.block_number;
    do {
        *--first = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    *--first = 'N';
    out.append(first, word + sizeof word);
}

bool renumber_block(std::string& line, ConversionState& state) {
    const std::size_t prefix = renumbered_prefix(line, state);
    if (prefix == 0) return false;
    std::string word;
    append_block_word(word, state);
    line.replace(0, prefix, word);
    return true;
}

}  // namespace kestrune::convert
