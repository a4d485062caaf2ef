#include "number_text.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kestrune::convert {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Seven digits stay below 2^24, the integers a float holds exactly; so do the powers of ten up to
// 10^7, the most decimals seven digits can have.
constexpr std::size_t exact_float_digits = 7;
constexpr float exact_float_powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// Skips a run of digits; returns how many there were and, through first_nonzero, the index of the
// first digit other than '0' (or npos).
std::size_t skip_digits(std::string_view text, std::size_t& i, std::size_t& first_nonzero) {
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) {
        if (first_nonzero == std::string_view::npos && text[i] != '0') first_nonzero = i;
        ++i;
    }
    return i - start;
}

// A plunge depth as programs write it, "-0.500", from i past its sign: at most seven digits with
// at most one point, and no exponent. Its digits, point left out, are a float exactly, and so is
// the power of ten, so the one division rounds as from_chars does. The digits are combined as they
// are read, and reading stops at an eighth: such a number takes the general way.
bool read_short_float(std::string_view text, std::size_t i, bool negative, float& value) {
    std::uint32_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t decimals = 0;
    unsigned d;
    const auto take_digits = [&](std::size_t& counted) {
        while (i < text.size() && (d = static_cast<unsigned char>(text[i]) - '0') < 10 && digits <= exact_float_digits) {
            mantissa = mantissa * 10 + d;
            ++digits;
            ++counted;
            ++i;
        }
    };
    std::size_t whole = 0;
    take_digits(whole);
    if (i < text.size() && text[i] == '.') {
        ++i;
        take_digits(decimals);
    }
    if (digits == 0 || digits > exact_float_digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) return false;
    const float magnitude = static_cast<float>(mantissa) / exact_float_powers_of_ten[decimals];
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

char* write_decimal_pairs_before(char* end, std::uint32_t v) {
    static constexpr auto pairs = [] {
        std::array<char, 200> t{};
        for (int i = 0; i < 100; ++i) {
            t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
            t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
        }
        return t;
    }();
    char* p = end;
    while (v >= 100) {
        const std::size_t pair = 2 * (v % 100);
        v /= 100;
        p -= 2;
        p[0] = pairs[pair];
        p[1] = pairs[pair + 1];
    }
    if (v >= 10) {
        p -= 2;
        p[0] = pairs[2 * v];
        p[1] = pairs[2 * v + 1];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return p;
}

void append_decimal(std::string& out, std::uint32_t v) {
    char buf[decimal_max];
    out.append(write_decimal_before(buf + sizeof buf, v), buf + sizeof buf);
}

std::string_view format_fixed6(char (&buf)[fixed6_max], double v) {
    auto result = std::to_chars(buf, buf + fixed6_max, v, std::chars_format::fixed, 6);
    if (result.ec != std::errc{}) return {};  // unreachable for finite values: the buffer fits any
    return {buf, static_cast<std::size_t>(result.ptr - buf)};
}

void append_fixed6(std::string& out, double v) {
    char buf[fixed6_max];
    out.append(format_fixed6(buf, v));
}

std::string_view Fixed6Texts::text_of_new(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const std::string_view text = format_fixed6(formatted_, v);
    if (text.size() > text_max) return text;
    const std::size_t k = next_;
    next_ = (next_ + 1) % slots;
    bits_[k] = bits;
    sizes_[k] = text.size();
    std::memcpy(texts_[k].data(), text.data(), text.size());
    values_[k] = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), values_[k]);
    return {texts_[k].data(), text.size()};
}

double Fixed6Texts::value_of_new(double v) {
    const std::string_view text = text_of_new(v);
    if (const std::size_t k = slot_of(v); k < slots) return values_[k];
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool read_float(std::string_view text, float& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t int_start = i;
    if (read_short_float(text, i, negative, value)) return true;
    std::size_t first_nonzero = std::string_view::npos;
    std::size_t int_digits = skip_digits(text, i, first_nonzero);
    std::size_t point = i;
    std::size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        frac_digits = skip_digits(text, i, first_nonzero);
    }
    if (int_digits + frac_digits == 0) return false;

    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool exp_negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            exp_negative = text[j] == '-';
            ++j;
        }
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) {
                if (exponent < 1'000'000) exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (exp_negative) exponent = -exponent;
            i = j;
        }
    }
    // from_chars takes no leading '+', so the sign is handled here and the digits parsed alone.
    std::string_view number = text.substr(int_start, i - int_start);
    float magnitude = 0.0f;
    auto result = std::from_chars(number.data(), number.data() + number.size(), magnitude,
                                  std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        if (first_nonzero == std::string_view::npos) {
            magnitude = 0.0f;
        } else {
            // Decimal order of the leading digit: positive means too large, else too small for a
            // float. A value too small is read as zero, as rounding to nearest gives.
            long long order = first_nonzero < point ? static_cast<long long>(point - first_nonzero)
                                                    : -static_cast<long long>(first_nonzero - point - 1);
            if (order + exponent > 0) return false;
            magnitude = 0.0f;
        }
    } else if (result.ec != std::errc{} || result.ptr != number.data() + number.size()) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace kestrune::convert
