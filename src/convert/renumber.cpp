#include "renumber.hpp"

#include "number_text.hpp"

namespace kestrune::convert {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the number after the leading "N" the way "N%d" does: blanks skipped, one optional sign,
// decimal digits. The value is kept modulo 2^32, however many digits there are.
bool read_block_number(const std::string& line, std::uint32_t& number) {
    std::size_t i = 1;
    while (i < line.size() && is_blank(line[i])) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    if (i >= line.size() || !is_digit(line[i])) return false;
    std::uint32_t value = 0;
    for (; i < line.size() && is_digit(line[i]); ++i) value = value * 10u + static_cast<std::uint32_t>(line[i] - '0');
    number = negative ? 0u - value : value;
    return true;
}

}  // namespace

bool renumber_block(std::string& line, ConversionState& state) {
    if (line.empty() || line[0] != 'N') return false;
    read_block_number(line, state.block_number);  // no digits: the number of the block before stays
    if (state.last_block_number <= state.block_number) {
        state.last_block_number = state.block_number;
        return false;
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
    std::size_t word_end = 0;
    while (word_end < line.size() && (line[word_end] == 'N' || is_digit(line[word_end]))) ++word_end;
    std::string number = "N";
    append_decimal(number, state.block_number);
    line.replace(0, word_end, number);
    return true;
}

}  // namespace kestrune::convert
