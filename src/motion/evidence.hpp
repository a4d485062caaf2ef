// What the tool centre has touched during a feed move, and the lowest height a move reaches near a
// point of the XY plane. Rapid moves never count: only a feed move is known to have cut.
#pragma once

#include <algorithm>

namespace kestrune::motion {

// How close a move must pass to a point of the XY plane to have cleared it: the program's unit
// (millimetre or inch) times 0.001, with room for the noise of decimal fractions in doubles.
inline constexpr double reach = 0.001 + 1e-9;

// Heights within this of each other are the same height: the noise of decimal fractions, as in
// "floor <= h" of a height written with six decimals.
inline constexpr double height_noise = 1e-9;

// Beyond this distance from the origin a double no longer resolves the reach with room to spare
// (its rounding nears a millionth of the reach), so a move or a point out there proves nothing.
inline constexpr double largest_coordinate = 1e6;

struct Point3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

// A straight feed move, Z linear along it; a single point when both ends are equal.
struct Segment {
    Point3 from, to;
};

// An arc in the XY plane, possibly helical (Z linear in the swept angle) and with a radius that
// changes linearly in the angle from start to end.
struct Arc {
    double cx = 0.0, cy = 0.0;
    double start_angle = 0.0;  // radians
    double sweep = 0.0;        // signed radians: positive counter-clockwise seen from +Z
    double start_radius = 0.0, end_radius = 0.0;
    double start_z = 0.0, end_z = 0.0;
};

struct Box {
    double min_x, min_y, max_x, max_y;
};

// The lowest height of the move among its points within `within` of (x, y); false when no point
// of the move comes that close, or when the move or the point lies beyond largest_coordinate.
bool lowest_near(const Segment& move, double x, double y, double within, double& z);
// False where the point lies more than twice `within` outside the move's box, so that lowest_near
// would find nothing: most points asked about do. Twice leaves any rounding of lowest_near's
// measure far inside the margin.
inline bool may_come_near(const Segment& move, double x, double y, double within) {
    const double margin = 2 * within;
    return !(x < std::min(move.from.x, move.to.x) - margin || x > std::max(move.from.x, move.to.x) + margin ||
             y < std::min(move.from.y, move.to.y) - margin || y > std::max(move.from.y, move.to.y) + margin);
}
bool lowest_near(const Arc& move, double x, double y, double within, double& z);

// The XY extent of a move.
Box box_of(const Segment& move);
Box box_of(const Arc& move);

// Where the move's evidence goes: a caller's context and its functions, any of which may be null.
struct EvidenceSink {
    void* context = nullptr;
    void (*segment)(void* context, const Segment& move) = nullptr;
    void (*arc)(void* context, const Arc& move) = nullptr;
    void (*forget)(void* context) = nullptr;  // the tool, its length, the unit or the part changed
};

}  // namespace kestrune::motion
