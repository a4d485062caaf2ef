// Block renumbering: N-numbers keep rising when a file assembled from several programs restarts
// its numbering at N0.
#pragma once

#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "conversion_state.hpp"
#include "number_text.hpp"

namespace kestrune::convert {

inline constexpr std::uint32_t restart_step = 10;
// Shifted numbers at or above this fall back to N0.
inline constexpr std::uint32_t block_number_limit = 10'000'000;

// Reads the N-number of a line that starts with "N" and, where the number fell below the last one
// taken over, rewrites it: a restart at N0 continues 10 above the last number, later blocks are
// shifted by the same amount. Only a rewritten line changes; its leading run of "N" and digits is
// replaced by "N" and the new number. Returns whether the line was rewritten.
bool renumber_block(std::string& line, ConversionState& state);

// The bytes of a line that its new N-word replaces.
struct ReplacedPrefix {
    std::size_t length = 0;   // the leading run of "N" and digits, 0 when the line keeps its text
    bool number_only = true;  // that run is "N" and digits only, as in most renumbered lines
};

// The number just read into state.block_number falls below the last one taken over: works out
// the one written instead. Returns false when the line keeps its number.
inline bool shift_block_number(ConversionState& state) {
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
    return true;
}

// renumbered_prefix for any line that starts with "N".
ReplacedPrefix renumbered_prefix_of_n_line(std::string_view line, ConversionState& state);

// The same decision without touching the line: the prefix that "N" and state.block_number
// replace. Nearly every line of a numbered program starts with "N", one to seven digits and a
// letter: that form is read from one 8-byte load, digits combined at once, in the line step itself.
[[gnu::always_inline]] inline ReplacedPrefix renumbered_prefix(std::string_view line, ConversionState& state) {
    if (line.empty() || line[0] != 'N') return {};
    if (std::endian::native != std::endian::little || line.size() <= 8)
        return renumbered_prefix_of_n_line(line, state);
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t w;
    std::memcpy(&w, line.data() + 1, 8);
    // A digit's byte becomes its value, any other byte 10 or more, whose top bit is then set by
    // adding 0x76 or was set already. Only a byte of 0x8a or more carries into the next, and it is
    // no digit: only the first byte that is none is looked at.
    const std::uint64_t d = w ^ ones * '0';
    const std::uint64_t not_digit = ((d + ones * 0x76) | d) & ones * 0x80;
    const unsigned stop = static_cast<unsigned>(std::countr_zero(not_digit)) & ~7u;  // 64 where all are digits
    // No digit, eight of them, or a further "N" after them ("N1N20"): the general reading.
    if (stop == 0 || stop >= 64 || ((w >> stop) & 0xff) == 'N') return renumbered_prefix_of_n_line(line, state);
    // The digits moved to the top, as leading zeros would be, then combined in pairs, fours, eights.
    std::uint64_t v = d << (64 - stop);
    v = (v * 2561) >> 8;
    v = ((v & 0x00ff00ff00ff00ff) * 6553601) >> 16;
    v = ((v & 0x0000ffff0000ffff) * 42949672960001) >> 32;
    state.block_number = static_cast<std::uint32_t>(v);
    if (!shift_block_number(state)) return {};
    return {1 + stop / 8, true};
}

// Longest N-word: "N" and ten digits.
inline constexpr std::size_t block_word_max = 1 + decimal_max;

// Writes "N" and the number, the text that replaces the prefix, into buf; returns the text.
inline std::string_view format_block_word(char (&buf)[block_word_max], std::uint32_t number) {
    char* first = write_decimal_before(buf + block_word_max, number);
    *--first = 'N';
    return {first, static_cast<std::size_t>(buf + block_word_max - first)};
}
// The same for the number in state.block_number.
inline std::string_view format_block_word(char (&buf)[block_word_max], const ConversionState& state) {
    return format_block_word(buf, state.block_number);
}

}  // namespace kestrune::convert
