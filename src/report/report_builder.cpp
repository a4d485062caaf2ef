// The two reads of the output: the first learns the drawing's extent and the positions to prove,
// the second proves each inserted move as the conversion's proof would, and draws.
#include "report_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <deque>
#include <numbers>

#include "gcode_words.hpp"
#include "same_math.hpp"

namespace kestrune::report {

namespace {

using convert::ChangeKind;
using motion::MotionMode;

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

void next_insert(const convert::ConversionChanges& changes, ReadAt& at) {
    std::uint64_t line = 0;
    if (!at.chunked) {
        if (!convert::next_inserted(changes.inserted_lines, at.inserted_cursor, line, at.next_kind)) line = 0;
        at.next_inserted = line;
        return;
    }
    // A chunk read through goes: the next holds the next move, if it has come.
    while (!at.chunks.empty() && !convert::next_inserted(*at.chunks.front(), at.inserted_cursor, line, at.next_kind)) {
        at.chunks.pop_front();
        at.inserted_cursor.at = 0;
    }
    at.next_inserted = line;
}

void begin_read(const convert::ConversionChanges& changes, ReadAt& at, bool chunked = false,
                convert::InsertedChunks chunks = {}) {
    at = ReadAt{};
    at.chunked = chunked;
    at.chunks = std::move(chunks);
    next_insert(changes, at);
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
        circle(cx, cy, std::max(motion::same_hypot(sx - cx, sy - cy), motion::same_hypot(ex - cx, ey - cy)));
    } else if (rw.given && rw.plain) {
        const double dx = ex - sx, dy = ey - sy, chord = motion::same_hypot(dx, dy), radius = std::fabs(rw.value);
        if (chord == 0.0 || radius < chord / 2.0) return;
        const double h = std::sqrt(std::max(0.0, radius * radius - chord * chord / 4.0));
        circle(sx + dx / 2.0 - h * dy / chord, sy + dy / 2.0 + h * dx / chord, radius);
        circle(sx + dx / 2.0 + h * dy / chord, sy + dy / 2.0 - h * dx / chord, radius);
    }
}

// Hands the spans the plan has read to the proof.
void hand_over(ReportBuilder& r) {
    std::deque<motion::PlannedSpan>& ready = r.first.plan.ready;
    while (!ready.empty()) {
        const std::size_t weight = ready.front().points.size() + 1;
        r.spans.push(std::move(ready.front()), weight);  // dropped once the reads are given up
        ready.pop_front();
    }
}

void first_words(ReportBuilder& r, const motion::LineWords& words) {
    PlanRead& p = r.first;
    ++p.at.line;
    motion::ApproachPlan& plan = p.plan;
    if (p.at.line == p.at.next_inserted) {
        // The query comes right after the line before, where the conversion's proof asks it.
        motion::plan_query(plan);
        // A span of a large program may ask about the same few positions millions of times: keep
        // them distinct as they come, so that memory grows with the positions, not the moves.
        std::vector<motion::QueryPoint>& points = plan.span.points;
        if (points.size() < p.distinct_points) p.distinct_points = 0;  // a new span
        if (points.size() >= p.distinct_points * 2 + 1024) {
            motion::make_distinct(points);
            p.distinct_points = points.size();
        }
        motion::plan_inserted_words(plan, words);
        note_z(r.model, plan.state.z);
        next_insert(r.changes, p.at);
        return;
    }
    const motion::Axis bx = plan.state.x, by = plan.state.y;
    motion::plan_line_words(plan, words);
    if (!plan.ready.empty()) hand_over(r);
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

// A move for its layer: appended to `out` for the thread that adds it to its group's layers, or,
// without one, added to the layer here.
void put_move(GroupMoves* out, Drawing* direct, std::uint8_t layer, double ax, double ay, double bx, double by) {
    if (out != nullptr)
        (*out)[group_of(layer)].push_back({ax, ay, bx, by, layer});
    else
        direct->layer(layer).add(ax, ay, bx, by);
}

// A move of the profile, as the lines are drawn in order.
void add_move(ReportBuilder& r, std::uint8_t layer, double ax, double ay, double bx, double by) {
    put_move(r.third.moves, &r.drawing, layer, ax, ay, bx, by);
}

// The plan view's moves of the line being followed, on whichever thread follows it.
struct PlanViewSink {
    const ViewScale* view;
    Drawing* direct = nullptr;
    GroupMoves* out = nullptr;
    bool drawn = false;  // the line gave feed evidence
    void add(std::uint8_t layer, double ax, double ay, double bx, double by) {
        put_move(out, direct, layer, ax, ay, bx, by);
    }
};

void draw_segment(void* context, const motion::Segment& move) {
    auto& sink = *static_cast<PlanViewSink*>(context);
    if (move.from.x == move.to.x && move.from.y == move.to.y) return;
    const ViewScale& v = *sink.view;
    sink.add(layer_plan_feed, v.px(move.from.x), v.py(move.from.y), v.px(move.to.x), v.py(move.to.y));
    sink.drawn = true;
}

void draw_arc(void* context, const motion::Arc& move) {
    auto& sink = *static_cast<PlanViewSink*>(context);
    const ViewScale& v = *sink.view;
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
        x = v.px(move.cx + rr * motion::same_cos(a));
        y = v.py(move.cy + rr * motion::same_sin(a));
    };
    double x0, y0;
    point(0, x0, y0);
    for (int k = 1; k <= n; ++k) {
        double x1, y1;
        point(k, x1, y1);
        sink.add(layer_plan_feed, x0, y0, x1, y1);
        x0 = x1;
        y0 = y1;
    }
    sink.drawn = true;
}

// Follows the line as motion from `state`, draws its move in the plan view, and gives where it
// leaves the tool for the rest of its drawing. Reads nothing but the scale of the plan view, so
// that pieces of the drawing's read are followed on several threads at once.
LineMotion follow_drawn(motion::MotionState& state, const motion::LineWords& words, PlanViewSink& sink) {
    const motion::Axis bx = state.x, by = state.y;
    sink.drawn = false;
    motion::follow_words(state, words, motion::EvidenceSink{&sink, &draw_segment, &draw_arc, nullptr});
    const motion::MotionState& s = state;
    if (!sink.drawn && bx.known && by.known && s.x.known && s.y.known &&
        (bx.value != s.x.value || by.value != s.y.value)) {
        const ViewScale& v = *sink.view;
        sink.add(is_feed(s.motion) ? layer_plan_feed : layer_plan_rapid, v.px(bx.value), v.py(by.value),
                 v.px(s.x.value), v.py(s.y.value));
    }
    return {s.x.value, s.y.value, s.z.value, words['Z'].value, s.x.known, s.y.known, s.z.known, s.motion};
}

// The line's move in the Z profile. An inserted move is drawn in its status's layer; the feed
// after it is drawn from where the inserted move started, so that the rapid lies over the feed it
// took the place of.
void draw_profile(ReportBuilder& r, const LineMotion& before, const LineMotion& s, bool inserted, MoveStatus status) {
    DrawRead& t = r.third;
    if (!s.z_known || !usable(s.z)) {
        t.profile_pen = t.feed_origin = false;
        return;
    }
    const bool moved = !before.z_known || before.z != s.z || before.x_known != s.x_known ||
                       before.y_known != s.y_known || before.x != s.x || before.y != s.y;
    if (!moved && !inserted) return;
    const double x = profile_x(r, t.at.line), y = profile_y(r, s.z);
    if (!t.profile_pen && before.z_known && usable(before.z)) {
        t.profile_pen = true;
        t.profile_x = profile_x(r, t.at.line > 1 ? t.at.line - 1 : 1);
        t.profile_z = profile_y(r, before.z);
    }
    if (t.profile_pen) {
        if (inserted) {
            add_move(r, static_cast<std::uint8_t>(layer_profile_inserted + static_cast<int>(status)), t.profile_x,
                     t.profile_z, x, y);
            t.feed_origin = true;
            t.feed_origin_x = t.profile_x;
            t.feed_origin_z = t.profile_z;
        } else if (is_feed(s.motion) || s.motion == MotionMode::cycle) {
            if (t.feed_origin) add_move(r, layer_profile_feed, t.feed_origin_x, t.feed_origin_z, x, y);
            else add_move(r, layer_profile_feed, t.profile_x, t.profile_z, x, y);
            t.feed_origin = false;
        } else {
            add_move(r, layer_profile_rapid, t.profile_x, t.profile_z, x, y);
            t.feed_origin = false;
        }
    }
    t.profile_pen = true;
    t.profile_x = x;
    t.profile_z = y;
}

MoveStatus status_of(ChangeKind kind, const MoveFact& fact) {
    if (kind == ChangeKind::approach_raised) return MoveStatus::raised;
    if (kind == ChangeKind::approach_on_work_top) return MoveStatus::surface;
    if (fact.floor_known && fact.floor <= fact.height + motion::height_noise) return MoveStatus::proven;
    if (fact.height >= surface_height - motion::height_noise) return MoveStatus::surface;
    return MoveStatus::unproven;
}

// What proves an inserted move, right before its line is read.
ProvenMove proven_move(const ProofRead& p, const motion::LineWords& words, ChangeKind kind) {
    MoveFact fact;
    fact.height = words['Z'].value;
    double x, y, floor;
    std::uint64_t floor_line = 0;
    if (motion::approach_position(p.proof.state, x, y) && motion::floor_at(p.proof, x, y, floor) &&
        p.proof.floors.floor_line_at(x, y, floor_line)) {
        fact.floor_known = true;
        fact.floor = floor;
        fact.floor_line = floor_line;
    }
    return {status_of(kind, fact), fact.floor_known, fact.floor, fact.floor_line};
}

void proof_line(ReportBuilder& r, std::string_view text) {
    ProofRead& p = r.second;
    ++p.at.line;
    if (p.at.line == p.at.next_inserted) {
        p.records.put(p.at.line, proven_move(p, motion::read_words(text), p.at.next_kind));
        motion::proof_inserted_line(p.proof, text);
        next_insert(r.changes, p.at);
        return;
    }
    p.proof.floors.set_line(p.at.line);
    // Words are read only where the proof reads the line: not in a span passed over.
    motion::proof_line(p.proof, p.proof.lines, text);
}

// An inserted move, as its line is drawn: where it is (where the line before left the tool) and
// what proves it.
MoveFact inserted_fact(DrawRead& t, const LineMotion& before, const LineMotion& line) {
    MoveFact fact;
    fact.line = t.at.line;
    fact.height = line.z_word;
    fact.placed = before.x_known && before.y_known;
    fact.x = before.x;
    fact.y = before.y;
    const ProvenMove move = t.records->next(t.at.line);
    fact.status = move.status;
    fact.floor_known = move.floor_known;
    fact.floor = move.floor;
    fact.floor_line = move.floor_line;
    return fact;
}

void fill_rows(ReportBuilder& r, const LineMotion& after, const MoveFact* fact) {
    DrawRead& t = r.third;
    auto& rows = r.model.rows;
    while (t.row_at < t.row_order.size() && rows[t.row_order[t.row_at]].change.output_line < t.at.line) ++t.row_at;
    for (; t.row_at < t.row_order.size(); ++t.row_at) {
        TableRow& row = rows[t.row_order[t.row_at]];
        if (row.change.output_line != t.at.line) break;
        // Where the tool is after the line: for a rule held back, where its approach would have gone.
        row.xy_known = after.x_known && after.y_known;
        row.x = after.x;
        row.y = after.y;
        if (fact == nullptr || !convert::is_inserted(row.change.kind)) continue;
        row.status = fact->status;
        row.floor_known = fact->status == MoveStatus::proven;
        row.floor = fact->floor;
        row.floor_line = fact->floor_line;
    }
}

// The rest of the line's drawing, in the order of the lines: its move in the profile, its mark if it
// is an inserted move, and its rows in the table.
void draw_after(ReportBuilder& r, const LineMotion& line) {
    DrawRead& t = r.third;
    ++t.at.line;
    const LineMotion before = t.last;
    t.last = line;
    if (t.at.line == t.at.next_inserted) {
        const MoveFact fact = inserted_fact(t, before, line);
        ++r.model.inserted;
        ++r.model.by_status[static_cast<std::size_t>(fact.status)];
        const ViewScale& v = r.drawing.plan;
        if (t.placed != nullptr)
            t.placed->push_back({fact, v.px(fact.x), v.py(fact.y)});
        else
            t.marks.add(fact, v.px(fact.x), v.py(fact.y));
        draw_profile(r, before, line, true, fact.status);
        fill_rows(r, line, &fact);
        next_insert(r.changes, t.at);
        return;
    }
    draw_profile(r, before, line, false, MoveStatus::proven);
    fill_rows(r, line, nullptr);
}

// A line of the drawing's read on one thread: followed as motion, and drawn.
void draw_read_words(ReportBuilder& r, const motion::LineWords& words) {
    PlanViewSink sink{&r.drawing.plan, &r.drawing};
    draw_after(r, follow_drawn(r.third.state, words, sink));
}

void begin_proof(ReportBuilder& r) {
    ProofRead& p = r.second;
    if (p.begun) return;
    p.begun = true;
    begin_read(r.changes, p.at, r.inserted_ahead);
    p.proof = motion::ApproachProof{};
    p.proof.source = {&r.spans, [](void* context, motion::PlannedSpan& span) {
                          return static_cast<SpanQueue*>(context)->pop(span);
                      }};
    p.proof.floors.keep_lines(true);
    motion::proof_begin(p.proof);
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
    report.spans.reset(0, 0);
    report.first = PlanRead{};
    motion::plan_begin(report.first.plan);
    begin_read(report.changes, report.first.at);
    report.second.begun = false;
    report.second.records = MoveRecords{};
    report.third.records.reset();
    // The surface and the height the approaches go to are always in the profile.
    report.model.z_min = 0.0;
    report.model.z_max = surface_height;
}

void report_begin_ahead(ReportBuilder& report) {
    report.inserted_ahead = true;
    begin_read(report.changes, report.first.at, true);
}

void report_take_inserted(ReportBuilder& report, int which, convert::InsertedChunks& chunks) {
    if (which != 0) begin_proof(report);
    ReadAt& at = which == 0 ? report.first.at : report.second.at;
    for (convert::InsertedChunk& chunk : chunks) at.chunks.push_back(std::move(chunk));
    chunks.clear();
    if (at.next_inserted == 0) next_insert(report.changes, at);
}

void report_take_changes(ReportBuilder& report, convert::ConversionChanges changes, convert::InsertedChunks chunks) {
    report.changes = std::move(changes);
    report.drawn_chunks = std::move(chunks);
}

void report_plan_read(ReportBuilder& report, std::string_view block) {
    report_plan_bytes(report, block);
    cut_lines(report.first.at.cutter, block,
              [&](std::string_view text) { first_words(report, motion::read_words(text)); });
}

void report_plan_bytes(ReportBuilder& report, std::string_view block) {
    report.model.output_bytes += block.size();
    report.first.crc.add(block);
}

void report_plan_words(ReportBuilder& report, const PackedWords& words) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < words.lines; ++k) first_words(report, unpack_words(words, at));
}

void report_plan_piece(ReportBuilder& report, std::uint64_t offset) {
    PlanRead& p = report.first;
    if (offset < p.next_entry) return;
    if (p.entries.size() >= draw_entries_max) {
        // A very large output: pieces twice as large, so that the entries stay few.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < p.entries.size(); i += 2) p.entries[kept++] = p.entries[i];
        p.entries.resize(kept);
        p.entry_spacing *= 2;
    }
    p.entries.push_back({offset, p.plan.state});
    p.next_entry = offset + p.entry_spacing;
}

void report_plan_end(ReportBuilder& report) {
    PlanRead& p = report.first;
    end_lines(p.at.cutter, [&](std::string_view text) { first_words(report, motion::read_words(text)); });
    report.model.output_lines = p.at.line;
    report.model.output_crc = p.crc.value();
    motion::plan_end(p.plan);
    hand_over(report);
    report.spans.close();
    p.plan = motion::ApproachPlan{};
}

void report_proof_read(ReportBuilder& report, std::string_view block) {
    begin_proof(report);
    cut_lines(report.second.at.cutter, block, [&](std::string_view text) { proof_line(report, text); });
    // The drawing may be reading right behind.
    report.second.records.publish();
}

void report_proof_end(ReportBuilder& report) {
    begin_proof(report);
    end_lines(report.second.at.cutter, [&](std::string_view text) { proof_line(report, text); });
    report.second.records.end();
    // What the proof kept is no longer needed: its findings are in the records.
    report.second.proof = motion::ApproachProof{};
}

namespace {

void begin_drawing(ReportBuilder& report) {
    DrawRead& t = report.third;
    if (t.records) return;
    t.records.emplace(report.second.records);
    ReportModel& m = report.model;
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
    t.marks.reset(plan_width, plan_height, mark_cell_size, marks_max);

    m.rows.clear();
    for (const convert::ChangedLine& change : report.changes.rows) m.rows.push_back(TableRow{change});
    m.rows_left_out = report.changes.rows_left_out;
    t.row_order.resize(m.rows.size());
    for (std::size_t i = 0; i < m.rows.size(); ++i) t.row_order[i] = i;
    std::stable_sort(t.row_order.begin(), t.row_order.end(), [&](std::size_t a, std::size_t b) {
        return m.rows[a].change.output_line < m.rows[b].change.output_line;
    });
    t.row_at = 0;
    t.state = {};
    t.last = {};
    t.profile_pen = t.feed_origin = false;
    // The chunks go as the drawing reads through them.
    begin_read(report.changes, t.at, report.inserted_ahead, std::move(report.drawn_chunks));
}

}  // namespace

void report_draw_read(ReportBuilder& report, std::string_view block) {
    begin_drawing(report);
    cut_lines(report.third.at.cutter, block,
              [&](std::string_view text) { draw_read_words(report, motion::read_words(text)); });
}

void report_draw_end(ReportBuilder& report) {
    begin_drawing(report);
    end_lines(report.third.at.cutter,
              [&](std::string_view text) { draw_read_words(report, motion::read_words(text)); });
    report_draw_finish(report);
}

namespace {

constexpr unsigned char flag_empty = 1, flag_block_delete = 2, flag_jump = 4, flag_controller = 8, flag_percent = 16,
                        flag_program_number = 32, flag_bad_code = 64;

template <class T>
void put_raw(std::vector<unsigned char>& out, const T& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

template <class T>
T get_raw(const std::vector<unsigned char>& in, std::size_t& at) {
    T v;
    std::memcpy(&v, in.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

}  // namespace

void pack_words(const motion::LineWords& w, PackedWords& into) {
    std::vector<unsigned char>& out = into.bytes;
    const unsigned char flags = (w.empty ? flag_empty : 0) | (w.block_delete ? flag_block_delete : 0) |
                                (w.jump ? flag_jump : 0) | (w.controller ? flag_controller : 0) |
                                (w.percent ? flag_percent : 0) | (w.program_number ? flag_program_number : 0) |
                                (w.bad_code ? flag_bad_code : 0);
    out.push_back(flags);
    put_raw(out, w.codes);
    put_raw(out, w.motion_code);
    put_raw(out, w.given);
    put_raw(out, w.plain);
    for (std::uint32_t bits = w.given & w.plain; bits != 0; bits &= bits - 1)
        put_raw(out, w.values[static_cast<unsigned>(std::countr_zero(bits))]);
    ++into.lines;
}

motion::LineWords unpack_words(const PackedWords& from, std::size_t& at) {
    motion::LineWords w;
    const unsigned char flags = from.bytes[at++];
    w.empty = (flags & flag_empty) != 0;
    w.block_delete = (flags & flag_block_delete) != 0;
    w.jump = (flags & flag_jump) != 0;
    w.controller = (flags & flag_controller) != 0;
    w.percent = (flags & flag_percent) != 0;
    w.program_number = (flags & flag_program_number) != 0;
    w.bad_code = (flags & flag_bad_code) != 0;
    w.codes = get_raw<std::uint64_t>(from.bytes, at);
    w.motion_code = get_raw<motion::CodeTenths>(from.bytes, at);
    w.given = get_raw<std::uint32_t>(from.bytes, at);
    w.plain = get_raw<std::uint32_t>(from.bytes, at);
    for (std::uint32_t bits = w.given & w.plain; bits != 0; bits &= bits - 1)
        w.values[static_cast<unsigned>(std::countr_zero(bits))] = get_raw<double>(from.bytes, at);
    return w;
}

void report_draw_words(LineCutter& cutter, std::string_view block, PackedWords& words) {
    cut_lines(cutter, block, [&](std::string_view text) { pack_words(motion::read_words(text), words); });
}

void report_draw_words_end(LineCutter& cutter, PackedWords& words) {
    end_lines(cutter, [&](std::string_view text) { pack_words(motion::read_words(text), words); });
}

void report_draw_begin(ReportBuilder& report) { begin_drawing(report); }

void report_draw_motion(const ReportBuilder& report, motion::MotionState& state, LineCutter& cutter,
                        std::string_view block, LineMotions& lines, GroupMoves& plan_moves) {
    PlanViewSink sink{&report.drawing.plan, nullptr, &plan_moves};
    cut_lines(cutter, block,
              [&](std::string_view text) { lines.push_back(follow_drawn(state, motion::read_words(text), sink)); });
}

void report_draw_motion_end(const ReportBuilder& report, motion::MotionState& state, LineCutter& cutter,
                            LineMotions& lines, GroupMoves& plan_moves) {
    PlanViewSink sink{&report.drawing.plan, nullptr, &plan_moves};
    end_lines(cutter,
              [&](std::string_view text) { lines.push_back(follow_drawn(state, motion::read_words(text), sink)); });
}

void report_draw_lines(ReportBuilder& report, const LineMotions& lines, GroupMoves& moves, PlacedMarks& marks) {
    report.third.moves = &moves;
    report.third.placed = &marks;
    for (const LineMotion& line : lines) draw_after(report, line);
    report.third.moves = nullptr;
    report.third.placed = nullptr;
}

void report_draw_moves(ReportBuilder& report, const LayerMoves& moves) {
    for (const LayerMove& m : moves) report.drawing.layer(m.layer).add(m.ax, m.ay, m.bx, m.by);
}

void report_draw_marks(ReportBuilder& report, const PlacedMarks& marks) {
    for (const PlacedMark& m : marks) report.third.marks.add(m.fact, m.px, m.py);
}

void report_draw_finish(ReportBuilder& report) {
    report_lines_finish(report);
    report_marks_finish(report);
}

void report_lines_finish(ReportBuilder& report) {
    begin_drawing(report);
    // The records stay until the proof, which may still be reading, has ended.
    report.third.records.reset();
}

void report_marks_finish(ReportBuilder& report) { report.model.marks = report.third.marks.marks(); }

std::string report_of_output(std::string_view output, ReportFacts facts, convert::ConversionChanges changes) {
    // Held apart from the stack: its rasters and tables are large.
    auto report = std::make_unique<ReportBuilder>();
    report_begin(*report, std::move(facts), std::move(changes));
    report_plan_read(*report, output);
    report_plan_end(*report);
    report_proof_read(*report, output);
    report_proof_end(*report);
    report_draw_read(*report, output);
    report_draw_end(*report);
    report->second.records = MoveRecords{};
    std::string page;
    write_page(*report, page);
    return page;
}

}  // namespace kestrune::report
