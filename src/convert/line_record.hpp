// One line as the conversion's line step read and decided it: renumbered, given to the move rules,
// and what the proof of approach moves then decides for it. A batch of these records owns the
// text of its lines, so that it can be handed from thread to thread and outlive the input block
// the lines were read from. A long line is moved into the batch whole, not copied, so that a line
// of many megabytes is held once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gcode_words.hpp"
#include "line_storage.hpp"
#include "move_rules.hpp"

namespace kestrune::convert {

struct LineRecord {
    // The line's text in its batch, without CR and line end: at text_at in the batch's text or,
    // for a long line, the whole of the batch's stored line text_at.
    std::size_t text_at = 0;
    std::size_t text_size = 0;
    std::uint64_t line = 0;      // its ordinal among the lines read, from 0
    // The bytes its new N-word replaces, 0 when it keeps its number, with that number. On the
    // first of the last lines, which are written as read, what renumbering would have made of it.
    std::size_t renumbered = 0;
    double approach_height = 0.0;          // as MoveDecision::approach_height
    std::uint32_t block_number = 0;
    MoveAction action = MoveAction::keep;  // without motion_approach: what the move rules made of it
    MoveHeld held = MoveHeld::none;        // as MoveDecision::held
    bool dropped_if_raised = false;        // as MoveDecision::dropped_if_raised
    bool number_only = true;               // as ReplacedPrefix::number_only
    bool ends_line = false;
    bool as_read = false;  // one of the last lines, written as read and given to no rule
    bool stored = false;   // its text is a stored line of the batch
    // Set by the proof with safe_approach: its approach is written at the surface height; raised,
    // it would not go down, and is not written at all.
    bool raised = false;
    bool dropped = false;
};

// With motion_approach, an approach move the proof found after a line, for the conversion to write.
struct ApproachAnswer {
    std::uint64_t line = 0;  // the line it follows: its ordinal among the lines read, from 0
    double height = 0.0;
    double saved = 0.0;      // the feed distance it replaces
    double seconds = 0.0;    // the time that feed took, where the plunge's rate is known; else 0
    bool on_work_top = false;  // only the top of the work at Z0 allows it
};

// The records of consecutive lines, in order, with their text.
struct LineBatch {
    LineStorage text;
    std::vector<LineStorage> stored;
    std::vector<LineRecord> lines;
    // With motion_approach: the line after the last one here, as renumbering will make of it, read
    // ahead so that a plunge on it is seen from this batch alone: its record (its text left out,
    // which may be long), its words as read and, where its new N-word replaces more than "N" and
    // digits, its words as renumbered.
    LineRecord next;
    motion::LineWords next_words;
    motion::LineWords next_written_words;
    bool has_next = false;
    std::vector<ApproachAnswer> found;  // with motion_approach: the approach moves the proof found

    std::string_view text_of(const LineRecord& line) const {
        if (line.stored) [[unlikely]]
            return stored[line.text_at].view();
        return {text.data() + line.text_at, line.text_size};
    }
    // Empty, its memory kept for the next lines.
    void clear() {
        text.clear();
        stored.clear();
        lines.clear();
        has_next = false;
        found.clear();
    }
};

}  // namespace kestrune::convert
