#include "mark_cells.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrune::report {

namespace {

// Status first, so that a map in key order is in drawing order; an unplaced move has cell 0.
std::uint64_t key_of(MoveStatus status, bool placed, int cell_x, int cell_y, int columns) {
    const std::uint64_t cell =
        placed ? 1 + static_cast<std::uint64_t>(cell_y) * static_cast<std::uint64_t>(columns) + static_cast<std::uint64_t>(cell_x)
               : 0;
    return static_cast<std::uint64_t>(status) << 40 | cell;
}

void merge_lines(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& from) {
    std::vector<std::uint64_t> merged(into.size() + from.size());
    std::merge(into.begin(), into.end(), from.begin(), from.end(), merged.begin());
    if (merged.size() > mark_lines_kept) merged.resize(mark_lines_kept);
    into = std::move(merged);
}

}  // namespace

void MarkCells::reset(int width, int height, int cell_size) {
    cell_size_ = std::max(cell_size, 1);
    columns_ = std::max((width + cell_size_ - 1) / cell_size_, 1);
    rows_ = std::max((height + cell_size_ - 1) / cell_size_, 1);
    const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_) + 1;
    slots_.assign(cells * status_count, 0);
    marks_.clear();
}

void MarkCells::add(const MoveFact& move, double px, double py) {
    int cx = 0, cy = 0;
    bool placed = move.placed && std::isfinite(px) && std::isfinite(py);
    if (placed) {
        cx = static_cast<int>(std::clamp(std::floor(px / cell_size_), 0.0, static_cast<double>(columns_ - 1)));
        cy = static_cast<int>(std::clamp(std::floor(py / cell_size_), 0.0, static_cast<double>(rows_ - 1)));
    }
    const std::size_t cells = slots_.size() / status_count;
    const std::size_t cell = placed ? 1 + static_cast<std::size_t>(cy) * static_cast<std::size_t>(columns_) +
                                          static_cast<std::size_t>(cx)
                                    : 0;
    std::uint32_t& slot = slots_[static_cast<std::size_t>(move.status) * cells + cell];
    if (slot == 0) {
        marks_.emplace_back();
        slot = static_cast<std::uint32_t>(marks_.size());
    }
    Mark& mark = marks_[slot - 1];
    if (mark.count == 0) {
        mark.status = move.status;
        mark.placed = placed;
        mark.cell_x = cx;
        mark.cell_y = cy;
        mark.cell_size = cell_size_;
        mark.first = move;
    }
    ++mark.count;
    if (mark.lines.size() < mark_lines_kept) mark.lines.push_back(move.line);
}

std::vector<Mark> MarkCells::marks(std::size_t max_marks) const {
    std::vector<Mark> out;
    out.reserve(marks_.size());
    for (const std::uint32_t slot : slots_)
        if (slot != 0) out.push_back(marks_[slot - 1]);
    for (int factor = 2; out.size() > max_marks && factor <= columns_ * 2 + rows_ * 2; factor *= 2) {
        std::map<std::uint64_t, Mark> coarser;
        const int columns = (columns_ + factor - 1) / factor;
        for (Mark& mark : out) {
            const int cx = mark.placed ? mark.cell_x / 2 : 0, cy = mark.placed ? mark.cell_y / 2 : 0;
            Mark& into = coarser[key_of(mark.status, mark.placed, cx, cy, columns)];
            if (into.count == 0) {
                into = std::move(mark);
                into.cell_x = cx;
                into.cell_y = cy;
                into.cell_size = cell_size_ * factor;
                continue;
            }
            into.count += mark.count;
            if (mark.lines.front() < into.lines.front()) into.first = mark.first;
            merge_lines(into.lines, mark.lines);
        }
        out.clear();
        for (auto& [key, mark] : coarser) out.push_back(std::move(mark));
    }
    return out;
}

}  // namespace kestrune::report
