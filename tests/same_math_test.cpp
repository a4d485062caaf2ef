// The circle functions of the arc reading and drawing: the same bits on every build by being made
// of correctly rounded operations only, and as close to the C library's as the proof of a plunge
// at the reach of a cut arc needs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "same_math.hpp"

namespace kestrune {
namespace {

using namespace motion;

// How many doubles lie between a and b, counting across zero.
std::uint64_t units_apart(double a, double b) {
    const auto ordered = [](double v) {
        std::int64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t x = ordered(a), y = ordered(b);
    return x > y ? static_cast<std::uint64_t>(x - y) : static_cast<std::uint64_t>(y - x);
}

// Within a few units in the last place, or, for a value near a zero of the function, within a few
// units of the last place of 1.
void expect_close(double same, double library, double x) {
    const bool close = units_apart(same, library) <= 8 || std::fabs(same - library) <= 0x1p-50;
    EXPECT_TRUE(close) << "at " << x << ": " << same << " against " << library;
}

TEST(SameMath, AgreesWithTheLibraryOverTheAnglesAndLengthsOfPrograms) {
    std::mt19937_64 random(25);
    // Angles of arcs and of their turns (P up to a few hundred), coordinates of a machine's table.
    std::uniform_real_distribution<double> angle(-8.0, 8.0), turns(-3000.0, 3000.0), coordinate(-2000.0, 2000.0),
        unit(-1.0, 1.0);
    for (int k = 0; k < 200000; ++k) {
        const double a = k % 4 == 0 ? turns(random) : angle(random);
        expect_close(same_sin(a), std::sin(a), a);
        expect_close(same_cos(a), std::cos(a), a);
        const double x = coordinate(random) * (k % 7 == 0 ? 1e-6 : 1.0), y = coordinate(random);
        expect_close(same_atan2(y, x), std::atan2(y, x), x);
        expect_close(same_hypot(x, y), std::hypot(x, y), x);
        const double s = unit(random);
        expect_close(same_asin(s), std::asin(s), s);
        if (HasFailure()) return;
    }
}

TEST(SameMath, AxesQuadrantsSignsAndEnds) {
    constexpr double pi = std::numbers::pi;
    struct Angle {
        double y, x, atan2;
    };
    const Angle angles[] = {
        {0.0, 1.0, 0.0},      {1.0, 0.0, pi / 2}, {0.0, -1.0, pi},     {-1.0, 0.0, -pi / 2},
        {-0.0, -1.0, -pi},    {1.0, 1.0, pi / 4}, {1.0, -1.0, 3 * pi / 4}, {-1.0, -1.0, -3 * pi / 4},
        {0.0, 0.0, 0.0},      {1e-300, 1.0, 1e-300},
    };
    for (const Angle& a : angles) {
        EXPECT_LE(units_apart(same_atan2(a.y, a.x), a.atan2), 1u) << a.y << ", " << a.x;
        EXPECT_EQ(std::signbit(same_atan2(a.y, a.x)), std::signbit(a.atan2)) << a.y << ", " << a.x;
    }
    EXPECT_EQ(same_sin(0.0), 0.0);
    EXPECT_EQ(same_cos(0.0), 1.0);
    EXPECT_EQ(same_sin(pi / 2), 1.0);
    EXPECT_EQ(same_cos(pi), -1.0);
    EXPECT_EQ(same_sin(-pi / 2), -1.0);
    EXPECT_EQ(same_asin(1.0), pi / 2);
    EXPECT_EQ(same_asin(-1.0), -pi / 2);
    EXPECT_EQ(same_asin(0.0), 0.0);
    EXPECT_TRUE(std::isnan(same_asin(1.5)));
    EXPECT_EQ(same_hypot(3.0, 4.0), 5.0);
    EXPECT_EQ(same_hypot(0.0, -0.0), 0.0);
    EXPECT_EQ(same_hypot(1e300, 1e300), std::hypot(1e300, 1e300));  // no overflow on the way
    EXPECT_TRUE(std::isinf(same_hypot(-INFINITY, 1.0)));
    EXPECT_TRUE(std::isnan(same_sin(INFINITY)));
}

}  // namespace
}  // namespace kestrune
