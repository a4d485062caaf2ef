// Option -m checked against the plain conversion and a brute-force reading of its own output.
// Without its inserted lines the -m output is the plain output without its approach lines and
// with each blanked retract written back (renumbered where the plain conversion renumbered it).
// An approach move "G00 Z" and six decimals follows a line L exactly where the next line as
// written plunges at feed straight down from a rapid in G90 over a floor that a scan of every feed
// move since the last forgetting event finds, at max(floor, plunge end) + 0.05, and saves at least
// 0.25 of feed. With -z (work_top) the same plunges also get one where no floor is found, and the
// height is the lower of that and the top of the work's, as the one rule of the converter gives
// it; whatever the rule says, every move this scan does not find proven stands at 0.25 or higher.
// Cases within 1e-6 of the 0.25 or of the 0.001 reach, and plunges whose N-word changes their
// reading when renumbered, may go either way.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approach_height.hpp"
#include "brute_floors.hpp"
#include "convert.hpp"
#include "fuzz_support.hpp"
#include "motion_reader.hpp"
#include "rule_lines.hpp"

namespace kestrune::fuzz {

// An approach move the check found in the output.
struct InsertedMove {
    std::size_t after = 0;  // the input line it follows, from 0
    std::size_t line = 0;   // its output line, from 0 (the header)
    double height = 0.0;    // as written
};

struct MotionCheck {
    const char* failure = nullptr;  // the property broken, if any
    std::string at;                 // the output line where it shows
    std::uint64_t moves = 0;
    std::vector<InsertedMove> inserted;
    // With work_top: the moves only the top of the work allows, and those of them that are so
    // near a boundary that the converter may count them or not.
    std::uint64_t work_top_moves = 0;
    std::uint64_t work_top_either = 0;
    double feed_removed = 0.0;
    double feed_seconds = 0.0;
    // Within 1e-6 of the saving threshold or of the reach, or a plunge that reads otherwise
    // renumbered than as read: a move may stand there or not.
    std::uint64_t boundary_cases = 0;
};

// The first move of a -m output that the -m -z output of the same program does not make after
// the same input line at the same height or lower; null when every one is.
inline const InsertedMove* move_not_made_as_low(const std::vector<InsertedMove>& motion,
                                                const std::vector<InsertedMove>& top) {
    std::size_t j = 0;
    for (const InsertedMove& move : motion) {
        while (j < top.size() && top[j].after < move.after) ++j;
        if (j == top.size() || top[j].after != move.after || top[j].height > move.height) return &move;
    }
    return nullptr;
}

// A feed plunge a rapid could shorten: after L, G0 in G90 at a known XY outside the modes that
// leave the programmed path, Z known; the next line, read from there, moves in G1 and G90, not a
// cycle, not deleted, forgets nothing and makes nothing unknown, keeps X and Y and lowers Z.
struct SeenPlunge {
    double x = 0.0, y = 0.0, from_z = 0.0, to_z = 0.0;
    bool rate_known = false;
    double rate = 0.0;
};

inline bool feed_plunge(const motion::MotionState& after, std::string_view next, SeenPlunge& p) {
    using motion::MotionMode;
    using motion::Distance;
    if (after.motion != MotionMode::rapid || !motion::approach_position(after, p.x, p.y) || !after.z.known)
        return false;
    motion::MotionState s = after;
    const motion::LineEffect e = motion::read_motion_line(s, next, {});
    if (e.block_delete || e.forgot || e.made_unknown) return false;
    if (s.motion != MotionMode::line || s.distance != Distance::absolute || motion::blocking(s)) return false;
    if (!s.x.known || !s.y.known || !s.z.known || s.x.value != p.x || s.y.value != p.y) return false;
    if (!(s.z.value < after.z.value)) return false;
    p.from_z = after.z.value;
    p.to_z = s.z.value;
    p.rate_known = s.feed_valid && s.feed_mode == motion::FeedMode::per_minute;
    p.rate = s.feed;
    return true;
}

// What the scan says after L for one reach.
struct ScanDecision {
    bool insert = false;
    bool near_threshold = false;
    bool on_work_top = false;
    // The heights above the floor and above the top of the work are within 1e-6 of each other.
    bool near_work_top = false;
    double saved = 0.0;
    std::string line;  // the approach line with its CR LF
};

inline ScanDecision decide(const BruteFloors& scan, const SeenPlunge& p, double within, bool work_top) {
    ScanDecision d;
    std::optional<double> floor;
    if (double f; scan.floor_at(p.x, p.y, f, within)) floor = f;
    const proof::PlungeApproach made = proof::approach_before_plunge(p.from_z, p.to_z, floor, work_top);
    if (!floor && !work_top) return d;
    d.saved = made.saved;
    d.near_threshold = std::fabs(d.saved - 0.25) < 1e-6;
    d.insert = made.insert;
    d.on_work_top = made.on_work_top;
    d.near_work_top = work_top && floor &&
                      std::fabs((std::max(*floor, p.to_z) + 0.05) - std::max(0.25, p.to_z + 0.05)) < 1e-6;
    char text[convert::fixed6_max + 16];  // a finite double has at most 309 integer digits
    std::snprintf(text, sizeof text, "G00 Z%.6f\r\n", made.height);
    d.line = text;
    return d;
}

// The height an approach line gives, read back from its text.
inline double written_height(std::string_view line) {
    const std::string_view text = without_crlf(line.substr(5));
    double height = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), height);
    return height;
}

inline bool is_approach_form(std::string_view line) {
    if (line.substr(0, 5) != "G00 Z") return false;
    line = without_crlf(line.substr(5));
    if (!line.empty() && line[0] == '-') line.remove_prefix(1);
    const std::size_t point = line.find('.');
    if (point == 0 || point == std::string_view::npos || line.size() != point + 7) return false;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (i != point && !is_digit(line[i])) return false;
    return true;
}

// A line starting with "N" as renumbering would write it, with some new number: its leading run
// of "N" and digits replaced.
inline std::string renumbered_form(std::string_view line) {
    if (line.empty() || line[0] != 'N') return std::string(line);
    std::size_t run = 0;
    while (run < line.size() && (line[run] == 'N' || is_digit(line[run]))) ++run;
    return "N1" + std::string(line.substr(run));
}

inline MotionCheck check_motion_output(std::string_view in, std::string_view plain_out, std::string_view motion_out,
                                       const convert::ConvertCounts& counts, bool work_top = false) {
    MotionCheck c;
    auto failed = [&c](const char* what, std::string_view at) {
        c.failure = what;
        c.at = std::string(at);
        return c;
    };
    const std::vector<std::string> lines = lines_as_read(in);
    const std::size_t stepped = lines.size() >= 3 ? lines.size() - 3 : 0;
    const std::vector<std::string_view> plain = output_lines(plain_out), m = output_lines(motion_out);
    if (plain.empty() || m.empty() || plain[0] != m[0]) return failed("-m wrote another header", motion_out.substr(0, 40));
    auto text_of = [&lines](std::size_t i) { return without_crlf(lines[i]); };
    // A retract the plain conversion blanked: there it is an empty line, the input line is not.
    auto blanked = [&](std::size_t i, std::size_t p) {
        return i < stepped && p < plain.size() && plain[p] == "\r\n" && !text_of(i).empty();
    };
    // Whether line is what -m must write for input line i, the plain output being at p.
    auto as_plain = [&](std::size_t i, std::size_t p, std::string_view line) {
        if (i >= lines.size() || p >= plain.size()) return false;
        if (!blanked(i, p)) return line == plain[p];
        const std::string_view text = text_of(i);
        return line.size() >= 2 && line.substr(line.size() - 2) == "\r\n" &&
               (without_crlf(line) == text || is_renumbered(text, without_crlf(line)));
    };

    BruteFloors scan;
    const motion::EvidenceSink sink = scan.sink();
    motion::MotionState state;
    std::size_t p = 1, k = 1;
    // Near a boundary the converter's floor may differ from the scan's by the width of the
    // boundary and still give the same text: its savings may differ from these by as much.
    double slack = 0.0, slack_seconds = 0.0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (k >= m.size()) return failed("-m output ends before every input line was written", lines[i]);
        if (!as_plain(i, p, m[k]))
            return failed(is_approach_form(m[k]) ? "an approach move where the conditions or the scan give none"
                                                 : "-m wrote a line otherwise than the plain conversion",
                          m[k]);
        const std::string_view written = without_crlf(m[k]);
        ++k;
        ++p;
        if (i >= stepped) continue;  // the last three lines are written as read and end nothing
        // The rules insert no approach that would not take the tool down, and none under G91: one
        // is written where the plain output shows it.
        if (needs_approach(lines[i], lines[i + 1], lines[i + 2]) && p < plain.size() && is_approach_form(plain[p])) ++p;
        motion::read_motion_line(state, written, sink);
        // The plunge as it will be written: renumbered like the plain output, or as read at the end.
        const std::string next(i + 1 < stepped && !blanked(i + 1, p) && p < plain.size() ? without_crlf(plain[p])
                                                                                          : text_of(i + 1));
        SeenPlunge plunge;
        if (!feed_plunge(state, next, plunge)) continue;
        // While L is converted the converter cannot know yet whether the plunge will be renumbered
        // or written as read among the last three lines; where the two read differently, it may
        // leave the move out.
        SeenPlunge other;
        const std::string other_form = i + 1 < stepped ? std::string(text_of(i + 1)) : renumbered_form(next);
        const bool forms_differ = !feed_plunge(state, other_form, other) || other.to_z != plunge.to_z ||
                                  other.rate_known != plunge.rate_known || other.rate != plunge.rate;
        const ScanDecision d[3] = {decide(scan, plunge, motion::reach - 1e-6, work_top),
                                   decide(scan, plunge, motion::reach, work_top),
                                   decide(scan, plunge, motion::reach + 1e-6, work_top)};
        const bool boundary = forms_differ || d[1].near_threshold || d[0].insert != d[1].insert ||
                              d[2].insert != d[1].insert || (d[0].insert && d[0].line != d[1].line) ||
                              (d[2].insert && d[2].line != d[1].line);
        const ScanDecision* made = nullptr;
        if (boundary) {
            ++c.boundary_cases;
            if (k < m.size() && is_approach_form(m[k]) && !as_plain(i + 1, p, m[k])) {
                for (const ScanDecision& e : d)
                    if (e.insert && e.line == m[k]) made = &e;
                if (made == nullptr) return failed("approach height near a boundary that no reach gives", m[k]);
            }
        } else if (d[1].insert) {
            if (k >= m.size() || !is_approach_form(m[k]) || as_plain(i + 1, p, m[k]))
                return failed("no approach move where a feed plunge follows over a proven floor", written);
            if (m[k] != d[1].line)
                return failed("approach height differs from max(floor, plunge end) + 0.05",
                              std::string(without_crlf(m[k])) + ", not " + std::string(without_crlf(d[1].line)));
            made = &d[1];
        }
        if (made == nullptr) continue;
        const double height = written_height(m[k]);
        // Below the surface's approach height only a floor the tool has cut allows a rapid.
        if (!work_top || height < 0.25) {
            double floor;
            if (!scan.floor_at(plunge.x, plunge.y, floor, motion::reach + 1e-6) || floor > height + 1e-9)
                return failed(work_top ? "an approach move below 0.25 that no floor proves"
                                       : "an approach move that no floor proves",
                              m[k]);
        }
        ++c.moves;
        c.inserted.push_back({i, k, height});
        if (made->on_work_top) ++c.work_top_moves;
        bool either = false;
        for (const ScanDecision& e : d)
            either = either || e.near_work_top || (e.insert && e.line == m[k] && e.on_work_top != made->on_work_top);
        if (either) ++c.work_top_either;
        c.feed_removed += made->saved;
        if (plunge.rate_known) c.feed_seconds += made->saved / plunge.rate * 60.0;
        if (boundary) {
            slack += 4e-6;
            if (plunge.rate_known) slack_seconds += 4e-6 / plunge.rate * 60.0;
        }
        motion::read_motion_line(state, without_crlf(m[k]), sink);
        ++k;
    }
    if (k != m.size()) return failed("-m output goes on after the input's last line", m[k]);
    if (p != plain.size()) return failed("plain output goes on after the input's last line", plain[p]);
    if (counts.approach_moves != c.moves) return failed("approach move count differs from the lines inserted", {});
    if (counts.retracts_blanked != 0) return failed("-m counted blanked retracts", {});
    if (counts.approaches_on_work_top + c.work_top_either < c.work_top_moves ||
        counts.approaches_on_work_top > c.work_top_moves + c.work_top_either)
        return failed("moves counted as assuming the top of the work differ from those seen", {});
    auto close = [](double a, double b, double within) {
        return std::fabs(a - b) <= within + 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
    };
    auto both = [](double counted, double seen) {
        char text[96];
        std::snprintf(text, sizeof text, "counted %.17g, seen %.17g", counted, seen);
        return std::string(text);
    };
    if (!close(counts.feed_removed, c.feed_removed, slack))
        return failed("feed distance removed differs from the moves", both(counts.feed_removed, c.feed_removed));
    if (!close(counts.feed_seconds, c.feed_seconds, slack_seconds))
        return failed("feed time removed differs from the moves", both(counts.feed_seconds, c.feed_seconds));
    return c;
}

}  // namespace kestrune::fuzz
