#include "motion_reader.hpp"

#include <cmath>
#include <numbers>

#include "gcode_words.hpp"
#include "same_math.hpp"

namespace kestrune::motion {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
// More turns than any real helix has: beyond it the arc is not read.
constexpr double max_turns = 10000.0;

void all_unknown(MotionState& s) {
    s.x.known = false;
    s.y.known = false;
    s.z.known = false;
}

bool fully_known(const MotionState& s) { return s.x.known && s.y.known && s.z.known; }

Point3 point_of(const Axis& x, const Axis& y, const Axis& z) { return {x.value, y.value, z.value}; }

void give_segment(const EvidenceSink& sink, const Point3& from, const Point3& to) {
    if (sink.segment) sink.segment(sink.context, Segment{from, to});
}

[[gnu::always_inline]] inline MotionMode mode_of(CodeTenths code) {
    switch (code) {
        case 0: return MotionMode::rapid;
        case 10: return MotionMode::line;
        case 20: return MotionMode::arc_cw;
        case 30: return MotionMode::arc_ccw;
        case 800: return MotionMode::cancelled;
        case 730: case 740: case 760: case 810: case 820: case 830: case 840: case 850: case 860: case 870:
        case 880: case 890:
            return MotionMode::cycle;
        default: return MotionMode::other;
    }
}

// Where an axis word takes the axis in the distance mode in force.
[[gnu::always_inline]] inline Axis target(const LineWords& w, char letter, const Axis& now, Distance distance) {
    if (!w.named(letter)) return now;
    return moved_axis(w.plain_number(letter), w.value(letter), now, distance);
}

// The codes that change a mode apply_modes keeps.
constexpr std::uint64_t mode_codes = code_absolute | code_incremental | code_centres_absolute | code_centres_relative |
                                     code_plane_xy | code_plane_other | code_return_initial | code_return_r |
                                     code_inverse_time | code_per_minute | code_per_revolution;

// The mode changes of a line that runs for certain, for a line with a code that changes a mode.
void apply_mode_codes(MotionState& s, const LineWords& w) {
    if (w.has(code_absolute) && w.has(code_incremental)) s.distance = Distance::unknown;
    else if (w.has(code_absolute)) s.distance = Distance::absolute;
    else if (w.has(code_incremental)) s.distance = Distance::incremental;
    if (w.has(code_centres_absolute) && w.has(code_centres_relative)) s.centres = Centres::unknown;
    else if (w.has(code_centres_absolute)) s.centres = Centres::absolute;
    else if (w.has(code_centres_relative)) s.centres = Centres::relative;
    if (w.has(code_plane_xy) && w.has(code_plane_other)) s.plane = Plane::unknown;
    else if (w.has(code_plane_xy)) s.plane = Plane::xy;
    else if (w.has(code_plane_other)) s.plane = Plane::other;
    if (w.has(code_return_initial) && w.has(code_return_r)) s.cycle_return = CycleReturn::unknown;
    else if (w.has(code_return_initial)) s.cycle_return = CycleReturn::initial;
    else if (w.has(code_return_r)) s.cycle_return = CycleReturn::r;
    const int feed_modes = (w.has(code_inverse_time) ? 1 : 0) + (w.has(code_per_minute) ? 1 : 0) +
                           (w.has(code_per_revolution) ? 1 : 0);
    if (feed_modes > 1) s.feed_mode = FeedMode::unknown;
    else if (w.has(code_per_minute)) s.feed_mode = FeedMode::per_minute;
    else if (feed_modes == 1) s.feed_mode = FeedMode::other;
    const LetterWord& f = w['F'];
    if (f.given) {
        s.feed = f.value;
        s.feed_valid = f.plain && f.value > 0.0 && s.feed_mode == FeedMode::per_minute;
    }
}

// The mode changes of a line that runs for certain.
[[gnu::always_inline]] inline void apply_modes(MotionState& s, const LineWords& w) {
    if ((w.codes & mode_codes) != 0) return apply_mode_codes(s, w);
    // Most lines: a move, perhaps with a feed rate.
    if (w.named('F')) {
        const bool plain = w.plain_number('F');
        s.feed = plain ? w.value('F') : 0.0;
        s.feed_valid = plain && s.feed > 0.0 && s.feed_mode == FeedMode::per_minute;
    }
}

// A line that may or may not run: every mode it would change is no longer known.
void unsettle_modes(MotionState& s, const LineWords& w) {
    if (w.has(code_absolute) || w.has(code_incremental)) s.distance = Distance::unknown;
    if (w.has(code_centres_absolute) || w.has(code_centres_relative)) s.centres = Centres::unknown;
    if (w.has(code_plane_xy) || w.has(code_plane_other)) s.plane = Plane::unknown;
    if (w.has(code_return_initial) || w.has(code_return_r)) s.cycle_return = CycleReturn::unknown;
    if (w.has(code_inverse_time) || w.has(code_per_minute) || w.has(code_per_revolution))
        s.feed_mode = FeedMode::unknown;
    if (w['F'].given) s.feed_valid = false;
    if (w.motion_code >= 0) s.motion = MotionMode::unknown;
}

constexpr std::uint64_t blocking_codes = code_comp_start | code_rotation_start | code_scaling_start |
                                         code_mirror_start | code_polar_start | code_comp_end | code_rotation_end |
                                         code_scaling_end | code_mirror_end | code_polar_end;

// Starts the modes in which the tool leaves the programmed path; a line that may not run starts
// them too, since they may have started.
void start_blocking(MotionState& s, const LineWords& w) {
    if (w.has(code_comp_start)) s.compensation = true;
    if (w.has(code_rotation_start)) s.rotation = true;
    if (w.has(code_scaling_start)) s.scaling = true;
    if (w.has(code_mirror_start)) s.mirroring = true;
    if (w.has(code_polar_start)) s.polar = true;
}

// Ends them: where they end, the real position and the programmed one part.
bool end_blocking(MotionState& s, const LineWords& w) {
    bool parted = false;
    if (w.has(code_comp_end) && s.compensation) {
        s.compensation = false;
        s.x.known = s.y.known = false;
        parted = true;
    }
    if (w.has(code_rotation_end) && s.rotation) {
        s.rotation = false;
        s.x.known = s.y.known = false;
        parted = true;
    }
    if (w.has(code_scaling_end) && s.scaling) {
        s.scaling = false;
        all_unknown(s);
        parted = true;
    }
    if (w.has(code_polar_end) && s.polar) {
        s.polar = false;
        s.x.known = s.y.known = false;
        parted = true;
    }
    if (w.has(code_mirror_end) && s.mirroring) {
        s.mirroring = false;
        all_unknown(s);
        parted = true;
    }
    return parted;
}

// The words of an arc name its centre or its radius (not both), as plain numbers, and a whole
// number of turns.
bool arc_words_valid(const MotionState& s, const LineWords& w) {
    const LetterWord &i = w['I'], &j = w['J'], &r = w['R'], &p = w['P'];
    const bool by_centre = i.given || j.given;
    if (by_centre == r.given) return false;
    if (by_centre) {
        if ((i.given && !i.plain) || (j.given && !j.plain)) return false;
        if (s.centres == Centres::unknown) return false;
        if (s.centres == Centres::absolute && !(i.given && j.given)) return false;
    } else if (!r.plain) {
        return false;
    }
    return !p.given || (p.plain && p.value >= 1.0 && p.value <= max_turns && p.value == std::floor(p.value));
}

// An arc in the XY plane from the state's position to (x, y, z), for words arc_words_valid has
// passed; false when they give no arc for certain (an impossible radius, a point for a circle).
bool arc_of(const MotionState& s, const LineWords& w, bool clockwise, const Axis& x, const Axis& y, const Axis& z,
            Arc& arc) {
    const double sx = s.x.value, sy = s.y.value;
    const double ex = x.value, ey = y.value;
    const LetterWord &i = w['I'], &j = w['J'], &r = w['R'];
    double cx, cy;
    bool full = false;
    if (i.given || j.given) {
        if (s.centres == Centres::relative) {
            cx = sx + (i.given ? i.value : 0.0);
            cy = sy + (j.given ? j.value : 0.0);
        } else {
            cx = i.value;
            cy = j.value;
        }
        full = sx == ex && sy == ey;
    } else {
        const double dx = ex - sx, dy = ey - sy;
        const double chord = same_hypot(dx, dy);
        const double radius = std::fabs(r.value);
        if (chord == 0.0 || radius == 0.0 || radius < chord / 2.0) return false;
        const double h = std::sqrt(std::max(0.0, radius * radius - chord * chord / 4.0));
        // The centre lies left of the chord for a counter-clockwise arc of at most half a turn, and
        // on the other side for the larger arc that a negative R asks for.
        double side = clockwise ? -1.0 : 1.0;
        if (r.value < 0.0) side = -side;
        cx = sx + dx / 2.0 - side * h * dy / chord;
        cy = sy + dy / 2.0 + side * h * dx / chord;
    }
    const double rs = same_hypot(sx - cx, sy - cy);
    const double re = same_hypot(ex - cx, ey - cy);
    if (rs == 0.0 || re == 0.0) return false;
    const double a0 = same_atan2(sy - cy, sx - cx);
    const double a1 = same_atan2(ey - cy, ex - cx);
    double sweep;
    if (full) {
        sweep = two_pi;
    } else {
        sweep = clockwise ? a0 - a1 : a1 - a0;
        while (sweep <= 0.0) sweep += two_pi;
        while (sweep > two_pi) sweep -= two_pi;
    }
    const LetterWord& p = w['P'];
    if (p.given) sweep += (p.value - 1.0) * two_pi;
    arc = {cx, cy, a0, clockwise ? -sweep : sweep, rs, re, s.z.value, z.value};
    return true;
}

// A canned cycle in G90: one hole at each cycle position, at the cycle's depth.
void cycle_move(MotionState& s, const LineWords& w, bool own_line, const EvidenceSink& sink, LineEffect& e) {
    if (s.distance != Distance::absolute) {
        all_unknown(s);
        e.made_unknown = true;
        return;
    }
    const LetterWord &xw = w['X'], &yw = w['Y'], &zw = w['Z'], &rw = w['R'];
    if (zw.given) s.cycle_z = zw.plain ? Axis{zw.value, true} : Axis{};
    if (rw.given) s.cycle_r = rw.plain ? Axis{rw.value, true} : Axis{};
    const bool position = xw.given || yw.given || (own_line && zw.given);
    if (!position) return;  // a Z alone sets the next holes' depth
    s.x = target(w, 'X', s.x, s.distance);
    s.y = target(w, 'Y', s.y, s.distance);
    if (s.x.known && s.y.known && s.cycle_z.known && !blocking(s) && !s.jumped) {
        const Point3 hole{s.x.value, s.y.value, s.cycle_z.value};
        give_segment(sink, hole, hole);
    }
    switch (s.cycle_return) {
        case CycleReturn::initial: s.z = s.cycle_initial_z; break;
        case CycleReturn::r: s.z = s.cycle_r; break;
        case CycleReturn::unknown: s.z = {}; break;
    }
}

// A move to the line's end point in the motion mode in force.
// Inlined where the line is read: every line that moves comes here.
[[gnu::always_inline]] inline void move(MotionState& s, const LineWords& w, bool own_cycle_line, const EvidenceSink& sink, LineEffect& e) {
    if (s.motion == MotionMode::cycle) return cycle_move(s, w, own_cycle_line, sink, e);
    const bool arc = s.motion == MotionMode::arc_cw || s.motion == MotionMode::arc_ccw;
    const bool named_x = w.named('X'), named_y = w.named('Y'), named_z = w.named('Z');
    if (!named_x && !named_y && !named_z && !(arc && (w.named('I') || w.named('J')))) return;
    const Axis x = target(w, 'X', s.x, s.distance), y = target(w, 'Y', s.y, s.distance),
               z = target(w, 'Z', s.z, s.distance);
    if ((named_x && !x.known) || (named_y && !y.known) || (named_z && !z.known)) e.made_unknown = true;
    const bool start_known = fully_known(s);
    const bool end_known = x.known && y.known && z.known;
    // An arc counts only in the XY plane and only when its words name one arc.
    const bool feed = s.motion == MotionMode::line || (arc && s.plane == Plane::xy && arc_words_valid(s, w));
    if (feed && !blocking(s) && end_known && !s.jumped) {
        const Point3 end = point_of(x, y, z);
        if (!start_known) {
            give_segment(sink, end, end);  // where it started is not known; where it ended is
        } else if (s.motion == MotionMode::line) {
            give_segment(sink, point_of(s.x, s.y, s.z), end);
        } else {
            Arc a;
            if (arc_of(s, w, s.motion == MotionMode::arc_cw, x, y, z, a) && sink.arc) sink.arc(sink.context, a);
        }
    }
    s.x = x;
    s.y = y;
    s.z = z;
    if (s.motion == MotionMode::other) {
        // Probing, threading and splines: where the tool stops is not read here.
        if (named_x) s.x.known = false;
        if (named_y) s.y.known = false;
        if (named_z) s.z.known = false;
        e.made_unknown = true;
    }
}

// The motion mode of the line's motion code, if any; true when the code starts a canned cycle
// (or goes on with one), whose holes the line itself then places.
[[gnu::always_inline]] inline bool take_motion_code(MotionState& s, const LineWords& w) {
    if (w.motion_code < 0) return false;
    const MotionMode mode = mode_of(w.motion_code);
    const bool cycle = mode == MotionMode::cycle;
    if (cycle && s.motion != MotionMode::cycle) {
        s.cycle_initial_z = s.z;
        s.cycle_z = {};
        s.cycle_r = {};
    }
    s.motion = mode;
    return cycle;
}

// A line that may or may not run: it proves nothing, and whatever it would change is unknown.
void read_deleted_line(MotionState& s, const LineWords& w) {
    start_blocking(s, w);
    unsettle_modes(s, w);
    if (w.has(code_axes_unknown) || w.has(code_leaves_unknown)) all_unknown(s);
    if (w.has(code_z_unknown)) s.z.known = false;
    if (w['X'].given) s.x.known = false;
    if (w['Y'].given) s.y.known = false;
    if (w['Z'].given) s.z.known = false;
    // In a canned cycle a Z or an R sets the depth of the next holes or the level they return to.
    if (w['Z'].given) s.cycle_z.known = false;
    if (w['R'].given) s.cycle_r.known = false;
}

// The lines that run next may run in the modes of a caller, or of whatever ran before a jump.
void modes_unknown(MotionState& s) {
    s.motion = MotionMode::unknown;
    s.distance = Distance::unknown;
    s.centres = Centres::unknown;
    s.plane = Plane::unknown;
    s.cycle_return = CycleReturn::unknown;
}

// A call, a return or the end of a program: the codes after whose line the modes are unknown.
constexpr std::uint64_t unsettling_codes = code_call | code_return | code_program_end;

}  // namespace

// The effect is filled in place. Inlined into each caller: where the program is only followed, the
// effect is not asked for and its stores fall away.
namespace {

[[gnu::always_inline]] inline void read_line(MotionState& s, const LineWords& w, const EvidenceSink& sink, LineEffect& e) {
    if (w.moves_only) {
        // Most lines: none of the flags or codes below is there to look at, so the line goes
        // straight to its modes and its move, as it would past all the checks for them.
        s.worded = true;
        apply_modes(s, w);
        const bool own_cycle_line = take_motion_code(s, w);
        move(s, w, own_cycle_line, sink, e);
        return;
    }
    if (w.percent || w.program_number) {
        // A program starts or ends here. One written after another (a subprogram after its main
        // program, or before it) runs when it is called, not where it stands: nothing cut around
        // it proves anything inside it, and it runs in its caller's modes.
        if (sink.forget) sink.forget(sink.context);
        e.forgot = true;
        if (w.program_number && s.worded) modes_unknown(s);
    }
    if (w.empty) return;
    s.worded = true;
    if (w.controller) {
        // A command to the controller (homing, a setting): where the tool is afterwards is not read.
        all_unknown(s);
        e.made_unknown = true;
        return;
    }
    if (w.jump) {
        // The lines after a jump may not run where they stand (a subroutine body, a loop, a branch
        // skipped): nothing they cut is evidence, and what was cut before is not carried past it.
        if (sink.forget) sink.forget(sink.context);
        all_unknown(s);
        modes_unknown(s);
        s.jumped = true;
        e.forgot = e.made_unknown = true;
        return;
    }
    if (w.bad_code) {
        // A G or M code given by a variable could be any of them: a tool change, a new coordinate
        // system, a call, any mode, or the start of one in which the tool leaves the programmed path.
        if (sink.forget) sink.forget(sink.context);
        all_unknown(s);
        start_blocking(s, w);
        unsettle_modes(s, w);
        modes_unknown(s);
        s.feed_mode = FeedMode::unknown;
        s.feed_valid = false;
        e.forgot = e.made_unknown = true;
        return;
    }
    if (w.has(code_forgets)) {
        if (sink.forget) sink.forget(sink.context);
        e.forgot = true;
    }
    if (w.block_delete) {
        read_deleted_line(s, w);
        e.made_unknown = true;
        return;
    }
    // Most lines hold none of the codes that start or end a blocking mode or change what is known.
    const std::uint64_t codes = w.codes;
    if (codes & blocking_codes) {
        if (end_blocking(s, w)) e.made_unknown = true;
        start_blocking(s, w);
    }
    apply_modes(s, w);
    const bool own_cycle_line = take_motion_code(s, w);
    if (codes & (code_axes_unknown | code_z_unknown | code_leaves_unknown | code_axes_as_data)) {
        if (codes & code_axes_unknown) {
            all_unknown(s);
            e.made_unknown = true;
        }
        if (codes & code_z_unknown) {
            s.z.known = false;
            e.made_unknown = true;
        }
        if (codes & code_leaves_unknown) {
            all_unknown(s);
            if (codes & unsettling_codes) modes_unknown(s);
            e.made_unknown = true;
            return;
        }
        if (codes & code_axes_as_data) return;
    }
    if (codes & code_z_unknown) {
        // With a new tool length the Z the line names is not where the tool tip goes: its move
        // proves nothing, and Z is unknown after it.
        move(s, w, own_cycle_line, EvidenceSink{}, e);
        s.z.known = false;
        e.made_unknown = true;
    } else {
        move(s, w, own_cycle_line, sink, e);
    }
    if (codes & unsettling_codes) modes_unknown(s);
}

}  // namespace

LineEffect read_motion_line(MotionState& state, std::string_view line, const EvidenceSink& sink) {
    return read_motion_words(state, read_words(line), sink);
}

LineEffect read_motion_words(MotionState& state, const LineWords& words, const EvidenceSink& sink) {
    LineEffect e;
    read_line(state, words, sink, e);
    // What the words name, for a line with words: set here, where it is asked for, rather than
    // where the program is only followed.
    if (!words.empty) {
        e.block_delete = words.block_delete;
        e.named_x = words.named('X');
        e.named_y = words.named('Y');
        e.named_z = words.named('Z');
    }
    return e;
}

void follow_line(MotionState& state, std::string_view line, const EvidenceSink& sink) {
    follow_words(state, read_words(line), sink);
}

void follow_words(MotionState& state, const LineWords& words, const EvidenceSink& sink) {
    LineEffect unused;
    read_line(state, words, sink, unused);
}

bool approach_position(const MotionState& s, double& x, double& y) {
    if (!s.x.known || !s.y.known || blocking(s) || s.distance != Distance::absolute) return false;
    x = s.x.value;
    y = s.y.value;
    return true;
}

}  // namespace kestrune::motion
