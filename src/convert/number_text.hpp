// Number reading and writing for the conversion core, independent of the C runtime and its locale,
// so that every build writes the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::convert {

// Longest decimal text of a 32-bit value.
inline constexpr std::size_t decimal_max = 10;

// Writes v in decimal without leading zeros so that it ends just before end; returns its start.
// The decimal_max bytes before end may all be written.
char* write_decimal_before(char* end, std::uint32_t v);

// Appends v in decimal without leading zeros (as "%u" would).
void append_decimal(std::string& out, std::uint32_t v);

// Longest text of a finite double with six decimals (309 integer digits at most).
inline constexpr std::size_t fixed6_max = 400;

// Writes v into buf as append_fixed6 does; returns the text.
std::string_view format_fixed6(char (&buf)[fixed6_max], double v);

// Appends v with six decimals, rounded to nearest from its exact binary value, with the sign of a
// negative value kept even when every digit is zero (as "%f" would: -7.45e-10 gives -0.000000).
void append_fixed6(std::string& out, double v);

// The six-decimal texts of the last few values written. A program's approach heights are few (the
// surface height and one above each level cut), so most are found here rather than formatted again.
class Fixed6Texts {
public:
    // The text format_fixed6 gives for v, valid until the next call.
    std::string_view text_of(double v);

private:
    static constexpr std::size_t slots = 4;
    static constexpr std::size_t text_max = 24;
    std::array<std::uint64_t, slots> bits_{};  // the values' bit patterns: -0.0 is not 0.0
    std::array<std::array<char, text_max>, slots> texts_{};
    std::array<std::size_t, slots> sizes_{};  // 0 for a slot not yet used
    std::size_t next_ = 0;
    char formatted_[fixed6_max];
};

// Reads a decimal number at the front of text: an optional sign, digits with at most one decimal
// point and at least one digit, then an exponent only where e or E, an optional sign and at least
// one digit follow. INF, NAN and hexadecimal forms are not numbers. The text is rounded once to
// the nearest float; a value too large for a float is not read. Returns false when nothing is read.
bool read_float(std::string_view text, float& value);

}  // namespace kestrune::convert
