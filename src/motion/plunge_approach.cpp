/*
 * Tells whether a line is a straight feed plunge by running it on a copy of the state before it
 * and comparing the two states. Plunge is written only once every test has passed.
 */
#include "plunge_approach.hpp"

namespace kestrune::motion {

bool may_plunge_after(const MotionState& after) {
    // The approach line runs in L's modes: a rapid, and in absolute distances.
    return after.motion == MotionMode::rapid && after.distance == Distance::absolute && !blocking(after) &&
           after.x.known && after.y.known && after.z.known;
}

bool plunge_after(const MotionState& after, std::string_view next, Plunge& plunge) {
    if (!may_plunge_after(after)) return false;
    return plunge_after_words(after, read_words(next), plunge);
}

bool plunge_after_words(const MotionState& after, const LineWords& next, Plunge& plunge) {
    if (!may_plunge_after(after)) return false;
    MotionState s = after;
    const LineEffect e = read_motion_words(s, next, EvidenceSink{});
    if (e.block_delete || e.forgot || e.made_unknown) return false;
    // Tested on the state after next, as its own words may change these modes.
    if (s.motion != MotionMode::line || s.distance != Distance::absolute || blocking(s)) return false;
    if (!s.x.known || !s.y.known || !s.z.known) return false;
    // Compared exactly: X or Y repeated at the same value passes.
    if (s.x.value != after.x.value || s.y.value != after.y.value) return false;
    // From Z5, G1 Z-2 passes, giving from_z 5 and to_z -2; Z5 again fails.
    if (!(s.z.value < after.z.value)) return false;
    plunge.x = after.x.value;
    plunge.y = after.y.value;
    plunge.from_z = after.z.value;
    plunge.to_z = s.z.value;
    plunge.rate_known = s.feed_valid && s.feed_mode == FeedMode::per_minute;
    plunge.rate = s.feed;
    return true;
}

}  // namespace kestrune::motion
