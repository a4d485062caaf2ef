#include "convert.hpp"

#include <cstring>

#include "move_rules.hpp"
#include "number_text.hpp"
#include "renumber.hpp"
#include "version.hpp"

namespace kestrune::convert {

namespace {

constexpr char ctrl_z = '\x1a';

// A line in the window already ends as it is written: its LF, if any, is stored as CR LF (no CR
// read from the input is ever kept, so the pair can only come from there). None of the words the
// rules look for, nor a block number, can take in either byte.
void end_line_as_written(std::string& line) {
    if (!line.empty() && line.back() == '\n') {
        line.back() = '\r';
        line.push_back('\n');
    }
}

void append_without_cr(std::string& line, const char* begin, const char* end) {
    while (begin < end) {
        const void* cr = std::memchr(begin, '\r', static_cast<std::size_t>(end - begin));
        const char* stop = cr ? static_cast<const char*>(cr) : end;
        line.append(begin, stop);
        begin = cr ? stop + 1 : end;
    }
}

WindowLine& slot(ConvertStream& s, std::size_t k) { return s.window[(s.first + k) % s.window.size()]; }

// The line step for the current line, once a read-ahead line shows it is not among the last three.
// A renumbered line is written with its new N-word in front of the rest of its text; the line
// itself is not rewritten, since nothing reads it after it is written.
void convert_current_line(ConvertStream& s, std::string& out) {
    const WindowLine& current = slot(s, 0);
    const std::size_t renumbered = renumbered_prefix(current.text, s.state);
    if (renumbered != 0) ++s.counts.blocks_renumbered;
    const WindowLine& next = slot(s, 1);
    const WindowLine& third = slot(s, 2);
    const MoveDecision decision = apply_move_rules({current.text, current.traits}, {next.text, next.traits},
                                                   {third.text, third.traits}, s.state);
    if (decision.action == MoveAction::blank) {
        out += "\r\n";
        ++s.counts.retracts_blanked;
        return;
    }
    std::string_view text = current.text;
    if (renumbered != 0) {
        append_block_word(out, s.state);
        text.remove_prefix(renumbered);
    }
    out.append(text);
    if (decision.action == MoveAction::append_approach) {
        out += "G00 Z";
        append_fixed6(out, decision.approach_height);
        out += "\r\n";
        ++s.counts.approach_moves;
    }
}

// The line being read is complete: it enters the window, and when it is the read-ahead line the
// current line is converted and the window moves on.
void complete_line(ConvertStream& s, std::string& out) {
    WindowLine& line = slot(s, s.complete);
    end_line_as_written(line.text);
    line.traits = classify_line(line.text);
    ++s.counts.lines;
    if (++s.complete < s.window.size()) return;
    convert_current_line(s, out);
    slot(s, 0).text.clear();  // the written line's slot receives the next line read
    s.first = (s.first + 1) % s.window.size();
    s.complete = s.window.size() - 1;
}

}  // namespace

std::string_view header_line() { return "(Kestrune Ver " KESTRUNE_VERSION_TEXT ")\n"; }

void convert_begin(ConvertStream& stream, std::string& out) {
    for (WindowLine& line : stream.window) line.text.clear();  // keeps capacity for the next file
    stream.state = start_state();
    stream.first = 0;
    stream.complete = 0;
    stream.input_ended = false;
    stream.counts = {};
    out.append(header_line());
    end_line_as_written(out);
}

void convert_feed(ConvertStream& stream, std::string_view in, std::string& out) {
    // An empty block may come without any storage behind it, and memchr must not see a null.
    if (stream.input_ended || in.empty()) return;
    const char* p = in.data();
    const char* end = p + in.size();
    if (const void* z = std::memchr(p, ctrl_z, in.size())) {
        end = static_cast<const char*>(z);
        stream.input_ended = true;
    }
    // Most programs hold no CR at all, or only before their line ends: a block without one is
    // copied line by line as it stands.
    const bool has_cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p)) != nullptr;
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = lf ? static_cast<const char*>(lf) + 1 : end;
        std::string& line = slot(stream, stream.complete).text;
        if (has_cr)
            append_without_cr(line, p, stop);
        else
            line.append(p, stop);
        p = stop;
        if (lf) complete_line(stream, out);
    }
}

void convert_finish(ConvertStream& stream, std::string& out) {
    // A last line without a line end still counts as a line.
    if (!slot(stream, stream.complete).text.empty()) complete_line(stream, out);
    for (std::size_t k = 0; k < stream.complete; ++k) out.append(slot(stream, k).text);
    stream.complete = 0;
    stream.input_ended = true;
}

std::string convert_buffer(std::string_view in) {
    ConvertStream stream;
    std::string out;
    out.reserve(in.size() + in.size() / 8 + 64);
    convert_begin(stream, out);
    convert_feed(stream, in, out);
    convert_finish(stream, out);
    return out;
}

}  // namespace kestrune::convert
