// The circle functions the arcs of a program are read and drawn with, made of additions,
// multiplications, divisions and square roots only. Each of those is rounded the same way by
// every x86-64 build, while the C libraries' hypot, atan2, sin, cos and asin differ in the last
// bit now and then: a plunge just at the reach of a cut arc would be proven by one build and not
// by the other, and the Windows program would write other bytes than the POSIX one. These agree
// with the libraries' to a few units in the last place, and give the same bits on every build.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>

namespace kestrune::motion {

// sqrt(x*x + y*y) without overflow or underflow on the way.
inline double same_hypot(double x, double y) {
    x = std::fabs(x);
    y = std::fabs(y);
    const double big = x > y ? x : y, small = x > y ? y : x;
    if (big == 0.0 || std::isinf(big)) return big;
    if (std::isnan(small)) return small;
    const double r = small / big;
    return big * std::sqrt(1.0 + r * r);
}

namespace same_math_detail {

// 1/n! for the odd n from 21 down to 3 (sin) and the even n from 20 down to 4 (cos): the series of
// sin and cos of r with |r| <= pi/4 to their first term below a thousandth of a unit in the last
// place there.
inline constexpr double sin_terms[] = {1.0 / 51090942171709440000.0, 1.0 / 121645100408832000.0,
                                       1.0 / 355687428096000.0,      1.0 / 1307674368000.0,
                                       1.0 / 6227020800.0,           1.0 / 39916800.0,
                                       1.0 / 362880.0,               1.0 / 5040.0,
                                       1.0 / 120.0,                  1.0 / 6.0};
inline constexpr double cos_terms[] = {1.0 / 2432902008176640000.0, 1.0 / 6402373705728000.0,
                                       1.0 / 20922789888000.0,      1.0 / 87178291200.0,
                                       1.0 / 479001600.0,           1.0 / 3628800.0,
                                       1.0 / 40320.0,               1.0 / 720.0,
                                       1.0 / 24.0};

// The terms summed in powers of -r2, from the highest: t[0] (-r2)^(n-1) + ... + t[n-1].
template <std::size_t N>
double alternating_sum(const double (&terms)[N], double r2) {
    double s = 0.0;
    for (const double t : terms) s = s * -r2 + t;
    return s;
}

inline double sin_near_zero(double r) {
    const double r2 = r * r;
    return r - r * r2 * alternating_sum(sin_terms, r2);
}

inline double cos_near_zero(double r) {
    const double r2 = r * r;
    return (1.0 - 0.5 * r2) + r2 * r2 * alternating_sum(cos_terms, r2);
}

// x less the nearest multiple k of pi/2, with k's remainder by 4: pi/2 in three parts whose
// products with k are exact for |k| below 2^20, so that the reduction loses nothing there.
struct Reduced {
    double r;
    int quadrant;
};

inline Reduced reduced(double x) {
    constexpr double pio2_1 = 1.57079632673412561417e+00;   // the first 33 bits of pi/2
    constexpr double pio2_2 = 6.07710050630396597660e-11;   // the next 33
    constexpr double pio2_3 = 2.02226624871116645580e-21;   // the next
    constexpr double pio2_3t = 8.47842766036889956997e-32;  // what is left
    const double k = std::nearbyint(x * (2.0 / std::numbers::pi));
    const double r = ((((x - k * pio2_1) - k * pio2_2) - k * pio2_3) - k * pio2_3t);
    const double q = std::fmod(k, 4.0);  // exact
    return {r, static_cast<int>(q < 0.0 ? q + 4.0 : q)};
}

// atan of t in [0, 1]: its angle halved twice, to at most pi/16, and the series of the tangent
// of that summed to its first term below a thousandth of a unit in the last place.
inline double atan_unit(double t) {
    double h = t / (1.0 + std::sqrt(1.0 + t * t));
    h = h / (1.0 + std::sqrt(1.0 + h * h));
    const double h2 = h * h;
    double s = 0.0;
    for (int n = 29; n >= 3; n -= 2) s = s * -h2 + 1.0 / n;
    return 4.0 * (h - h * h2 * s);
}

}  // namespace same_math_detail

inline double same_sin(double x) {
    if (!std::isfinite(x)) return x - x;  // NaN
    const same_math_detail::Reduced q = same_math_detail::reduced(x);
    switch (q.quadrant) {
        case 0: return same_math_detail::sin_near_zero(q.r);
        case 1: return same_math_detail::cos_near_zero(q.r);
        case 2: return -same_math_detail::sin_near_zero(q.r);
        default: return -same_math_detail::cos_near_zero(q.r);
    }
}

inline double same_cos(double x) {
    if (!std::isfinite(x)) return x - x;
    const same_math_detail::Reduced q = same_math_detail::reduced(x);
    switch (q.quadrant) {
        case 0: return same_math_detail::cos_near_zero(q.r);
        case 1: return -same_math_detail::sin_near_zero(q.r);
        case 2: return -same_math_detail::cos_near_zero(q.r);
        default: return same_math_detail::sin_near_zero(q.r);
    }
}

// The angle of (x, y) from the X axis, in (-pi, pi]: 0 where both are 0.
inline double same_atan2(double y, double x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax == 0.0 && ay == 0.0) return std::signbit(x) ? std::copysign(std::numbers::pi, y) : y;
    double a;
    if (std::isinf(ax) || std::isinf(ay)) {
        a = std::isinf(ax) ? (std::isinf(ay) ? std::numbers::pi / 4 : 0.0) : std::numbers::pi / 2;
    } else if (ay <= ax) {
        a = same_math_detail::atan_unit(ay / ax);
    } else {
        a = std::numbers::pi / 2 - same_math_detail::atan_unit(ax / ay);
    }
    if (std::signbit(x)) a = std::numbers::pi - a;
    return std::signbit(y) ? -a : a;
}

// asin of x in [-1, 1].
inline double same_asin(double x) {
    if (!(std::fabs(x) <= 1.0)) return (x - x) / (x - x);  // NaN
    return same_atan2(x, std::sqrt((1.0 - x) * (1.0 + x)));
}

}  // namespace kestrune::motion
