// The two reads of the output: the first learns the drawing's extent and the positions to prove,
// the second proves each inserted move as the conversion's proof would, and draws.
#include "report_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "gcode_words.hpp"

namespace kestrune::report {

namespace {

using convert::ChangeKind;
using motion::MotionMode;

// Floor and height agree within the noise of decimal fractions in doubles.
constexpr double height_noise = 1e-9;
// Segments drawn for an arc: this many per degree of its sweep, never more than max_arc_steps and
// never many more than its length in pixels.
constexpr double arc_steps_per_degree = 2.0;
constexpr double max_arc_steps = 2048.0;
// Byte budgets of the paths before their rasters go coarse: the page stays under 8 MB.
constexpr std::size_t plan_budget = 800'000;
constexpr std::size_t profile_budget = 250'000;
constexpr std::size_t profile_inserted_budget = 100'000;

template <class F>
void cut_lines(LineCutter& cutter, std::string_view block, F&& line) {
    while (!block.empty()) {
        const void* lf = std::memchr(block.data(), '\n', block.size());
        if (lf == nullptr) {
            cutter.carry.append(block);
            return;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - block.data());
        std::string_view text = block.substr(0, end);
        block.remove_prefix(end + 1);
        if (!cutter.carry.empty()) {
            cutter.carry.append(text);
            text = cutter.carry;
        }
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.find('\r') != std::string_view::npos) {
            cutter.clean.assign(text);
            std::erase(cutter.clean, '\r');
            text = cutter.clean;
        }
        line(text);
        cutter.carry.clear();
    }
}

template <class F>
void end_lines(LineCutter& cutter, F&& line) {
    if (cutter.carry.empty()) return;
    std::erase(cutter.carry, '\r');
    line(std::string_view(cutter.carry));
    cutter.carry.clear();
}

void next_insert(ReportBuilder& r) {
    std::uint64_t line = 0;
    if (!convert::next_inserted(r.changes, r.inserted_cursor, line, r.next_kind)) line = 0;
    r.next_inserted = line;
}

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= motion::largest_coordinate; }

void note_z(ReportModel& m, const motion::Axis& z) {
    if (!z.known || !usable(z.value)) return;
    m.z_min = std::min(m.z_min, z.value);
    m.z_max = std::max(m.z_max, z.value);
}

// The circle an arc's words name, for the drawing's extent: the whole circle, since the part the
// arc sweeps is not worth working out for an extent.
void note_arc_circle(Extent& extent, const motion::MotionState& before, const motion::MotionState& after,
                     const motion::LineWords& w) {
    if (after.motion != MotionMode::arc_cw && after.motion != MotionMode::arc_ccw) return;
    if (after.plane != motion::Plane::xy || !before.x.known || !before.y.known || !after.x.known || !after.y.known)
        return;
    const double sx = before.x.value, sy = before.y.value, ex = after.x.value, ey = after.y.value;
    auto circle = [&](double cx, double cy, double radius) {
        if (!usable(cx) || !usable(cy) || !usable(radius)) return;
        extent.add(cx - radius, cy - radius);
        extent.add(cx + radius, cy + radius);
    };
    const motion::LetterWord i = w['I'], j = w['J'], rw = w['R'];
    if (i.given || j.given) {
        double cx = i.value, cy = j.value;
        if (after.centres == motion::Centres::relative) {
            cx += sx;
            cy += sy;
        }
        circle(cx, cy, std::max(std::hypot(sx - cx, sy - cy), std::hypot(ex - cx, ey - cy)));
    } else if (rw.given && rw.plain) {
        const double dx = ex - sx, dy = ey - sy, chord = std::hypot(dx, dy), radius = std::fabs(rw.value);
        if (chord == 0.0 || radius < chord / 2.0) return;
        const double h = std::sqrt(std::max(0.0, radius * radius - chord * chord / 4.0));
        circle(sx + dx / 2.0 - h * dy / chord, sy + dy / 2.0 + h * dx / chord, radius);
        circle(sx + dx / 2.0 + h * dy / chord, sy + dy / 2.0 - h * dx / chord, radius);
    }
}

void first_line(ReportBuilder& r, std::string_view text) {
    ++r.line;
    motion::ApproachPlan& plan = r.plan.plan;
    if (r.line == r.next_inserted) {
        // The query comes right after the line before, where the conversion's proof asks it.
        motion::plan_query(plan);
        // A span of a large program may ask about the same few positions millions of times: keep
        // them distinct as they come, so that memory grows with the positions, not the moves.
        std::vector<motion::QueryPoint>& points = plan.span.points;
        if (points.size() < r.distinct_points) r.distinct_points = 0;  // a new span
        if (points.size() >= r.distinct_points * 2 + 1024) {
            motion::make_distinct(points);
            r.distinct_points = points.size();
        }
        motion::plan_inserted_line(plan, text);
        note_z(r.model, plan.state.z);
        next_insert(r);
        return;
    }
    const motion::LineWords words = motion::read_words(text);
    const motion::Axis bx = plan.state.x, by = plan.state.y;
    motion::plan_line_words(plan, words);
    const motion::MotionState& s = plan.state;
    if (s.x.known && s.y.known && usable(s.x.value) && usable(s.y.value)) r.model.extent.add(s.x.value, s.y.value);
    note_z(r.model, s.z);
    if (words.named('I') || words.named('J') || words.named('R')) {
        motion::MotionState before = s;
        before.x = bx;
        before.y = by;
        note_arc_circle(r.model.extent, before, s, words);
    }
}

ViewScale plan_scale(const Extent& e) {
    ViewScale v;
    v.height = plan_height;
    const double room_x = plan_width - 2.0 * view_margin, room_y = plan_height - 2.0 * view_margin;
    double cx = 0.0, cy = 0.0, scale = 1.0;
    if (e.any) {
        const double dx = e.max_x - e.min_x, dy = e.max_y - e.min_y;
        cx = e.min_x + dx / 2.0;
        cy = e.min_y + dy / 2.0;
        if (dx > 0.0 || dy > 0.0) scale = std::min(dx > 0.0 ? room_x / dx : HUGE_VAL, dy > 0.0 ? room_y / dy : HUGE_VAL);
        if (!std::isfinite(scale) || scale <= 0.0) scale = 1.0;
    }
    v.scale = scale;
    v.origin_x = cx - plan_width / (2.0 * scale);
    v.origin_y = cy - plan_height / (2.0 * scale);
    return v;
}

// The Z profile: output lines to the right, Z up.
double profile_x(const ReportBuilder& r, std::uint64_t line) {
    return view_margin + static_cast<double>(line - 1) * r.drawing.profile_line_step;
}
double profile_y(const ReportBuilder& r, double z) {
    return profile_height - view_margin - (z - r.model.z_min) * r.drawing.profile_z_scale;
}

bool is_feed(MotionMode mode) {
    return mode == MotionMode::line || mode == MotionMode::arc_cw || mode == MotionMode::arc_ccw;
}

// The feed evidence of the line being drawn, in the plan view.
struct DrawSink {
    ReportBuilder* report;
    bool drawn = false;
};

void draw_segment(void* context, const motion::Segment& move) {
    auto& sink = *static_cast<DrawSink*>(context);
    if (move.from.x == move.to.x && move.from.y == move.to.y) return;
    const ViewScale& v = sink.report->drawing.plan;
    sink.report->drawing.plan_feed.add(v.px(move.from.x), v.py(move.from.y), v.px(move.to.x), v.py(move.to.y));
    sink.drawn = true;
}

void draw_arc(void* context, const motion::Arc& move) {
    auto& sink = *static_cast<DrawSink*>(context);
    const ViewScale& v = sink.report->drawing.plan;
    const double radius = std::max(std::fabs(move.start_radius), std::fabs(move.end_radius));
    const double length_px = std::fabs(move.sweep) * radius * v.scale;
    const double degrees = std::fabs(move.sweep) * 180.0 / std::numbers::pi;
    const double steps = std::clamp(std::min(std::ceil(degrees * arc_steps_per_degree), std::ceil(length_px) + 4.0),
                                    1.0, max_arc_steps);
    const int n = static_cast<int>(steps);
    auto point = [&](int k, double& x, double& y) {
        const double t = static_cast<double>(k) / n;
        const double a = move.start_angle + move.sweep * t;
        const double rr = move.start_radius + (move.end_radius - move.start_radius) * t;
        x = v.px(move.cx + rr * std::cos(a));
        y = v.py(move.cy + rr * std::sin(a));
    };
    double x0, y0;
    point(0, x0, y0);
    for (int k = 1; k <= n; ++k) {
        double x1, y1;
        point(k, x1, y1);
        sink.report->drawing.plan_feed.add(x0, y0, x1, y1);
        x0 = x1;
        y0 = y1;
    }
    sink.drawn = true;
}

// The line's move in the Z profile. An inserted move is drawn in its status's layer; the feed
// after it is drawn from where the inserted move started, so that the rapid lies over the feed it
// took the place of.
void draw_profile(ReportBuilder& r, const motion::MotionState& before, bool inserted, MoveStatus status) {
    const motion::MotionState& s = r.draw_state;
    if (!s.z.known || !usable(s.z.value)) {
        r.profile_pen = r.feed_origin = false;
        return;
    }
    const bool moved = !before.z.known || before.z.value != s.z.value || before.x.known != s.x.known ||
                       before.y.known != s.y.known || before.x.value != s.x.value || before.y.value != s.y.value;
    if (!moved && !inserted) return;
    const double x = profile_x(r, r.line), y = profile_y(r, s.z.value);
    if (!r.profile_pen && before.z.known && usable(before.z.value)) {
        r.profile_pen = true;
        r.profile_x = profile_x(r, r.line > 1 ? r.line - 1 : 1);
        r.profile_z = profile_y(r, before.z.value);
    }
    if (r.profile_pen) {
        Drawing& d = r.drawing;
        if (inserted) {
            d.profile_inserted[static_cast<std::size_t>(status)].add(r.profile_x, r.profile_z, x, y);
            r.feed_origin = true;
            r.feed_origin_x = r.profile_x;
            r.feed_origin_z = r.profile_z;
        } else if (is_feed(s.motion) || s.motion == MotionMode::cycle) {
            if (r.feed_origin) d.profile_feed.add(r.feed_origin_x, r.feed_origin_z, x, y);
            else d.profile_feed.add(r.profile_x, r.profile_z, x, y);
            r.feed_origin = false;
        } else {
            d.profile_rapid.add(r.profile_x, r.profile_z, x, y);
            r.feed_origin = false;
        }
    }
    r.profile_pen = true;
    r.profile_x = x;
    r.profile_z = y;
}

// Reads the line as the drawing follows it, and draws its move in the plan view and the profile.
void draw_line(ReportBuilder& r, const motion::LineWords& words, bool inserted, MoveStatus status) {
    const motion::MotionState before = r.draw_state;
    DrawSink sink{&r};
    motion::follow_words(r.draw_state, words, motion::EvidenceSink{&sink, &draw_segment, &draw_arc, nullptr});
    const motion::MotionState& s = r.draw_state;
    if (!sink.drawn && before.x.known && before.y.known && s.x.known && s.y.known &&
        (before.x.value != s.x.value || before.y.value != s.y.value)) {
        const ViewScale& v = r.drawing.plan;
        PathLayer& layer = is_feed(s.motion) ? r.drawing.plan_feed : r.drawing.plan_rapid;
        layer.add(v.px(before.x.value), v.py(before.y.value), v.px(s.x.value), v.py(s.y.value));
    }
    draw_profile(r, before, inserted, status);
}

MoveStatus status_of(ChangeKind kind, const MoveFact& fact) {
    if (kind == ChangeKind::approach_raised) return MoveStatus::raised;
    if (kind == ChangeKind::approach_on_work_top) return MoveStatus::surface;
    if (fact.floor_known && fact.floor <= fact.height + height_noise) return MoveStatus::proven;
    if (fact.height >= surface_height - height_noise) return MoveStatus::surface;
    return MoveStatus::unproven;
}

// An inserted move, right before its line is read: where it is and what proves it.
MoveFact inserted_fact(const ReportBuilder& r, const motion::LineWords& words, ChangeKind kind) {
    MoveFact fact;
    fact.line = r.line;
    const motion::LetterWord z = words['Z'];
    fact.height = z.value;
    fact.placed = r.draw_state.x.known && r.draw_state.y.known;
    fact.x = r.draw_state.x.value;
    fact.y = r.draw_state.y.value;
    double x, y, floor;
    std::uint64_t floor_line = 0;
    if (motion::approach_position(r.proof.state, x, y) && motion::floor_at(r.proof, x, y, floor) &&
        r.proof.floors.floor_line_at(x, y, floor_line)) {
        fact.floor_known = true;
        fact.floor = floor;
        fact.floor_line = floor_line;
    }
    fact.status = status_of(kind, fact);
    return fact;
}

void fill_rows(ReportBuilder& r, const MoveFact* fact) {
    auto& rows = r.model.rows;
    while (r.row_at < r.row_order.size() && rows[r.row_order[r.row_at]].change.output_line < r.line) ++r.row_at;
    for (; r.row_at < r.row_order.size(); ++r.row_at) {
        TableRow& row = rows[r.row_order[r.row_at]];
        if (row.change.output_line != r.line) break;
        // Where the tool is after the line: for a rule held back, where its approach would have gone.
        row.xy_known = r.draw_state.x.known && r.draw_state.y.known;
        row.x = r.draw_state.x.value;
        row.y = r.draw_state.y.value;
        if (fact == nullptr || !convert::is_inserted(row.change.kind)) continue;
        row.status = fact->status;
        row.floor_known = fact->status == MoveStatus::proven;
        row.floor = fact->floor;
        row.floor_line = fact->floor_line;
    }
}

void second_line(ReportBuilder& r, std::string_view text) {
    ++r.line;
    const motion::LineWords words = motion::read_words(text);
    if (r.line == r.next_inserted) {
        const MoveFact fact = inserted_fact(r, words, r.next_kind);
        ++r.model.inserted;
        ++r.model.by_status[static_cast<std::size_t>(fact.status)];
        const ViewScale& v = r.drawing.plan;
        r.marks.add(fact, v.px(fact.x), v.py(fact.y));
        motion::proof_inserted_line(r.proof, text);
        draw_line(r, words, true, fact.status);
        fill_rows(r, &fact);
        next_insert(r);
        return;
    }
    r.proof.floors.set_line(r.line);
    motion::proof_line_words(r.proof, words);
    draw_line(r, words, false, MoveStatus::proven);
    fill_rows(r, nullptr);
}

void begin_read(ReportBuilder& r) {
    r.line = 0;
    r.cutter = LineCutter{};
    r.inserted_cursor = {};
    next_insert(r);
}

}  // namespace

void Extent::add(double x, double y) {
    if (!any) {
        min_x = max_x = x;
        min_y = max_y = y;
        any = true;
        return;
    }
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
}

void report_begin(ReportBuilder& report, ReportFacts facts, convert::ConversionChanges changes) {
    report.model = ReportModel{};
    report.model.facts = std::move(facts);
    report.changes = std::move(changes);
    report.crc = Crc32{};
    report.second = false;
    report.distinct_points = 0;
    motion::plan_begin(report.plan.plan);
    // The surface and the height the approaches go to are always in the profile.
    report.model.z_min = 0.0;
    report.model.z_max = surface_height;
    begin_read(report);
}

void report_first_read(ReportBuilder& report, std::string_view block) {
    report.model.output_bytes += block.size();
    report.crc.add(block);
    cut_lines(report.cutter, block, [&](std::string_view text) { first_line(report, text); });
}

void report_first_end(ReportBuilder& report) {
    end_lines(report.cutter, [&](std::string_view text) { first_line(report, text); });
    ReportModel& m = report.model;
    m.output_lines = report.line;
    m.output_crc = report.crc.value();
    motion::plan_end(report.plan.plan);

    Drawing& d = report.drawing;
    d.plan = plan_scale(m.extent);
    d.plan_feed.reset(plan_width, plan_height, plan_budget);
    d.plan_rapid.reset(plan_width, plan_height, plan_budget);
    d.profile_feed.reset(profile_width, profile_height, profile_budget);
    d.profile_rapid.reset(profile_width, profile_height, profile_budget);
    for (PathLayer& layer : d.profile_inserted) layer.reset(profile_width, profile_height, profile_inserted_budget);
    const double room_x = profile_width - 2.0 * view_margin, room_z = profile_height - 2.0 * view_margin;
    d.profile_line_step = m.output_lines > 1 ? room_x / static_cast<double>(m.output_lines - 1) : 0.0;
    d.profile_z_scale = room_z / (m.z_max - m.z_min);
    report.marks.reset(plan_width, plan_height, mark_cell_size);

    m.rows.clear();
    for (const convert::ChangedLine& change : report.changes.rows) m.rows.push_back(TableRow{change});
    m.rows_left_out = report.changes.rows_left_out;
    report.row_order.resize(m.rows.size());
    for (std::size_t i = 0; i < m.rows.size(); ++i) report.row_order[i] = i;
    std::stable_sort(report.row_order.begin(), report.row_order.end(), [&](std::size_t a, std::size_t b) {
        return m.rows[a].change.output_line < m.rows[b].change.output_line;
    });
    report.row_at = 0;

    report.proof = motion::ApproachProof{};
    report.proof.source = motion::source_of(report.plan);
    report.proof.floors.keep_lines(true);
    motion::proof_begin(report.proof);
    report.draw_state = {};
    report.profile_pen = report.feed_origin = false;
    report.second = true;
    begin_read(report);
}

void report_second_read(ReportBuilder& report, std::string_view block) {
    cut_lines(report.cutter, block, [&](std::string_view text) { second_line(report, text); });
}

void report_second_end(ReportBuilder& report) {
    end_lines(report.cutter, [&](std::string_view text) { second_line(report, text); });
    report.model.marks = report.marks.marks(marks_max);
    // What the proof kept is no longer needed; the page is written from the model and the drawing.
    report.proof = motion::ApproachProof{};
    report.plan = motion::HeldPlan{};
}

std::string report_of_output(std::string_view output, ReportFacts facts, convert::ConversionChanges changes) {
    // Held apart from the stack: its rasters and tables are large.
    auto report = std::make_unique<ReportBuilder>();
    report_begin(*report, std::move(facts), std::move(changes));
    report_first_read(*report, output);
    report_first_end(*report);
    report_second_read(*report, output);
    report_second_end(*report);
    std::string page;
    write_page(*report, page);
    return page;
}

}  // namespace kestrune::report
