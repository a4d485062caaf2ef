// The conversion pass as a pure, streaming function from the bytes of an NC program to the bytes
// of its converted copy. It does no I/O and cannot fail: the caller feeds input in blocks of any
// size and writes out what is appended to its output string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_changes.hpp"
#include "conversion_state.hpp"
#include "line_record.hpp"
#include "line_storage.hpp"
#include "line_traits.hpp"
#include "move_rules.hpp"
#include "number_text.hpp"
#include "output_writer.hpp"
#include "rule_reading.hpp"

namespace kestrune::convert {

// A line as read, CR bytes and its line end removed. While the block it was read from is being fed,
// text views that block; a line still in the window when the feed returns is copied into storage,
// as is a line begun in an earlier block or holding a CR other than one just before its LF.
struct WindowLine : ClassifiedLine {
    LineStorage storage;
    bool ends_line = false;  // an LF ended it: false only for the last line of the input
};

// What a caller may ask of the conversion besides the plain rules.
struct ConvertOptions {
    // Approach moves below the surface height only where the tool has already cut that deep at
    // that XY position; any other is raised to the surface approach height.
    bool safe_approach = false;
    // Instead of the move rules: an approach move wherever a feed plunge follows a rapid and the
    // tool has already cut below the plunge's start at its XY position, whatever the G-code style.
    bool motion_approach = false;
    // With motion_approach: the top of the work is at Z0, so a plunge may also start from a rapid
    // to just above it, where nothing is cut below it or where that is lower than the floor cut.
    bool work_top = false;
    // Every N-word written as read, for a program that jumps to block numbers: renumbering would
    // move the blocks its jumps name. The lines renumbering would have changed are counted.
    bool keep_block_numbers = false;
};

// Raised approach lines whose output line numbers are kept for the console.
inline constexpr std::size_t raised_lines_kept = 20;

struct ConvertCounts {
    std::uint64_t lines = 0;            // lines read
    std::uint64_t approach_moves = 0;   // approach move lines inserted
    std::uint64_t approaches_raised = 0;  // with safe_approach: unproven ones written at the surface height
    std::vector<std::uint64_t> raised_lines;  // their output line numbers (the header is line 1), the first raised_lines_kept
    std::uint64_t retracts_blanked = 0;
    // With motion_approach: the feed distance the approach moves replace by rapids, in the
    // program's unit, and the time that feed took where the plunge's rate is known, in seconds.
    double feed_removed = 0.0;
    double feed_seconds = 0.0;
    // With motion_approach and work_top: the approach moves only the top of the work at Z0 allows.
    std::uint64_t approaches_on_work_top = 0;
    std::uint64_t blocks_renumbered = 0;
    // With keep_block_numbers: the lines whose text renumbering would have changed.
    std::uint64_t blocks_kept = 0;
};

// The state of one file's conversion. Lines are held whole, however long; memory grows only with
// the longest line.
struct ConvertStream {
    ConversionState state = start_state();
    RuleReading rule_reading;  // where the tool is, for the move rules
    // The current, next and third lines, and the line being read, in a ring starting at `first`.
    // The line being read is always held in its storage.
    std::array<WindowLine, 4> window;
    std::size_t first = 0;
    std::size_t complete = 0;  // complete lines held, 0 to 3 between calls
    bool input_ended = false;  // a Ctrl-Z was read: nothing after it belongs to the program
    // The line the Ctrl-Z that ended the input stands on, from 1 (one more than the line ends
    // before it); 0 while no Ctrl-Z has been read.
    std::uint64_t ctrl_z_line = 0;
    ConvertOptions options;  // the caller's; convert_begin leaves them as they are
    ConvertCounts counts;
    std::uint64_t output_lines = 0;  // lines written so far, the header included
    LineStorage renumbered_line;   // a renumbered line as written, for the rules' reading
    Fixed6Texts approach_heights;  // texts of the heights of the approach moves written
    OutputDrain drain;  // the caller's, if any; convert_begin leaves it as it is
    // When set, this stream puts the record of each line there, renumbered and given to the rules
    // (without motion_approach), and writes nothing but the header; write_batch writes them once
    // the proof has decided their approach moves. The caller's, who may set another batch between
    // feeds; convert_begin leaves it as it is. With safe_approach or motion_approach it must be set
    // from the first feed on.
    LineBatch* listing = nullptr;
    // Raised at the first line read that holds a jump to a block number (holds_block_jump), any
    // line of the input up to a Ctrl-Z, the last three included.
    bool block_jump = false;
    // Without keep_block_numbers: a line was renumbered, or read as renumbering would write it.
    bool renumbered = false;
    // When set, what the rules did and left undone to the lines written is noted there, for a
    // report. The caller's; convert_begin empties it and leaves it set.
    ConversionChanges* changes = nullptr;
};

// Whether the input holds a jump to a block number and was renumbered all the same: its output
// is not the program's, which must be converted again from its start with keep_block_numbers.
// Where nothing was renumbered, the output is already the one keep_block_numbers gives.
inline bool must_keep_block_numbers(const ConvertStream& stream) { return stream.block_jump && stream.renumbered; }

// The first line of every converted file (LF line end, written as CR LF like every other).
std::string_view header_line();

// Starts a file: resets the stream and appends the header line.
void convert_begin(ConvertStream& stream, std::string& out);

// Takes the next block of input, of any size; appends every line that can now be written. LF line
// ends are written as CR LF; CR bytes are dropped; the first Ctrl-Z ends the input. With a drain,
// some of the output may have gone to it before the call returns.
void convert_feed(ConvertStream& stream, std::string_view in, std::string& out);

// Ends the input: the lines left in the window are written as read, neither renumbered nor given
// to the move rules.
void convert_finish(ConvertStream& stream, std::string& out);

// Writes a batch of records listed by this stream, once the proof has decided their approach
// moves; the counts and output lines go on from there.
void write_batch(ConvertStream& stream, const LineBatch& batch, std::string& out);

// The whole conversion of one input held in memory, without safe_approach or motion_approach (the
// proof layer's convert_buffer takes every option): an input that must_keep_block_numbers is
// converted again with keep_block_numbers.
std::string convert_plain(std::string_view in, const ConvertOptions& options = {});
// The same, keeping the stream for its counts.
std::string convert_plain(std::string_view in, const ConvertOptions& options, ConvertStream& stream);

}  // namespace kestrune::convert
