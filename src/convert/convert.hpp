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

#include "approach_proof.hpp"
#include "plunge_approach.hpp"
#include "conversion_state.hpp"
#include "line_storage.hpp"
#include "line_traits.hpp"
#include "move_rules.hpp"
#include "number_text.hpp"
#include "output_writer.hpp"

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
    std::uint64_t blocks_renumbered = 0;
};

// With motion_approach, an approach move after a line, as a stream that proves and writes nothing
// found it, for the stream that writes the same input to write instead of proving it again.
struct ApproachAnswer {
    std::uint64_t line = 0;  // the line it follows: its ordinal among the lines read, from 0
    double height = 0.0;
    double saved = 0.0;      // the feed distance it replaces
    double seconds = 0.0;    // the time that feed took, where the plunge's rate is known; else 0
};

// Approach moves in the order of their lines; the writing stream takes them from `taken` on.
struct ApproachAnswers {
    std::vector<ApproachAnswer> moves;
    std::size_t taken = 0;
};

// The state of one file's conversion. Lines are held whole, however long; memory grows only with
// the longest line.
struct ConvertStream {
    ConversionState state = start_state();
    // The current, next and third lines, and the line being read, in a ring starting at `first`.
    // The line being read is always held in its storage.
    std::array<WindowLine, 4> window;
    std::size_t first = 0;
    std::size_t complete = 0;  // complete lines held, 0 to 3 between calls
    bool input_ended = false;  // a Ctrl-Z was read: nothing after it belongs to the program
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
    // With motion_approach, the caller's, at most one of them; convert_begin leaves them as they
    // are. With answers_out the stream proves the approach moves and writes nothing: they go there.
    // With answers_in it writes the program and takes its approach moves from there, line by line,
    // instead of proving them; both streams must be fed the same input.
    ApproachAnswers* answers_out = nullptr;
    ApproachAnswers* answers_in = nullptr;
};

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

// The whole conversion of one input held in memory; with safe_approach or motion_approach, the
// input is read once for the plan and once for the conversion, with the words of its lines read
// once ahead of both.
std::string convert_buffer(std::string_view in, const ConvertOptions& options = {});
// The same, keeping the stream for its counts.
std::string convert_buffer(std::string_view in, const ConvertOptions& options, ConvertStream& stream);

}  // namespace kestrune::convert
