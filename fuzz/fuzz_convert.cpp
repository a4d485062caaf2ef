// Converts arbitrary bytes and checks the output against the input line by line, with a checker
// that knows only what a conversion may change: the header in front, CR dropped, LF written as
// CR LF, approach lines after rapid moves into a plunge, blanked retracts holding no other word
// before a plunge, and rewritten leading N-numbers. Every other byte must come through unchanged
// and in order. Where the tool is, read from the output as written, bounds what the rules may do:
// nothing under G91 or an unknown distance mode, no approach that takes the tool up, no blanked
// rapid that lowers it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "fuzz_support.hpp"
#include "motion_check.hpp"
#include "motion_reader.hpp"
#include "rule_lines.hpp"

namespace {

namespace motion = kestrune::motion;
namespace proof = kestrune::proof;
using kestrune::fuzz::contains;
using kestrune::fuzz::fail;
using kestrune::fuzz::is_digit;
using kestrune::fuzz::is_renumbered;
using kestrune::fuzz::is_bare_retract;
using kestrune::fuzz::is_bare_retract_renumbered;
using kestrune::fuzz::meets_retract_rule;
using kestrune::fuzz::needs_approach;

constexpr std::string_view header = "(Kestrune Ver 1.13)\r\n";

std::string_view without_lf(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// The converted output after the header, cut into lines at each CR LF; the last piece may lack one.
struct OutputLines {
    std::string_view rest;

    // Returns false at the end of the output. Sets terminated when the line ended in CR LF.
    bool next(std::string_view& line, bool& terminated) {
        if (rest.empty()) return false;
        const std::size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) {
            line = rest;
            terminated = false;
            rest = {};
        } else {
            if (lf == 0 || rest[lf - 1] != '\r') fail("LF in the output without CR before it", rest.substr(0, lf));
            line = rest.substr(0, lf - 1);
            terminated = true;
            rest.remove_prefix(lf + 1);
        }
        if (contains(line, "\r")) fail("CR in the output that is not part of a line end", line);
        return true;
    }
};

// "G00 Z" and a height with six decimals: the surface height 0.25, or at most the clearance 0.05
// above a level already cut.
void check_approach_line(std::string_view line) {
    constexpr std::string_view prefix = "G00 Z";
    if (line.substr(0, prefix.size()) != prefix) fail("approach move missing after a rapid into a plunge", line);
    std::string_view number = line.substr(prefix.size());
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-') ++i;
    const std::size_t int_start = i;
    while (i < number.size() && is_digit(number[i])) ++i;
    if (i == int_start || i + 7 != number.size() || number[i] != '.') fail("approach height not in six decimals", line);
    for (std::size_t k = i + 1; k < number.size(); ++k)
        if (!is_digit(number[k])) fail("approach height not in six decimals", line);
    if (number == "0.250000") return;
    const bool negative = number[0] == '-';
    const bool at_most_clearance = negative || number <= std::string_view("0.050000");
    if (!at_most_clearance) fail("approach height neither 0.25 nor at most 0.05", line);
}

// What the checker saw, to compare with the counts the conversion keeps.
struct Seen {
    std::uint64_t approach_moves = 0;
    std::uint64_t retracts_blanked = 0;
    std::uint64_t lines_renumbered = 0;  // visibly: a rewrite may give the same text
};

bool absolute(const motion::MotionState& state) { return state.distance == motion::Distance::absolute; }

// Whether G90 holds after the next line read from state, in the form read and renumbered.
bool absolute_after(const motion::MotionState& state, std::string_view next) {
    // The renumbered form is the one renumbering would write were the line renumbered.
    for (const std::string& form : {std::string(without_lf(next)), kestrune::fuzz::renumbered_form(without_lf(next))}) {
        motion::MotionState after = state;
        motion::follow_line(after, form, motion::EvidenceSink{});
        if (!absolute(after)) return false;
    }
    return true;
}

double height_of(std::string_view approach) { return std::stod(std::string(approach.substr(5))); }

void check_line_step(std::string_view in, std::string_view next, std::string_view third, OutputLines& output,
                     Seen& seen, motion::MotionState& state) {
    std::string_view out;
    bool terminated = false;
    if (!output.next(out, terminated)) fail("output ends before every input line was written", in);
    if (!terminated) fail("a converted line lost its line end", in);
    const std::string_view text = without_lf(in);
    const motion::MotionState before = state;
    motion::follow_line(state, out, motion::EvidenceSink{});
    // Where a rule must act: G90 after the line and after the next, in both forms the next may take;
    // where it may act: G90 after the next as read at least (whether it is renumbered is not known
    // here).
    const bool in_g90 = absolute(state) && absolute_after(state, next);
    motion::MotionState after_next = state;
    motion::follow_line(after_next, without_lf(next), motion::EvidenceSink{});
    const bool may_act = absolute(state) && absolute(after_next);
    if (meets_retract_rule(in, next, third)) {
        // Blanked exactly when the line as written holds nothing but the retract. A blanked line
        // does not show whether it was renumbered first, so either form may have been the one.
        if (out.empty()) {
            if (!is_bare_retract(text) && !is_bare_retract_renumbered(text))
                fail("retract blanked though it holds other words", in);
            motion::MotionState as_retract = before;
            motion::follow_line(as_retract, is_bare_retract(text) ? std::string(text) : kestrune::fuzz::renumbered_form(text),
                                motion::EvidenceSink{});
            if (!may_act && !absolute(as_retract)) fail("retract blanked outside G90", in);
            if (!before.z.known || !as_retract.z.known || as_retract.z.value < before.z.value - 1e-9)
                fail("a rapid Z blanked that may lower the tool", in);
            state = before;  // an empty line moves nothing
            ++seen.retracts_blanked;
            return;
        }
        const bool may_blank = in_g90 && before.z.known && state.z.known && state.z.value >= before.z.value - 1e-9;
        if (is_bare_retract(out) && may_blank) fail("retract before a plunge not blanked", in);
    }
    if (out != text) {
        if (!is_renumbered(text, out)) fail("line changed beyond its N-number", in);
        ++seen.lines_renumbered;
    }
    if (needs_approach(in, next, third)) {
        std::string_view approach;
        const std::string_view rest = output.rest;
        // The line after the plunge's rapid: the plunge itself never has the approach's form.
        if (output.next(approach, terminated) && terminated &&
            kestrune::fuzz::is_approach_form(std::string(approach) + "\r\n")) {
            check_approach_line(approach);
            if (!may_act) fail("approach move written outside G90", in);
            if (state.z.known && state.z.value <= height_of(approach) + 1e-9) fail("approach move that goes up", approach);
            motion::follow_line(state, approach, motion::EvidenceSink{});
            ++seen.approach_moves;
        } else {
            output.rest = rest;
            // Left out only outside G90, or where the tool is known to be at or below it already.
            if (in_g90 && !state.z.known) fail("approach move missing after a rapid into a plunge", in);
        }
    }
}

void check_line_as_read(std::string_view in, OutputLines& output) {
    std::string_view out;
    bool terminated = false;
    if (!output.next(out, terminated)) fail("output ends before the last lines were written", in);
    const bool has_lf = !in.empty() && in.back() == '\n';
    if (terminated != has_lf || out != without_lf(in)) fail("one of the last three lines not written as read", in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    namespace convert = kestrune::convert;
    convert::ConvertStream stream;
    std::string converted;
    convert::convert_begin(stream, converted);
    convert::convert_feed(stream, in, converted);
    convert::convert_finish(stream, converted);
    const std::string_view out = converted;
    if (out.substr(0, header.size()) != header) fail("output does not start with the header line", out.substr(0, 40));

    const std::vector<std::string> lines = kestrune::fuzz::lines_as_read(in);
    // The last three lines, or all of a shorter input, are written as read.
    const std::size_t stepped = lines.size() >= 3 ? lines.size() - 3 : 0;
    OutputLines output{out.substr(header.size())};
    Seen seen;
    motion::MotionState state;
    for (std::size_t i = 0; i < stepped; ++i)
        check_line_step(lines[i], lines[i + 1], lines[i + 2], output, seen, state);
    for (std::size_t i = stepped; i < lines.size(); ++i) check_line_as_read(lines[i], output);
    if (!output.rest.empty()) fail("output goes on after the input's last line", output.rest.substr(0, 80));

    const convert::ConvertCounts& counts = stream.counts;
    if (counts.lines != lines.size()) fail("line count differs from the lines read");
    if (counts.approach_moves != seen.approach_moves) fail("approach move count differs from the lines inserted");
    if (counts.retracts_blanked != seen.retracts_blanked) fail("blanked retract count differs from the lines blanked");
    if (counts.blocks_renumbered < seen.lines_renumbered) fail("renumbered count below the lines rewritten");

    // A program that jumps to a block number is converted with every N-word as read: like this
    // conversion where it renumbered nothing.
    convert::ConvertStream kept;
    const std::string kept_out = proof::convert_buffer(in, {}, kept);
    if (kept.block_jump != stream.block_jump) fail("a jump to a block number seen in one conversion only");
    if (kept.block_jump && kept.counts.blocks_renumbered != 0) fail("a program that jumps was renumbered");
    if (kept.block_jump && !stream.renumbered && kept_out != converted) fail("kept numbers changed more than numbers");
    if (!kept.block_jump && kept_out != converted) fail("a program without a jump converted otherwise");
    return 0;
}
