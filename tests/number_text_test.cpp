// Reading depths and writing heights: the same digits on every system, whatever its C library.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>
#include <limits>

#include "number_text.hpp"

namespace kestrune {
namespace {

struct ReadRow {
    const char* text;
    bool read;
    float value;
};

TEST(NumberText, ReadFloat) {
    const ReadRow rows[] = {
        {"-0.500F100", true, -0.5f},
        {"-.5", true, -0.5f},
        {"-5.", true, -5.0f},
        {"-1.5e2X", true, -150.0f},
        {"-1.5E-1", true, -0.15f},
        {"-1.5e", true, -1.5f},     // an e without digits is not part of the number
        {"-1.5e+X", true, -1.5f},
        {"-2.5.5", true, -2.5f},    // a second point ends the number
        {"+3", true, 3.0f},
        {"-0.05", true, -0.05f},
        {"-3.4e38", true, -3.4e38f},
        {"-1e-50", true, -0.0f},    // too small: rounds to zero
        {"-", false, 0},
        {"-.", false, 0},
        {"-F100", false, 0},
        {"- 1", false, 0},
        {"-INF", false, 0},
        {"-NAN", false, 0},
        {"-0x10", true, -0.0f},     // hexadecimal is not read: the number is the 0 before the x
        {"-1e39", false, 0},
        {"-99999999999999999999999999999999999999999", false, 0},
        {"", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        float value = 42.0f;
        EXPECT_EQ(convert::read_float(row.text, value), row.read);
        if (row.read) {
            EXPECT_EQ(value, row.value);
            EXPECT_EQ(std::signbit(value), std::signbit(row.value));
        } else {
            EXPECT_EQ(value, 42.0f);
        }
    }
}

TEST(NumberText, ReadFloatRoundsOnceToNearest) {
    // 1.00000005960464477539062500000001 lies just above the midpoint between 1 and the next
    // float: rounding through double first would give 1.
    float value = 0;
    ASSERT_TRUE(convert::read_float("1.00000005960464477539062500000001", value));
    EXPECT_EQ(value, std::nextafter(1.0f, 2.0f));
}

// Depths of up to seven digits take a shorter way than longer ones: both must round as
// from_chars does, over every place of the point and digits that do not fit a float's fraction.
TEST(NumberText, ReadFloatShortDepthsRoundAsFromChars) {
    for (std::uint32_t m = 0; m < 10'000'000; m += 997) {
        const std::string digits = std::to_string(m);
        for (std::size_t point = 0; point <= digits.size(); ++point) {
            const std::string text = "-" + digits.substr(0, point) + "." + digits.substr(point) + "F100";
            float expected = 0;
            std::from_chars(text.data() + 1, text.data() + text.size(), expected);
            float value = 0;
            ASSERT_TRUE(convert::read_float(text, value)) << text;
            ASSERT_EQ(value, -expected) << text;
            ASSERT_TRUE(std::signbit(value)) << text;
        }
    }
}

TEST(NumberText, Fixed6) {
    const std::pair<double, const char*> rows[] = {
        {0.25, "0.250000"},
        {static_cast<double>(-0.5f) + 0.05, "-0.450000"},
        {static_cast<double>(-1.2f) + 0.05, "-1.150000"},
        {static_cast<double>(-0.05f) + 0.05, "-0.000000"},
        {-0.0, "-0.000000"},
        {0.0000005, "0.000000"},  // just below half a millionth in binary
        {-3.4e38, "-339999999999999996123846586046231871488.000000"},
    };
    for (const auto& [v, text] : rows) {
        std::string out;
        convert::append_fixed6(out, v);
        EXPECT_EQ(out, text);
    }
}

TEST(NumberText, Decimal) {
    for (std::uint32_t v : {0u, 7u, 9999999u, 4294967295u}) {
        std::string out = "N";
        convert::append_decimal(out, v);
        EXPECT_EQ(out, "N" + std::to_string(v));
    }
}

// Up to eight digits are written all at once: every digit count, at both ends and across the two
// halves of four the digits are split into, and past eight digits the other way.
TEST(NumberText, DecimalAtEveryDigitCount) {
    std::vector<std::uint32_t> values = {99999999u, 100000000u};
    for (std::uint32_t p = 1; p <= 100000000u; p *= 10)
        for (std::uint32_t v : {p - 1, p, p + 1, 2 * p - 1, 5 * p + p / 2, 9 * p + p - 1}) values.push_back(v);
    for (std::uint32_t v = 0; v < 200000; v += 7) values.push_back(v * 503);
    for (std::uint32_t v : values) {
        std::string out = "N";
        convert::append_decimal(out, v);
        ASSERT_EQ(out, "N" + std::to_string(v));
    }
}

}  // namespace
}  // namespace kestrune
