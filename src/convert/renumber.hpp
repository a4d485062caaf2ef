// Block renumbering: N-numbers keep rising when a file assembled from several programs restarts
// its numbering at N0.
#pragma once

#include <cstdint>
#include <cstddef>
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

// The same decision without touching the line: the prefix that "N" and state.block_number
// replace.
ReplacedPrefix renumbered_prefix(std::string_view line, ConversionState& state);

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
