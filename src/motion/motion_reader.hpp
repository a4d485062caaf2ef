// A program read as motion, line by line: where the tool centre is, in which modes, and which feed
// moves it has made (handed to an evidence sink). Only what is certain counts: a position that
// cannot be told from the text is unknown, and a move that may not go where it is written gives no
// evidence.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "evidence.hpp"
#include "gcode_words.hpp"

namespace kestrune::motion {

struct Axis {
    double value = 0.0;
    bool known = false;
    friend bool operator==(const Axis&, const Axis&) = default;
};

enum class MotionMode : std::uint8_t { unknown, rapid, line, arc_cw, arc_ccw, cancelled, cycle, other };
enum class Distance : std::uint8_t { absolute, incremental, unknown };
enum class Centres : std::uint8_t { relative, absolute, unknown };
enum class Plane : std::uint8_t { xy, other, unknown };
enum class CycleReturn : std::uint8_t { initial, r, unknown };
enum class FeedMode : std::uint8_t { per_minute, other, unknown };

struct MotionState {
    Axis x, y, z;
    MotionMode motion = MotionMode::unknown;  // nothing is proven before a motion code is read
    Distance distance = Distance::absolute;
    Centres centres = Centres::relative;
    Plane plane = Plane::xy;
    CycleReturn cycle_return = CycleReturn::initial;
    Axis cycle_z, cycle_r, cycle_initial_z;  // the canned cycle's depth, R level and starting height
    // Modes in which the tool does not go where the words say: cutter compensation, rotation,
    // scaling, mirroring and polar coordinates.
    bool compensation = false, rotation = false, scaling = false, mirroring = false, polar = false;
    FeedMode feed_mode = FeedMode::per_minute;
    double feed = 0.0;
    bool feed_valid = false;  // the last F was a plain positive number given under G94
    // A line with a word has been read: an O program number after it starts a program that runs
    // when it is called, in its caller's modes.
    bool worded = false;
    // A jump has been read: the lines after it may be skipped or run in another order than they are
    // written, so no feed move after it is evidence.
    bool jumped = false;
    friend bool operator==(const MotionState&, const MotionState&) = default;
};

// What one line did, beyond what the state shows after it.
struct LineEffect {
    bool forgot = false;         // all evidence before it is forgotten
    bool made_unknown = false;   // it made a position unknown that its own words do not give
    bool block_delete = false;
    bool named_x = false, named_y = false, named_z = false;
};

inline bool blocking(const MotionState& s) {
    return s.compensation || s.rotation || s.scaling || s.mirroring || s.polar;
}

// Reads one line (without its line end) and moves the state on; evidence goes to the sink.
LineEffect read_motion_line(MotionState& state, std::string_view line, const EvidenceSink& sink);
// The same for a reader that only follows the program: the line's effect is not wanted.
void follow_line(MotionState& state, std::string_view line, const EvidenceSink& sink);
// Both for a line whose words have been read already.
LineEffect read_motion_words(MotionState& state, const LineWords& words, const EvidenceSink& sink);
void follow_words(MotionState& state, const LineWords& words, const EvidenceSink& sink);

// Where a word takes an axis in the distance mode in force: a plain value, or unknown.
[[gnu::always_inline]] inline Axis moved_axis(bool plain, double value, const Axis& now, Distance distance) {
    if (!plain) return {};
    switch (distance) {
        case Distance::absolute: return {value, true};
        case Distance::incremental: {
            const double sum = now.value + value;
            return now.known && std::isfinite(sum) ? Axis{sum, true} : Axis{};
        }
        case Distance::unknown: return {};
    }
    return {};
}

// The motion modes of G0 to G3.
inline constexpr MotionMode quick_motion_modes[4] = {MotionMode::rapid, MotionMode::line, MotionMode::arc_cw,
                                                     MotionMode::arc_ccw};

// For a reader that follows only Z and the modes, as the move rules ask them: a line of plain
// words with at most one G code, a motion code G0 to G3 (-1 for none), and at most one Z word,
// given as read (or null). Named X and Y become unknown rather than read, and a feed rate is not
// read. False, with the state as it was, where the line must be read word by word: in a canned
// cycle or another motion mode that the line's own code does not end. Otherwise the state is as
// read_motion_line leaves it in Z and every mode.
[[gnu::always_inline]] inline bool follow_quick_line(MotionState& s, int motion_code, bool named_x, bool named_y,
                                                     const LetterWord* z) {
    const MotionMode mode = motion_code >= 0 ? quick_motion_modes[motion_code] : s.motion;
    if (mode == MotionMode::cycle || mode == MotionMode::other) return false;
    s.worded = true;
    s.motion = mode;
    if (named_x) s.x.known = false;
    if (named_y) s.y.known = false;
    if (z != nullptr) s.z = moved_axis(z->plain, z->value, s.z, s.distance);
    return true;
}

// The tool's XY position where an approach move after the line just read may be proven: false
// when it cannot be (X or Y unknown, a blocking mode active, or the distance mode not G90, in which
// the approach line would run).
bool approach_position(const MotionState& state, double& x, double& y);

}  // namespace kestrune::motion
