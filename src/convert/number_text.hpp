// Number reading and writing for the conversion core, independent of the C runtime and its locale,
// so that every build writes the same bytes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrune::convert {

// Longest decimal text of a 32-bit value.
inline constexpr std::size_t decimal_max = 10;

// The same for any v, two digits at a time.
char* write_decimal_pairs_before(char* end, std::uint32_t v);

// The eight decimal digits of v < 10^8, leading zeros included, as bytes 0 to 7 of the result from
// the left: nearly every line of a renumbered program has its number written, so the digits are
// split out in a few multiplications on all eight at once (each division by 100 or 10 done by a
// multiplication exact for the values it meets) instead of a division per pair.
inline std::uint64_t eight_digits(std::uint32_t v) {
    const std::uint64_t merged = (v / 10000) | static_cast<std::uint64_t>(v % 10000) << 32;
    const std::uint64_t top = ((merged * 10486) >> 20) & 0x0000007f0000007f;
    const std::uint64_t hundreds = (merged - 100 * top) << 16 | top;
    std::uint64_t tens = ((hundreds * 103) >> 10) & 0x000f000f000f000f;
    tens |= (hundreds - 10 * tens) << 8;
    return tens;
}

// Writes v in decimal without leading zeros so that it ends just before end; returns its start.
// The decimal_max bytes before end may all be written.
inline char* write_decimal_before(char* end, std::uint32_t v) {
    if (std::endian::native != std::endian::little || v >= 100'000'000) return write_decimal_pairs_before(end, v);
    const std::uint64_t digits = eight_digits(v);
    const int leading = digits == 0 ? 7 : std::countr_zero(digits) / 8;
    const std::uint64_t text = digits + 0x3030303030303030;
    std::memcpy(end - 8, &text, 8);
    return end - 8 + leading;
}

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
    std::string_view text_of(double v) {
        const std::size_t k = slot_of(v);
        return k < slots ? std::string_view{texts_[k].data(), sizes_[k]} : text_of_new(v);
    }
    // The value that text reads as: v as the output writes it.
    double value_of(double v) {
        const std::size_t k = slot_of(v);
        return k < slots ? values_[k] : value_of_new(v);
    }

private:
    // The slot that holds v's text, or slots where none does: asked at every approach the rules
    // look at, so found in a few comparisons where the line step asks.
    std::size_t slot_of(double v) const {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (std::size_t k = 0; k < slots; ++k)
            if (bits_[k] == bits && sizes_[k] != 0) return k;
        return slots;
    }
    std::string_view text_of_new(double v);
    double value_of_new(double v);

    static constexpr std::size_t slots = 4;
    static constexpr std::size_t text_max = 24;
    std::array<std::uint64_t, slots> bits_{};  // the values' bit patterns: -0.0 is not 0.0
    std::array<std::array<char, text_max>, slots> texts_{};
    std::array<std::size_t, slots> sizes_{};  // 0 for a slot not yet used
    std::array<double, slots> values_{};      // what each text reads as
    std::size_t next_ = 0;
    char formatted_[fixed6_max];
};

// Reads a decimal number at the front of text: an optional sign, digits with at most one decimal
// point and at least one digit, then an exponent only where e or E, an optional sign and at least
// one digit follow. INF, NAN and hexadecimal forms are not numbers. The text is rounded once to
// the nearest float; a value too large for a float is not read. Returns false when nothing is read.
bool read_float(std::string_view text, float& value);

}  // namespace kestrune::convert
