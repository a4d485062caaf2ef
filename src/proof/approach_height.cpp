#include "approach_height.hpp"

#include <algorithm>

#include "move_rules.hpp"

namespace kestrune::proof {

using convert::clearance;
using convert::surface_approach_height;

PlungeApproach approach_before_plunge(double from_z, double to_z, std::optional<double> floor, bool work_top) {
    PlungeApproach approach;
    if (!floor && !work_top) return approach;
    // Above the surface nothing stands, so the rapid may end just above it, or just above the
    // plunge's end where that lies higher still.
    const double above_top = std::max(surface_approach_height, to_z + clearance);
    if (floor) {
        approach.height = std::max(*floor, to_z) + clearance;
        approach.on_work_top = work_top && above_top < approach.height;
    } else {
        approach.on_work_top = true;
    }
    if (approach.on_work_top) approach.height = above_top;
    approach.saved = from_z - approach.height;
    approach.insert = approach.saved >= least_saving - saving_noise;
    return approach;
}

}  // namespace kestrune::proof
