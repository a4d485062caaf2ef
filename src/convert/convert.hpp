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

#include "approach_height.hpp"
#include "approach_proof.hpp"
#include "plunge_approach.hpp"
#include "conversion_changes.hpp"
#include "conversion_state.hpp"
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

// With motion_approach, an approach move after a line, found by the stream that proves a list of
// lines, for the stream that listed them to write.
struct ApproachAnswer {
    std::uint64_t line = 0;  // the line it follows: its ordinal among the lines read, from 0
    double height = 0.0;
    double saved = 0.0;      // the feed distance it replaces
    double seconds = 0.0;    // the time that feed took, where the plunge's rate is known; else 0
    bool on_work_top = false;  // only the top of the work at Z0 allows it
};

// Approach moves in the order of their lines; the writing stream takes them from `taken` on.
struct ApproachAnswers {
    std::vector<ApproachAnswer> moves;
    std::size_t taken = 0;
};

// A line as a listing stream read it: what the conversion will write for it, once another stream
// has proven the approach moves of the list.
struct ListedLine {
    std::string_view text;       // as read, without CR and line end
    std::uint64_t line = 0;      // its ordinal among the lines read, from 0
    // The bytes its new N-word replaces, 0 when it keeps its number, with that number. On the
    // first of the last lines, which are written as read, what renumbering would have made of it.
    std::size_t renumbered = 0;
    double approach_height = 0.0;          // as MoveDecision::approach_height
    std::uint32_t block_number = 0;
    MoveAction action = MoveAction::keep;  // without motion_approach: what the move rules made of it
    bool dropped_if_raised = false;  // as MoveDecision::dropped_if_raised
    MoveHeld held = MoveHeld::none;  // as MoveDecision::held
    bool number_only = true;     // as ReplacedPrefix::number_only
    bool ends_line = false;
    bool as_read = false;        // one of the last lines, written as read and given to no rule
    bool raised = false;  // set by the proof with safe_approach: its approach is written at the surface height
    bool dropped = false;  // set by the proof: raised, the approach would not go down, and is not written
};

// The lines listed from one or more blocks of input. A line held in the window's storage moves
// here with its storage; any other views the block it was read from, which must stay as it is
// until the list is written.
struct ListedLines {
    std::vector<ListedLine> lines;
    std::vector<LineStorage> kept;
    ApproachAnswers found;  // with motion_approach: the approach moves the proof found
    void clear() {
        lines.clear();
        kept.clear();
        found.moves.clear();
        found.taken = 0;
    }
};

// The line step a stream takes for each line, fixed by convert_begin.
enum class LineStep : std::uint8_t {
    write,   // the rules, renumbering and, with safe_approach, the proof: the line is written
    motion,  // with motion_approach: renumbering and the proof, the line is written
    plan,    // the stream reads for a plan
    list,    // the stream lists its lines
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
    // With safe_approach: the program as written, read as motion. Its plan source is the caller's.
    motion::ApproachProof proof;
    // When set, this stream is the first read of a program for the proof: the lines go through
    // the rules and the renumbering as they would be converted, nothing is written, and the
    // positions approaches will be asked about go to the plan. The caller's; convert_begin leaves
    // it as it is.
    motion::ApproachPlan* planning = nullptr;
    LineStorage renumbered_line;   // a renumbered line as written, for the motion reading
    // With motion_approach, the words as read of the line after the current one, once a plunge
    // has been looked for on it, so that they are not read again when it is written; the
    // ordinal of that line among the lines read, counted from 0.
    motion::LineWords next_words;
    std::uint64_t next_words_line = ~std::uint64_t{0};
    Fixed6Texts approach_heights;  // texts of the heights of the approach moves written
    char approach_text[approach_move_word.size() + fixed6_max];  // an approach line, for the motion reading
    OutputDrain drain;  // the caller's, if any; convert_begin leaves it as it is
    // When set, this stream lists the lines there, renumbered and given to the rules, and writes
    // nothing but the header; write_listed writes them once prove_listed has proven them. The
    // caller's; convert_begin leaves it as it is.
    ListedLines* listing = nullptr;
    LineStep step = LineStep::write;  // set by convert_begin from planning, listing and the options
    // A stream proving lists with motion_approach: the last line listed so far, which is proven once
    // the line after it is listed.
    ListedLines* waiting_list = nullptr;
    std::size_t waiting_index = 0;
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

// With safe_approach or motion_approach, on a stream of its own whose proof has its plan source
// and words: proves the approach moves of lines listed by a stream fed the same input, list after
// list in the order they were listed. With motion_approach the last line listed is proven with the
// first line of the next list: waiting_list is then that list.
void prove_listed(ConvertStream& proving, ListedLines& lines);
// Only the line left waiting, if any, with the first line of the lines that follow: the list it
// belongs to is then proven. prove_listed does it first.
void prove_waiting_line(ConvertStream& proving, const ListedLines& next);

// Writes proven lines, as the listing stream, whose counts and output lines go on from there.
void write_listed(ConvertStream& stream, ListedLines& lines, std::string& out);

// The whole conversion of one input held in memory, as the driver converts a file; with
// safe_approach or motion_approach, the input is read once for the plan and once for the
// conversion, with the words of its lines read once ahead of both, and the lines listed are proven
// apart, as the driver proves them, then written. An input that must_keep_block_numbers is
// converted again with keep_block_numbers.
std::string convert_buffer(std::string_view in, const ConvertOptions& options = {});
// The same, keeping the stream for its counts.
std::string convert_buffer(std::string_view in, const ConvertOptions& options, ConvertStream& stream);

}  // namespace kestrune::convert
