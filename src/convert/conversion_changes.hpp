// What the move rules did to a program's lines, and what they matched and left undone, in the
// order the lines are written, for a report of the conversion. Kept only when a caller asks for
// it; memory grows by a few bytes for each approach move inserted, and by a bounded table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::convert {

enum class ChangeKind : std::uint8_t {
    approach,              // an approach move line inserted
    approach_raised,       // with -s: inserted, raised to the surface height where nothing proves it lower
    approach_on_work_top,  // with -m -z: inserted where only the top of the work at Z0 allows it
    blanked,               // a rapid retract directly before a plunge, written as an empty line
    held_not_absolute,     // an approach not inserted: G90 is not in force
    held_would_raise,      // an approach not inserted: the tool is already at or below its height
    held_descent,          // a rapid Z before a plunge not blanked: it lowers the tool, or an end is unknown
    held_retract_not_absolute,  // a retract before a plunge not blanked: G90 is not in force
};

// The rows that show the matched line's text: a blanked line is not in the output, and a kept
// descent or retract is the line the reader is asked to look at.
inline bool shows_text(ChangeKind kind) {
    return kind == ChangeKind::blanked || kind == ChangeKind::held_descent ||
           kind == ChangeKind::held_retract_not_absolute;
}

inline bool is_inserted(ChangeKind kind) {
    return kind == ChangeKind::approach || kind == ChangeKind::approach_raised ||
           kind == ChangeKind::approach_on_work_top;
}

// One line of the table. Line numbers count from 1, the header being output line 1.
struct ChangedLine {
    ChangeKind kind = ChangeKind::approach;
    // The inserted line itself; the blanked line; for a held one, the line the rule matched.
    std::uint64_t output_line = 0;
    // The input line the rule matched (for an inserted move, the line it follows).
    std::uint64_t input_line = 0;
    // Inserted: the height as written. Held approaches: the height the rule chose. Else 0.
    double height = 0.0;
    // Blanked and held_descent: the matched line's text as read, without CR and line end.
    std::string text;
};

// The first rows of the table are kept whole; of the rest only the inserted moves' lines.
inline constexpr std::size_t changed_rows_kept = 2000;

struct ConversionChanges {
    std::vector<ChangedLine> rows;     // the first changed_rows_kept, in output order
    std::uint64_t rows_left_out = 0;   // rows after those
    std::uint64_t inserted = 0;        // approach moves inserted, raised and on the work top included
    // Every inserted move, in output order: its kind and the distance in output lines from the
    // one before (from 0 for the first), in 7-bit groups.
    std::vector<unsigned char> inserted_lines;
    std::uint64_t last_inserted_line = 0;
    void clear() { *this = ConversionChanges{}; }
};

// Notes a change; the text of a row is copied only while rows are kept.
void note_change(ConversionChanges& changes, ChangeKind kind, std::uint64_t output_line, std::uint64_t input_line,
                 double height, std::string_view text = {});

// A run of inserted_lines bytes handed from the conversion to readers on other threads, whole
// moves only, shared by them and never changed.
using InsertedChunk = std::shared_ptr<const std::vector<unsigned char>>;
using InsertedChunks = std::deque<InsertedChunk>;

// Reads the inserted moves back in order.
struct InsertedCursor {
    std::size_t at = 0;
    std::uint64_t line = 0;
};
// The next inserted move's output line and kind; false after the last.
bool next_inserted(const ConversionChanges& changes, InsertedCursor& cursor, std::uint64_t& output_line,
                   ChangeKind& kind);
// The same over inserted_lines bytes given apart from their changes, whole moves only: false
// where none follows yet.
bool next_inserted(const std::vector<unsigned char>& inserted_lines, InsertedCursor& cursor, std::uint64_t& output_line,
                   ChangeKind& kind);

}  // namespace kestrune::convert
