/*
 * Groups moves into marks by status and drawing cell while they arrive. add finds the slot of a
 * move, opens a mark there or adds to the one present, and calls merge_cells to double the cell
 * size when there are too many marks. slots_ holds indexes into marks_, and counts_ runs parallel
 * to marks_, so the three must change together. reset must come before the first add, since it
 * sizes slots_.
 */
#include "mark_cells.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune::report {

namespace {

void merge_lines(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& from) {
    std::vector<std::uint64_t> merged(into.size() + from.size());
    std::merge(into.begin(), into.end(), from.begin(), from.end(), merged.begin());
    // Dropping the tail loses nothing: a line already missing from either list had mark_lines_kept
    // smaller ones before it there, and those are in the merged list too.
    if (merged.size() > mark_lines_kept) merged.resize(mark_lines_kept);
    into = std::move(merged);
}

}  // namespace

void MarkCells::reset(int width, int height, int cell_size, std::size_t max_marks) {
    base_size_ = std::max(cell_size, 1);
    // Rounded up so that a partial cell at the edge counts: a width of 1200 with cells of 7 gives
    // 172 columns.
    base_columns_ = std::max((width + base_size_ - 1) / base_size_, 1);
    base_rows_ = std::max((height + base_size_ - 1) / base_size_, 1);
    factor_ = 1;
    columns_ = base_columns_;
    rows_ = base_rows_;
    max_marks_ = max_marks;
    const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_) + 1;
    slots_.assign(cells * status_count, 0);
    marks_.clear();
    counts_.clear();
}

std::size_t MarkCells::cell_of(bool placed, int cell_x, int cell_y) const {
    return placed ? 1 + static_cast<std::size_t>(cell_y) * static_cast<std::size_t>(columns_) +
                        static_cast<std::size_t>(cell_x)
                  : 0;
}

void MarkCells::add(const MoveFact& move, double px, double py) {
    int cx = 0, cy = 0;
    bool placed = move.placed && std::isfinite(px) && std::isfinite(py);
    if (placed) {
        // Clamped while still a double, because converting one outside the range of int is
        // undefined. A pixel on or past the far edge falls in the last cell.
        cx = static_cast<int>(std::clamp(std::floor(px / base_size_), 0.0, static_cast<double>(base_columns_ - 1)));
        cy = static_cast<int>(std::clamp(std::floor(py / base_size_), 0.0, static_cast<double>(base_rows_ - 1)));
        // Dividing the base cell gives the same cell as repeated halving in merge_cells: base cell
        // 5 is cell 2 at factor 2 and cell 1 at factor 4.
        cx /= factor_;
        cy /= factor_;
    }
    const std::size_t cells = slots_.size() / status_count;
    std::uint32_t* slot = &slots_[static_cast<std::size_t>(move.status) * cells + cell_of(placed, cx, cy)];
    if (*slot == 0) {
        Mark& mark = marks_.emplace_back();
        counts_.push_back(0);
        *slot = static_cast<std::uint32_t>(marks_.size());
        mark.status = move.status;
        mark.placed = placed;
        mark.cell_x = cx;
        mark.cell_y = cy;
        mark.cell_size = base_size_ * factor_;
        mark.first = move;
        mark.lines.reserve(mark_lines_kept);
    }
    const std::uint32_t index = *slot - 1;
    // Moves come in output order, so appending keeps the lines ascending, as merge_lines needs.
    if (counts_[index] < mark_lines_kept) marks_[index].lines.push_back(move.line);
    ++counts_[index];
    // Cells of 2, 4, 8 ... times the size, no larger than the drawing twice over a side.
    while (marks_.size() > max_marks_ && factor_ * 2 <= base_columns_ * 2 + base_rows_ * 2) merge_cells();
}

void MarkCells::merge_cells() {
    factor_ *= 2;
    columns_ = (base_columns_ + factor_ - 1) / factor_;
    rows_ = (base_rows_ + factor_ - 1) / factor_;
    const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_) + 1;
    // The cell numbering depends on columns_, so the old slots mean nothing now and are rebuilt
    // from the marks.
    slots_.assign(cells * status_count, 0);
    std::vector<Mark> merged;
    std::vector<std::uint64_t> counts;
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        Mark& mark = marks_[i];
        if (mark.placed) {
            mark.cell_x /= 2;
            mark.cell_y /= 2;
        }
        std::uint32_t& slot =
            slots_[static_cast<std::size_t>(mark.status) * cells + cell_of(mark.placed, mark.cell_x, mark.cell_y)];
        if (slot == 0) {
            mark.cell_size = base_size_ * factor_;
            merged.push_back(std::move(mark));
            counts.push_back(counts_[i]);
            slot = static_cast<std::uint32_t>(merged.size());
            continue;
        }
        // The marks are in the order of their first lines (each was made at its first move, and a
        // merge keeps the order): the mark already in the cell keeps its first move.
        counts[slot - 1] += counts_[i];
        merge_lines(merged[slot - 1].lines, mark.lines);
    }
    marks_ = std::move(merged);
    counts_ = std::move(counts);
}

Mark MarkCells::mark_at(std::size_t index) const {
    Mark mark = marks_[index];
    mark.count = counts_[index];
    return mark;
}

std::vector<Mark> MarkCells::marks() const {
    std::vector<Mark> out;
    out.reserve(marks_.size());
    // slots_ is laid out by status, then the unplaced cell, then row by row, so walking it gives
    // the drawing order without a sort.
    for (const std::uint32_t slot : slots_)
        if (slot != 0) out.push_back(mark_at(slot - 1));
    return out;
}

}  // namespace kestrune::report
