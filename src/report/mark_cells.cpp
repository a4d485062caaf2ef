#include "mark_cells.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune::report {

namespace {

// Status first, so that marks in key order are in drawing order; an unplaced move has cell 0.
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
    counts_.clear();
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
        Mark& mark = marks_.emplace_back();
        counts_.push_back(0);
        slot = static_cast<std::uint32_t>(marks_.size());
        mark.status = move.status;
        mark.placed = placed;
        mark.cell_x = cx;
        mark.cell_y = cy;
        mark.cell_size = cell_size_;
        mark.first = move;
        mark.lines.reserve(mark_lines_kept);
    }
    std::uint64_t& count = counts_[slot - 1];
    if (count < mark_lines_kept) marks_[slot - 1].lines.push_back(move.line);
    ++count;
}

Mark MarkCells::mark_at(std::size_t index) const {
    Mark mark = marks_[index];
    mark.count = counts_[index];
    return mark;
}

std::vector<Mark> MarkCells::marks(std::size_t max_marks) const {
    std::vector<Mark> out;
    if (marks_.size() <= max_marks) {
        out.reserve(marks_.size());
        for (const std::uint32_t slot : slots_)
            if (slot != 0) out.push_back(mark_at(slot - 1));
        return out;
    }
    // The smallest factor of 2, 4, 8 ... whose cells hold few enough marks, found from their keys
    // alone, so that the marks, which may be many, are copied only once, merged.
    std::vector<std::uint64_t> keys(marks_.size());
    int factor = 1, columns = columns_;
    const auto key_at = [&](const Mark& mark, int f, int cols) {
        return key_of(mark.status, mark.placed, mark.placed ? mark.cell_x / f : 0, mark.placed ? mark.cell_y / f : 0,
                      cols);
    };
    for (int f = 2; f <= columns_ * 2 + rows_ * 2; f *= 2) {
        factor = f;
        columns = (columns_ + f - 1) / f;
        for (std::size_t i = 0; i < marks_.size(); ++i) keys[i] = key_at(marks_[i], f, columns);
        std::sort(keys.begin(), keys.end());
        if (static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin()) <= max_marks) break;
    }
    if (factor == 1) {
        for (const std::uint32_t slot : slots_)
            if (slot != 0) out.push_back(mark_at(slot - 1));
        return out;
    }
    // The marks by their merged cell, each cell's in output order of their first lines.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order(marks_.size());
    for (std::size_t i = 0; i < marks_.size(); ++i)
        order[i] = {key_at(marks_[i], factor, columns), static_cast<std::uint32_t>(i)};
    std::sort(order.begin(), order.end());
    keys = {};
    for (std::size_t i = 0; i < order.size();) {
        const Mark& head = marks_[order[i].second];
        Mark into;
        into.status = head.status;
        into.placed = head.placed;
        into.cell_x = head.placed ? head.cell_x / factor : 0;
        into.cell_y = head.placed ? head.cell_y / factor : 0;
        into.cell_size = cell_size_ * factor;
        into.first = head.first;
        std::uint64_t first_line = head.lines.front();
        for (; i < order.size() && order[i].first == key_at(head, factor, columns); ++i) {
            const Mark& mark = marks_[order[i].second];
            into.count += counts_[order[i].second];
            if (mark.lines.front() < first_line) {
                first_line = mark.lines.front();
                into.first = mark.first;
            }
            merge_lines(into.lines, mark.lines);
        }
        out.push_back(std::move(into));
    }
    return out;
}

}  // namespace kestrune::report
