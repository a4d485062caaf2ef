// The height of the approach move that -m puts before a feed plunge, and whether it is worth a
// line: the one rule every way of converting, and the checks of it, take it from.
#pragma once

#include <optional>

namespace kestrune::proof {

// Shortening a plunge by a rapid is worth a line only when it saves this much feed.
inline constexpr double least_saving = 0.25;
inline constexpr double saving_noise = 1e-9;

struct PlungeApproach {
    bool insert = false;  // it saves at least least_saving of feed
    double height = 0.0;  // where the rapid ends
    double saved = 0.0;   // the feed distance it replaces
    // Only the top of the work at Z0 allows it: nothing is cut below it, or the surface is lower
    // than the floor cut there.
    bool on_work_top = false;
};

// The approach before a feed plunge from from_z down to to_z, over the floor cut at its place if
// one is proven there. It rapids to 0.05 above the floor, or above the plunge's end when that is
// higher. With work_top, the top of the work is at Z0: the rapid may also end 0.05 above the
// plunge's end or 0.25 above Z0, whichever is higher, where that is lower, or where no floor is
// proven. Nothing is inserted where neither gives a height.
PlungeApproach approach_before_plunge(double from_z, double to_z, std::optional<double> floor, bool work_top);

}  // namespace kestrune::proof
