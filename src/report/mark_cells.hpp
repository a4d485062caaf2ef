// The marks of the inserted approach moves on the plan view: the moves of one status within one
// cell of the drawing merge into one mark, which keeps their count and the first of their output
// lines. Memory grows with the marks kept, never with the moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune::report {

enum class MoveStatus : std::uint8_t { proven, surface, raised, unproven };
inline constexpr std::size_t status_count = 4;

// Output lines a mark lists, the first ones.
inline constexpr std::size_t mark_lines_kept = 20;

// One inserted move, as the second read of the output finds it.
struct MoveFact {
    MoveStatus status = MoveStatus::proven;
    std::uint64_t line = 0;   // its output line
    bool placed = false;      // its XY is known
    double x = 0.0, y = 0.0;  // program coordinates
    double height = 0.0;      // as written
    bool floor_known = false;
    double floor = 0.0;
    std::uint64_t floor_line = 0;  // the output line of the feed move that cut the floor
};

struct Mark {
    MoveStatus status = MoveStatus::proven;
    bool placed = false;
    int cell_x = 0, cell_y = 0;  // in cells of cell_size pixels; 0 when not placed
    int cell_size = 0;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> lines;  // the first mark_lines_kept output lines, ascending
    MoveFact first;                    // the move of its first line
};

class MarkCells {
public:
    // Cells of cell_size pixels over a drawing of width x height pixels, merged into cells of twice
    // the size, and so on, where there would be more than max_marks marks.
    void reset(int width, int height, int cell_size, std::size_t max_marks);
    // A move at pixel (px, py) of the drawing, if placed; moves come in output order.
    void add(const MoveFact& move, double px, double py);
    // The marks in drawing order (status, then row, then column), the unplaced ones of a status
    // first, in the smallest cells that hold no more than max_marks: no move and no status is
    // ever left out.
    std::vector<Mark> marks() const;

private:
    // Cells of twice the size: the marks within one merge. Done as soon as the cells hold more
    // than max_marks, since they only ever gain marks: memory stays with max_marks marks, however
    // many moves are inserted, and the marks are those that merging them all at the end would
    // give.
    void merge_cells();
    Mark mark_at(std::size_t index) const;  // with its count
    std::size_t cell_of(bool placed, int cell_x, int cell_y) const;

    int base_columns_ = 1, base_rows_ = 1, base_size_ = 1;  // the cells of cell_size pixels
    int factor_ = 1;                                         // the cells now, in those cells a side
    int columns_ = 1, rows_ = 1;
    std::size_t max_marks_ = 0;
    // For each status and cell (cell 0 for the unplaced moves), 1 + the index of its mark in
    // marks_, or 0: a program may insert millions of moves, each found here in one step.
    std::vector<std::uint32_t> slots_;
    std::vector<Mark> marks_;  // their count is in counts_ until marks() gives them
    // The moves of each mark, apart from the marks themselves: once a mark lists its first lines,
    // a move adds only to its count, and the marks of a large program do not fit a cache.
    std::vector<std::uint64_t> counts_;
};

}  // namespace kestrune::report
