#include "evidence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "same_math.hpp"

namespace kestrune::motion {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

bool resolved(double x, double y) { return std::fabs(x) <= largest_coordinate && std::fabs(y) <= largest_coordinate; }

struct ArcPoint {
    double x, y;
};

ArcPoint arc_point(const Arc& a, double u) {
    const double phi = a.start_angle + u * a.sweep;
    const double r = a.start_radius + u * (a.end_radius - a.start_radius);
    return {a.cx + r * same_cos(phi), a.cy + r * same_sin(phi)};
}

double arc_distance(const Arc& a, double u, double x, double y) {
    const ArcPoint p = arc_point(a, u);
    return same_hypot(p.x - x, p.y - y);
}

// The height a fraction u of the way from a to b, never taken for lower than the cut went. At an
// end it is that end's own Z: from Z1e17 down to Z2, a + 1 * (b - a) rounds to 0, a floor two
// units below the cut that would let a rapid into uncut stock. Between the ends the rounding is
// added back upwards where it could pass the 1e-9 the comparisons allow (Z of 1e5 or more).
double z_between(double a, double b, double u) {
    if (u <= 0.0) return a;
    if (u >= 1.0) return b;
    const double d = b - a;
    if (!std::isfinite(d)) return std::max(a, b);  // ends a whole double range apart: the higher one
    const double z = a + u * d;
    const double rounding = 4.0 * std::numeric_limits<double>::epsilon() * (std::fabs(a) + std::fabs(d));
    return std::clamp(rounding > 1e-10 ? z + rounding : z, std::min(a, b), std::max(a, b));
}

double arc_z(const Arc& a, double u) { return z_between(a.start_z, a.end_z, u); }

// Within [lo, hi] the distance to the point falls and then rises (a short piece of arc near the
// point): finds the parameters where it first and last comes within reach.
bool near_part(const Arc& a, double lo, double hi, double x, double y, double within, double& first,
               double& last) {
    // Golden-section search for the nearest parameter.
    constexpr double g = 0.6180339887498949;
    double l = lo, h = hi;
    double m1 = h - g * (h - l), m2 = l + g * (h - l);
    double d1 = arc_distance(a, m1, x, y), d2 = arc_distance(a, m2, x, y);
    for (int k = 0; k < 100 && h - l > 1e-15; ++k) {
        if (d1 < d2) {
            h = m2;
            m2 = m1;
            d2 = d1;
            m1 = h - g * (h - l);
            d1 = arc_distance(a, m1, x, y);
        } else {
            l = m1;
            m1 = m2;
            d1 = d2;
            m2 = l + g * (h - l);
            d2 = arc_distance(a, m2, x, y);
        }
    }
    double best = 0.5 * (l + h);
    double best_d = arc_distance(a, best, x, y);
    for (double u : {lo, hi}) {
        const double d = arc_distance(a, u, x, y);
        if (d < best_d) {
            best = u;
            best_d = d;
        }
    }
    if (best_d > within) return false;
    auto crossing = [&](double outside, double inside) {
        if (arc_distance(a, outside, x, y) <= within) return outside;
        for (int k = 0; k < 100; ++k) {
            const double mid = 0.5 * (outside + inside);
            if (mid == outside || mid == inside) break;
            (arc_distance(a, mid, x, y) <= within ? inside : outside) = mid;
        }
        return inside;
    };
    first = crossing(lo, best);
    last = crossing(hi, best);
    return true;
}

}  // namespace

bool lowest_near(const Segment& move, double x, double y, double within, double& z) {
    if (!may_come_near(move, x, y, within)) return false;
    if (!resolved(move.from.x, move.from.y) || !resolved(move.to.x, move.to.y) || !resolved(x, y)) return false;
    // Measured from the end nearer the point along the move and across it, the numbers stay of the
    // size of the move: the squared distances of a quadratic would lose the reach to rounding once
    // the point is a few hundred units from the move's start.
    const double ax = move.from.x - x, ay = move.from.y - y, bx = move.to.x - x, by = move.to.y - y;
    const bool from_start = ax * ax + ay * ay <= bx * bx + by * by;
    const Point3& base = from_start ? move.from : move.to;
    const Point3& other = from_start ? move.to : move.from;
    const double dx = other.x - base.x, dy = other.y - base.y;
    const double fx = base.x - x, fy = base.y - y;
    // Every coordinate is within a million units (resolved), so the squares cannot overflow.
    const double length = std::sqrt(dx * dx + dy * dy);
    double s0 = 0.0, s1 = 1.0;  // from base to other
    if (length == 0.0) {
        if (fx * fx + fy * fy > within * within) return false;
    } else {
        const double along = -(fx * dx + fy * dy) / length;  // from base to the foot of the point
        const double across = (dx * fy - dy * fx) / length;
        if (std::fabs(across) > within) return false;
        const double half = std::sqrt(within * within - across * across);
        s0 = std::max(0.0, (along - half) / length);
        s1 = std::min(1.0, (along + half) / length);
        if (s0 > s1) return false;
    }
    // Z is linear along the move, so the lowest point within reach is at an end of that interval.
    z = std::min(z_between(base.z, other.z, s0), z_between(base.z, other.z, s1));
    return true;
}

bool lowest_near(const Arc& move, double x, double y, double within, double& z) {
    if (move.sweep == 0.0) return false;
    const double r = std::max(std::fabs(move.start_radius), std::fabs(move.end_radius));
    if (!resolved(move.cx, move.cy) || !(r <= largest_coordinate) || !resolved(x, y)) return false;
    const double qx = x - move.cx, qy = y - move.cy;
    const double rho = same_hypot(qx, qy);
    // Parameters where the radius can be within reach of the point's distance from the centre.
    double u_lo = 0.0, u_hi = 1.0;
    const double dr = move.end_radius - move.start_radius;
    if (dr == 0.0) {
        if (std::fabs(move.start_radius - rho) > within) return false;
    } else {
        double ua = (rho - within - move.start_radius) / dr;
        double ub = (rho + within - move.start_radius) / dr;
        if (ua > ub) std::swap(ua, ub);
        u_lo = std::max(u_lo, ua);
        u_hi = std::min(u_hi, ub);
        if (u_lo > u_hi) return false;
    }
    bool found = false;
    double lowest = 0.0;
    auto take = [&](double lo, double hi) {
        double first, last;
        if (!near_part(move, lo, hi, x, y, within, first, last)) return false;
        const double zl = std::min(arc_z(move, first), arc_z(move, last));
        if (!found || zl < lowest) lowest = zl;
        found = true;
        return true;
    };
    if (rho <= within) {
        // The point lies at the centre: the arc may pass near it anywhere. Tiny arcs only; look
        // at the whole range in pieces.
        constexpr int pieces = 256;
        for (int k = 0; k < pieces; ++k)
            take(u_lo + (u_hi - u_lo) * k / pieces, u_lo + (u_hi - u_lo) * (k + 1) / pieces);
        if (found) z = lowest;
        return found;
    }
    // Seen from the centre, every point within reach lies within w of the point's own angle.
    const double w = same_asin(std::min(1.0, within / rho)) * (1.0 + 1e-9) + 1e-12;
    const double alpha = same_atan2(qy, qx);
    const double phi_lo = move.start_angle + std::min(u_lo * move.sweep, u_hi * move.sweep);
    const double phi_hi = move.start_angle + std::max(u_lo * move.sweep, u_hi * move.sweep);
    const double k_first = std::ceil((phi_lo - alpha - w) / two_pi);
    const double k_last = std::floor((phi_hi - alpha + w) / two_pi);
    if (k_first > k_last) return false;
    // Z changes linearly with the angle: the lowest point is in the first window met from the
    // lower end, so the windows are tried from there and the first one that holds a point ends it.
    const double dz = (move.end_z - move.start_z) * (move.sweep > 0 ? 1.0 : -1.0);  // per rising angle
    const double count = k_last - k_first + 1.0;
    for (double step = 0.0; step < count; step += 1.0) {
        const double k = dz <= 0.0 ? k_last - step : k_first + step;
        double lo = (alpha + k * two_pi - w - move.start_angle) / move.sweep;
        double hi = (alpha + k * two_pi + w - move.start_angle) / move.sweep;
        if (lo > hi) std::swap(lo, hi);
        lo = std::max(lo, u_lo);
        hi = std::min(hi, u_hi);
        if (lo > hi) continue;
        if (take(lo, hi) && dz != 0.0) break;
        if (found && dz == 0.0) break;
    }
    if (found) z = lowest;
    return found;
}

Box box_of(const Segment& move) {
    return {std::min(move.from.x, move.to.x), std::min(move.from.y, move.to.y), std::max(move.from.x, move.to.x),
            std::max(move.from.y, move.to.y)};
}

Box box_of(const Arc& move) {
    // The disc of the larger radius holds every point of the arc.
    const double r = std::max(std::fabs(move.start_radius), std::fabs(move.end_radius));
    return {move.cx - r, move.cy - r, move.cx + r, move.cy + r};
}

}  // namespace kestrune::motion
