// The lowest height the tool centre has reached at each of a known set of XY positions, kept as
// feed moves go by. Memory grows with the positions, never with the moves: the positions are
// known before the moves are read, and each move only lowers the floors of those it passes near.
#pragma once

#include <cstdint>
#include <vector>

#include "evidence.hpp"

namespace kestrune::motion {

struct QueryPoint {
    double x = 0.0, y = 0.0;
    friend bool operator==(const QueryPoint&, const QueryPoint&) = default;
};

// Sorts the positions and drops repeated ones.
void make_distinct(std::vector<QueryPoint>& points);

class FloorTable {
public:
    // Starts afresh with these positions (distinct, as make_distinct leaves them) and no floors.
    void reset(std::vector<QueryPoint> points);

    void add(const Segment& move);
    void add(const Arc& move);

    // The lowest height reached within reach of (x, y), which must be one of the positions given
    // to reset; false when it is not one of them or nothing has come near it.
    bool floor_at(double x, double y, double& z) const;

    std::size_t positions() const { return points_.size(); }

    // For a reader that also wants to know which line cut each floor: while kept, a position's
    // line is the caller's current line whenever a move reaches it at its lowest height so far, or
    // within noise of it, so that among equal heights the latest line is kept. Off by default: the
    // conversion's proofs only ask for heights.
    void keep_lines(bool keep) { keep_lines_ = keep; }
    void set_line(std::uint64_t line) { line_ = line; }
    // The line of the floor floor_at gives; false where floor_at is false or lines are not kept.
    bool floor_line_at(double x, double y, std::uint64_t& line) const;

private:
    struct Cells {
        std::int64_t x0, y0, x1, y1;
    };
    Cells cells_of(double min_x, double min_y, double max_x, double max_y) const {
        return {column(min_x), row(min_y), column(max_x), row(max_y)};
    }
    // The column or row of a coordinate, clamped to the grid (NaN to the first).
    std::int64_t column(double v) const { return index((v - origin_x_) * inverse_cell_, columns_); }
    std::int64_t row(double v) const { return index((v - origin_y_) * inverse_cell_, rows_); }
    static std::int64_t index(double g, std::int64_t count) {
        if (!(g > 0.0)) return 0;
        const double last = static_cast<double>(count - 1);
        return static_cast<std::int64_t>(g < last ? g : last);
    }
    template <class Move>
    void lower(const Move& move, std::uint32_t point);
    void visit_cell(const Segment& move, std::int64_t cx, std::int64_t cy);

    // The index of (x, y) among the positions, or points_.size() when it is not one of them.
    std::size_t index_of(double x, double y) const;

    std::vector<QueryPoint> points_;
    std::vector<double> floors_;
    std::vector<bool> reached_;
    bool keep_lines_ = false;
    std::uint64_t line_ = 0;
    std::vector<std::uint64_t> lines_;  // only while lines are kept
    // A uniform grid over the positions: each position is listed in every cell its reach overlaps,
    // so a move only looks at the cells it passes through.
    double origin_x_ = 0.0, origin_y_ = 0.0, cell_ = 1.0, inverse_cell_ = 1.0;
    double grid_max_x_ = 0.0, grid_max_y_ = 0.0;
    std::int64_t columns_ = 0, rows_ = 0;
    std::vector<std::uint32_t> cell_start_;  // columns_ * rows_ + 1 offsets into cell_points_
    std::vector<std::uint32_t> cell_points_;
    // A bit for each cell that lists a position: most cells a move crosses list none, and this
    // tells so from a few cache lines where cell_start_ would take one for each cell.
    std::vector<std::uint64_t> occupied_;
};

}  // namespace kestrune::motion
