#include "floor_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kestrune::motion {

namespace {

// A position is listed in the cells this far around it, a little beyond its reach, so that the
// rounding of a cell's edges never hides a move that passes within reach.
constexpr double listed_reach = reach * 1.01;
constexpr std::int64_t max_cells = 1 << 22;

}  // namespace

void make_distinct(std::vector<QueryPoint>& points) {
    std::sort(points.begin(), points.end(),
              [](const QueryPoint& a, const QueryPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
}

void FloorTable::reset(std::vector<QueryPoint> points) {
    points_ = std::move(points);
    floors_.assign(points_.size(), 0.0);
    reached_.assign(points_.size(), false);
    if (keep_lines_) lines_.assign(points_.size(), 0);
    else lines_.clear();
    cell_start_.clear();
    cell_points_.clear();
    occupied_.clear();
    columns_ = rows_ = 0;
    if (points_.empty()) return;
    double min_x = points_.front().x, max_x = min_x, min_y = points_.front().y, max_y = min_y;
    for (const QueryPoint& p : points_) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    origin_x_ = min_x - listed_reach;
    origin_y_ = min_y - listed_reach;
    const double width = max_x - min_x + 2 * listed_reach, height = max_y - min_y + 2 * listed_reach;
    // About two cells per position, none smaller than a few reaches, and never too many.
    const double target = static_cast<double>(std::min<std::size_t>(2 * points_.size(), max_cells));
    double cell = std::sqrt(width * height / target);
    cell = std::max({cell, width / 2048.0, height / 2048.0, 8 * reach});
    if (!std::isfinite(cell) || cell <= 0.0) cell = std::max(width, height);
    cell_ = cell;
    inverse_cell_ = 1.0 / cell;
    columns_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(width / cell) + 1, 1, 2048);
    rows_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(height / cell) + 1, 1, 2048);
    // Where the positions lie some 1e13 apart, the grid's far edge rounds to within a reach of
    // the last of them, or short of it: moves over it must still be looked at.
    grid_max_x_ = std::max(origin_x_ + static_cast<double>(columns_) * cell_, max_x + listed_reach);
    grid_max_y_ = std::max(origin_y_ + static_cast<double>(rows_) * cell_, max_y + listed_reach);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
    auto for_each_cell = [&](const QueryPoint& p, auto&& f) {
        const Cells c = cells_of(p.x - listed_reach, p.y - listed_reach, p.x + listed_reach, p.y + listed_reach);
        for (std::int64_t cy = c.y0; cy <= c.y1; ++cy)
            for (std::int64_t cx = c.x0; cx <= c.x1; ++cx) f(static_cast<std::size_t>(cy * columns_ + cx));
    };
    for (const QueryPoint& p : points_) for_each_cell(p, [&](std::size_t cell_index) { ++counts[cell_index + 1]; });
    for (std::size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
    cell_start_ = counts;
    cell_points_.resize(cell_start_.back());
    for (std::uint32_t i = 0; i < points_.size(); ++i)
        for_each_cell(points_[i], [&](std::size_t cell_index) { cell_points_[counts[cell_index]++] = i; });
    occupied_.assign((cell_start_.size() - 1) / 64 + 1, 0);
    for (std::size_t k = 0; k + 1 < cell_start_.size(); ++k)
        if (cell_start_[k] != cell_start_[k + 1]) occupied_[k / 64] |= std::uint64_t{1} << (k % 64);
}

template <class Move>
void FloorTable::lower(const Move& move, std::uint32_t point) {
    double z;
    if constexpr (std::is_same_v<Move, Segment>) {
        if (!may_come_near(move, points_[point].x, points_[point].y, reach)) return;
    }
    if (!lowest_near(move, points_[point].x, points_[point].y, reach, z)) return;
    const bool first = !reached_[point];
    // A floor cut again at the same height, written twice: the later line that cut it is kept.
    if (keep_lines_ && (first || z <= floors_[point] + height_noise)) lines_[point] = line_;
    if (first || z < floors_[point]) floors_[point] = z;
    reached_[point] = true;
}

[[gnu::always_inline]] inline void FloorTable::visit_cell(const Segment& move, std::int64_t cx, std::int64_t cy) {
    const std::size_t cell_index = static_cast<std::size_t>(cy * columns_ + cx);
    if ((occupied_[cell_index / 64] >> (cell_index % 64) & 1) == 0) return;
    for (std::uint32_t k = cell_start_[cell_index]; k < cell_start_[cell_index + 1]; ++k) lower(move, cell_points_[k]);
}

void FloorTable::add(const Segment& move) {
    if (points_.empty()) return;
    if (!std::isfinite(move.from.x + move.from.y + move.from.z + move.to.x + move.to.y + move.to.z)) return;
    if (move.from.x == move.to.x && move.from.y == move.to.y) {
        // A plunge, a drilled hole or a Z move: one point of the plane.
        if (move.from.x < origin_x_ || move.from.y < origin_y_ || move.from.x > grid_max_x_ || move.from.y > grid_max_y_)
            return;
        visit_cell(move, column(move.from.x), row(move.from.y));
        return;
    }
    {
        // A short move, as most are: the few cells of its box. Its ends are clamped to the grid,
        // which at worst looks at a few positions too many, never at too few.
        const std::int64_t x0 = column(std::min(move.from.x, move.to.x)), x1 = column(std::max(move.from.x, move.to.x));
        const std::int64_t y0 = row(std::min(move.from.y, move.to.y)), y1 = row(std::max(move.from.y, move.to.y));
        if ((x1 - x0 + 1) * (y1 - y0 + 1) <= 4) {
            for (std::int64_t y = y0; y <= y1; ++y)
                for (std::int64_t x = x0; x <= x1; ++x) visit_cell(move, x, y);
            return;
        }
    }
    // Only the part of the move over the grid can come near a position: clip it to the grid.
    const double grid_max_x = grid_max_x_, grid_max_y = grid_max_y_;
    double t0 = 0.0, t1 = 1.0;
    const double dx = move.to.x - move.from.x, dy = move.to.y - move.from.y;
    auto clip = [&](double p, double q) {  // p t <= q
        if (p == 0.0) return q >= 0.0;
        const double t = q / p;
        if (p < 0.0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        return t0 <= t1;
    };
    if (!clip(-dx, move.from.x - origin_x_) || !clip(dx, grid_max_x - move.from.x) ||
        !clip(-dy, move.from.y - origin_y_) || !clip(dy, grid_max_y - move.from.y))
        return;
    const double ax = move.from.x + t0 * dx, ay = move.from.y + t0 * dy;
    const double bx = move.from.x + t1 * dx, by = move.from.y + t1 * dy;
    const Cells from = cells_of(ax, ay, ax, ay), to = cells_of(bx, by, bx, by);
    std::int64_t cx = from.x0, cy = from.y0;
    const std::int64_t steps_x = std::llabs(to.x0 - cx), steps_y = std::llabs(to.y0 - cy);
    if (steps_x + steps_y <= 2) {
        // A short move: the few cells of its box.
        const Cells box = cells_of(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
        for (std::int64_t y = box.y0; y <= box.y1; ++y)
            for (std::int64_t x = box.x0; x <= box.x1; ++x) visit_cell(move, x, y);
        return;
    }
    // Walk the cells the move passes through, one step across a cell edge at a time; the number
    // of steps is fixed by the end cells, so rounding cannot send the walk astray for long.
    const std::int64_t step_x = to.x0 > cx ? 1 : -1, step_y = to.y0 > cy ? 1 : -1;
    const double gx = (ax - origin_x_) * inverse_cell_, gy = (ay - origin_y_) * inverse_cell_;
    const double ddx = (bx - ax) * inverse_cell_, ddy = (by - ay) * inverse_cell_;
    const double inf = std::numeric_limits<double>::infinity();
    double next_x = ddx != 0.0 ? ((step_x > 0 ? static_cast<double>(cx + 1) : static_cast<double>(cx)) - gx) / ddx : inf;
    double next_y = ddy != 0.0 ? ((step_y > 0 ? static_cast<double>(cy + 1) : static_cast<double>(cy)) - gy) / ddy : inf;
    const double delta_x = ddx != 0.0 ? std::fabs(1.0 / ddx) : inf, delta_y = ddy != 0.0 ? std::fabs(1.0 / ddy) : inf;
    std::int64_t left_x = steps_x, left_y = steps_y;
    visit_cell(move, cx, cy);
    while (left_x + left_y > 0) {
        if (left_y == 0 || (left_x > 0 && next_x < next_y)) {
            cx += step_x;
            next_x += delta_x;
            --left_x;
        } else {
            cy += step_y;
            next_y += delta_y;
            --left_y;
        }
        visit_cell(move, cx, cy);
    }
}

void FloorTable::add(const Arc& move) {
    if (points_.empty()) return;
    if (!std::isfinite(move.cx + move.cy + move.start_angle + move.sweep + move.start_radius + move.end_radius +
                       move.start_z + move.end_z))
        return;
    const Box box = box_of(move);
    const Cells c = cells_of(box.min_x, box.min_y, box.max_x, box.max_y);
    const std::int64_t cells = (c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1);
    if (static_cast<std::size_t>(cells) > points_.size()) {
        for (std::uint32_t i = 0; i < points_.size(); ++i) lower(move, i);
        return;
    }
    for (std::int64_t cy = c.y0; cy <= c.y1; ++cy) {
        for (std::int64_t cx = c.x0; cx <= c.x1; ++cx) {
            const std::size_t cell_index = static_cast<std::size_t>(cy * columns_ + cx);
            for (std::uint32_t k = cell_start_[cell_index]; k < cell_start_[cell_index + 1]; ++k)
                lower(move, cell_points_[k]);
        }
    }
}

std::size_t FloorTable::index_of(double x, double y) const {
    // A position is listed in the cell it lies in, among the few positions within reach of it:
    // looked up there, not searched for among all of them.
    if (points_.empty() || !(x >= origin_x_ && y >= origin_y_ && x <= grid_max_x_ && y <= grid_max_y_))
        return points_.size();
    const QueryPoint q{x, y};
    const std::size_t cell_index = static_cast<std::size_t>(row(y) * columns_ + column(x));
    for (std::uint32_t k = cell_start_[cell_index]; k < cell_start_[cell_index + 1]; ++k)
        if (points_[cell_points_[k]] == q) return cell_points_[k];
    return points_.size();
}

bool FloorTable::floor_at(double x, double y, double& z) const {
    const std::size_t i = index_of(x, y);
    if (i == points_.size() || !reached_[i]) return false;
    z = floors_[i];
    return true;
}

bool FloorTable::floor_line_at(double x, double y, std::uint64_t& line) const {
    const std::size_t i = index_of(x, y);
    if (!keep_lines_ || i == points_.size() || !reached_[i]) return false;
    line = lines_[i];
    return true;
}

}  // namespace kestrune::motion
