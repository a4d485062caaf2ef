#include "convert.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#include "block_jump.hpp"
#include "byte_scan.hpp"
#include "chunk_masks.hpp"
#include "quick_bytes.hpp"

#include "move_rules.hpp"
#include "number_text.hpp"
#include "renumber.hpp"
#include "version.hpp"

namespace kestrune::convert {

namespace {

void append_without_cr(LineStorage& line, const char* begin, const char* end) {
    while (begin < end) {
        const char* stop = find_byte(begin, end, '\r');
        line.append({begin, static_cast<std::size_t>(stop - begin)});
        begin = stop < end ? stop + 1 : end;
    }
}

// Writes a line as read, its LF as CR LF. No CR read from the input is ever kept, so the pair can
// only come from here.
void put_line_text(OutputWriter& out, std::string_view text, bool ends_line) {
    if (ends_line)
        out.put_line(text);
    else
        out.put(text);
}

WindowLine& slot(ConvertStream& s, std::size_t k) { return s.window[(s.first + k) % s.window.size()]; }

double written_value(std::string_view text) {
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// A renumbered line as it is written, for the rules' reading: its new N-word and the rest of the
// line. Only the old number's digits are replaced, and what follows them may still belong to the
// N-word: "N1.$G1X0" is a controller command, ".$G1X0" alone is not. Where the bytes replaced are
// "N" and digits only (ReplacedPrefix::number_only) the line is read as read instead.
std::string_view renumbered_text(ConvertStream& s, std::string_view word, std::string_view rest) {
    s.renumbered_line.assign(word);
    s.renumbered_line.append(rest);
    return s.renumbered_line.view();
}

// The ordinal of the current line among the lines read, counted from 0: the window is full.
std::uint64_t current_line(const ConvertStream& s) { return s.counts.lines - s.window.size(); }

ChangeKind held_kind(MoveHeld held) {
    switch (held) {
        case MoveHeld::not_absolute: return ChangeKind::held_not_absolute;
        case MoveHeld::would_raise: return ChangeKind::held_would_raise;
        case MoveHeld::retract_not_absolute: return ChangeKind::held_retract_not_absolute;
        default: return ChangeKind::held_descent;
    }
}

// A change to the line just written, or after it, for a report; input_line counts from 0. The
// text is kept only for the rows that show it (shows_text).
[[gnu::noinline]] void note_line_change(ConvertStream& s, ChangeKind kind, std::uint64_t input_line, double height,
                                        std::string_view text = {}) {
    note_change(*s.changes, kind, s.output_lines, input_line + 1, height, shows_text(kind) ? text : std::string_view{});
}

// A rule that matched and left its line as it stands, noted once the line is written.
[[gnu::noinline]] void note_held(ConvertStream& s, MoveHeld held, double height, std::uint64_t input_line,
                                 std::string_view text) {
    note_line_change(s, held_kind(held), input_line, height, text);
}

// With keep_block_numbers, a line renumbering would rewrite keeps its text: it is counted where
// its new N-word would have changed it.
[[gnu::noinline]] ReplacedPrefix keep_block_number(ConvertStream& s, std::string_view text, ReplacedPrefix replaced) {
    char word[block_word_max];
    if (format_block_word(word, s.state) != text.substr(0, replaced.length)) ++s.counts.blocks_kept;
    return {};
}

// The bytes of the current line that its new N-word replaces, as renumbered_prefix gives them,
// the numbering moved on past the line; none with keep_block_numbers.
[[gnu::always_inline]] inline ReplacedPrefix renumber_current(ConvertStream& s, std::string_view text) {
    const ReplacedPrefix replaced = renumbered_prefix(text, s.state);
    if (replaced.length == 0) return replaced;
    if (s.options.keep_block_numbers) [[unlikely]] return keep_block_number(s, text, replaced);
    s.renumbered = true;
    return replaced;
}

// The same for a line read ahead of its turn, from a copy of the numbering: nothing is counted.
ReplacedPrefix prefix_ahead(const ConvertStream& s, std::string_view text, ConversionState& state) {
    const ReplacedPrefix replaced = renumbered_prefix(text, state);
    if (replaced.length == 0 || s.options.keep_block_numbers) return {};
    return replaced;
}

// The same, counted as renumbered for must_keep_block_numbers.
ReplacedPrefix renumber_ahead(ConvertStream& s, std::string_view text, ConversionState& state) {
    const ReplacedPrefix replaced = prefix_ahead(s, text, state);
    if (replaced.length != 0) s.renumbered = true;
    return replaced;
}

// The number with its N-word's text, formatted into word where it is not yet.
const WrittenNumber& with_word(WrittenNumber& number, char (&word)[block_word_max]) {
    if (number.replaced != 0 && number.word.empty()) number.word = format_block_word(word, number.block_number);
    return number;
}

// A line as the rules' reading sees it once written: as read where its new N-word replaces only
// "N" and digits, else with that word in front of the rest.
std::string_view rule_read_text(ConvertStream& s, std::string_view text, const WrittenNumber& number, bool number_only) {
    if (number.replaced == 0 || number_only) return text;
    return renumbered_text(s, number.word, text.substr(number.replaced));
}

// Whether the line after the current one leaves G90 in force when read after it. Whether it is
// renumbered or written as read (among the last three lines) is not known yet: both forms must. A
// line of plain words holds no distance code in either form: its new N-word ends in a digit.
bool next_absolute(ConvertStream& s, const motion::MotionState& after) {
    const WindowLine& next = slot(s, 1);
    if (!has(next.traits, trait_odd)) return after.distance == motion::Distance::absolute;
    if (distance_after(after, next.text, next.traits) != motion::Distance::absolute) return false;
    ConversionState state = s.state;
    const ReplacedPrefix replaced = renumber_ahead(s, next.text, state);
    if (replaced.number_only) return true;
    char word[block_word_max];
    const std::string_view written = renumbered_text(s, format_block_word(word, state), next.text.substr(replaced.length));
    return distance_after(after, written, classify_line(written)) == motion::Distance::absolute;
}

// A line that starts or ends a program: its features start from the surface, as a file's do.
void start_levels_afresh(ConvertStream& s) {
    s.state.level = level_reset;
    s.state.prior_level = level_reset;
}

// The rules for a line whose next line holds a "Z-": where the tool is before and after the line
// decides whether the rule that matches may act.
[[gnu::noinline]] MoveDecision asked_rule_step(ConvertStream& s, const WindowLine& current, const WrittenNumber& number,
                                               bool number_only) {
    RuleReading& reading = s.rule_reading;
    // What reading a line a rule may blank changes: an empty line moves nothing.
    const motion::Axis z_before = reading.state.z;
    const motion::MotionMode motion_before = reading.state.motion;
    const bool worded_before = reading.state.worded;
    // The traits are those of the line as read: a line that does not read as read is read word by word.
    const bool as_read = number.replaced == 0 || number_only;
    const bool program_edge = as_read ? rule_read_line(reading, current.text, current.traits)
                                      : rule_read_words(reading, rule_read_text(s, current.text, number, number_only));
    ToolAround tool;
    tool.z_before = z_before;
    tool.z_after = reading.state.z;
    tool.absolute = reading.state.distance == motion::Distance::absolute && next_absolute(s, reading.state);
    tool.heights = &s.approach_heights;
    const MoveDecision decision =
        apply_move_rules(current, slot(s, 1), slot(s, 2), s.state, number, tool, s.options.safe_approach);
    if (decision.action == MoveAction::blank) {
        reading.state.z = z_before;
        reading.state.motion = motion_before;
        reading.state.worded = worded_before;
    }
    if (program_edge) start_levels_afresh(s);
    return decision;
}

// The move rules for the current line, asked with where the tool is before and after it as it is
// written, and the reading moved past it. The approach line the rules ask for is read by
// rule_read_approach_line, once its height is known. The N-word's text is formatted into word only
// where it is read.
[[gnu::always_inline]] inline MoveDecision rule_step(ConvertStream& s, const WindowLine& current, WrittenNumber& number,
                                                     char (&word)[block_word_max], bool number_only) {
    // Every rule asks for a "Z-" on the next line: most lines are only read, most of them quickly.
    if (slot(s, 1).traits.z_minus != std::string_view::npos)
        return asked_rule_step(s, current, with_word(number, word), number_only);
    const bool as_read = number.replaced == 0 || number_only;
    if (as_read && rule_read_quick_line(s.rule_reading, current.text, current.traits)) return {};
    if (rule_read_words(s.rule_reading, rule_read_text(s, current.text, with_word(number, word), number_only)))
        start_levels_afresh(s);
    return {};
}

// The rules' reading of the approach line written after the current line. With safe_approach one
// below the surface may yet be raised, or not written: where the tool then is is not known.
void rule_read_approach_line(ConvertStream& s, const MoveDecision& decision) {
    if (s.options.safe_approach && decision.approach_height < surface_approach_height) {
        s.rule_reading.state.motion = motion::MotionMode::rapid;
        s.rule_reading.state.z = {};
        return;
    }
    rule_read_approach(s.rule_reading, s.approach_heights.value_of(decision.approach_height));
}

// An approach move written after a line, at the height given, raised or not. Inlined where the
// run without options writes one, after many a line.
[[gnu::always_inline]] inline void write_rule_approach(ConvertStream& s, OutputWriter& out, std::string_view height, bool raised,
                                                       std::uint64_t input_line) {
    ++s.output_lines;
    if (s.changes != nullptr) [[unlikely]]
        note_line_change(s, raised ? ChangeKind::approach_raised : ChangeKind::approach, input_line, written_value(height));
    if (raised) {
        if (s.counts.raised_lines.size() < raised_lines_kept) s.counts.raised_lines.push_back(s.output_lines);
        ++s.counts.approaches_raised;
    }
    out.put(approach_move_word);
    out.put(height);
    out.put("\r\n");
    ++s.counts.approach_moves;
}

// With motion_approach, an approach move the proof found, written after its line.
void write_approach(ConvertStream& s, OutputWriter& out, const ApproachAnswer& approach) {
    const std::string_view height = s.approach_heights.text_of(approach.height);
    out.put(approach_move_word);
    out.put(height);
    out.put("\r\n");
    ++s.output_lines;
    if (s.changes != nullptr)
        note_line_change(s, approach.on_work_top ? ChangeKind::approach_on_work_top : ChangeKind::approach,
                         approach.line, written_value(height));
    ++s.counts.approach_moves;
    s.counts.feed_removed += approach.saved;
    s.counts.feed_seconds += approach.seconds;  // a positive sum, or 0 where the rate is not known
    if (approach.on_work_top) ++s.counts.approaches_on_work_top;
}

// Lines at least this long that the window holds in their storage move into the batch with it;
// shorter ones are copied, and the window keeps its storage for the next line.
constexpr std::size_t moved_line_min = 1 << 16;

// A long line held in its storage moves into the batch whole.
[[gnu::noinline]] void move_line_text(LineBatch& batch, LineRecord& line, WindowLine& held) {
    line.stored = true;
    line.text_at = batch.stored.size();
    batch.stored.push_back(std::move(held.storage));
    held.storage = LineStorage{};
    held.text = batch.stored.back().view();
}

// A record of a line held in the window, its text copied or moved into the batch: the batch
// outlives the block the line was read from.
[[gnu::always_inline]] inline LineRecord& list_line(ConvertStream& s, std::uint64_t ordinal, WindowLine& held) {
    LineBatch& batch = *s.listing;
    LineRecord& line = batch.lines.emplace_back();
    line.line = ordinal;
    line.ends_line = held.ends_line;
    line.text_size = held.text.size();
    if (held.text.size() >= moved_line_min && held.text.data() == held.storage.data()) [[unlikely]] {
        move_line_text(batch, line, held);
        return line;
    }
    line.text_at = batch.text.size();
    batch.text.append(held.text);
    return line;
}

// The line step of a listing stream: the line renumbered and, without motion_approach, given to
// the move rules, as the line step that writes does; its record goes to the batch, and nothing is
// written.
[[gnu::noinline]] void list_current_line(ConvertStream& s) {
    WindowLine& current = slot(s, 0);
    const ReplacedPrefix replaced = renumber_current(s, current.text);
    MoveDecision decision;
    if (!s.options.motion_approach) {
        char word[block_word_max];
        WrittenNumber number;
        if (replaced.length != 0) number = {{}, replaced.length, s.state.block_number};
        decision = rule_step(s, current, number, word, replaced.number_only);
        if (decision.action == MoveAction::append_approach) rule_read_approach_line(s, decision);
    }
    LineRecord& line = list_line(s, current_line(s), current);
    line.renumbered = replaced.length;
    line.number_only = replaced.number_only;
    line.block_number = s.state.block_number;
    line.action = decision.action;
    line.approach_height = decision.approach_height;
    line.dropped_if_raised = decision.dropped_if_raised;
    line.held = decision.held;
}

// The first line in the window as renumbering would make of it, from a copy of the numbering.
// With counted, a line so renumbered counts as renumbered for must_keep_block_numbers.
void renumber_first_ahead(ConvertStream& s, LineRecord& line, bool counted) {
    ConversionState state = s.state;
    const ReplacedPrefix replaced =
        counted ? renumber_ahead(s, slot(s, 0).text, state) : prefix_ahead(s, slot(s, 0).text, state);
    if (replaced.length == 0) return;
    line.renumbered = replaced.length;
    line.number_only = replaced.number_only;
    line.block_number = state.block_number;
}

// With motion_approach, after a feed: the line after the last one listed, read ahead into the
// batch so that a plunge on it is seen from the batch alone. It is the first line in the window,
// which renumbering does not reach until more lines are read; it is read once, however many feeds
// it stays there, and counts as renumbered only once listed.
void list_next_line(ConvertStream& s) {
    LineBatch& batch = *s.listing;
    const std::uint64_t ordinal = s.counts.lines - s.complete;
    if (s.complete == 0 || (batch.has_next && batch.next.line == ordinal)) return;
    const WindowLine& held = slot(s, 0);
    batch.next = LineRecord{};
    batch.next.line = ordinal;
    batch.next.ends_line = held.ends_line;
    batch.next.text_size = held.text.size();
    renumber_first_ahead(s, batch.next, false);
    batch.next_words = motion::read_words(held.text);
    if (!batch.next.number_only) {
        char word[block_word_max];
        batch.next_written_words = motion::read_words(
            renumbered_text(s, format_block_word(word, batch.next.block_number), held.text.substr(batch.next.renumbered)));
    }
    batch.has_next = true;
}

// A line given to the rules, as written: blanked, or with its new N-word, if any, in front of the
// rest of its text. Returns false for a blanked line. Inlined in the line step of every run.
[[gnu::always_inline]] inline bool write_ruled_line(ConvertStream& s, OutputWriter& out, std::string_view text,
                                                    const WrittenNumber& number, bool ends_line, MoveAction action) {
    ++s.output_lines;
    if (action == MoveAction::blank) {
        out.put("\r\n");
        ++s.counts.retracts_blanked;
        return false;
    }
    if (number.replaced != 0)
        out.put_numbered_line(number.block_number, text.substr(number.replaced), ends_line);
    else
        put_line_text(out, text, ends_line);
    return true;
}

// The line step for the current line, once a read-ahead line shows it is not among the last three.
// A renumbered line is written with its new N-word in front of the rest of its text; the line
// itself is not rewritten, since nothing reads it after it is written.
void convert_current_line(ConvertStream& s, OutputWriter& out) {
    if (s.listing != nullptr) [[unlikely]] return list_current_line(s);
    const WindowLine& current = slot(s, 0);
    const ReplacedPrefix replaced = renumber_current(s, current.text);
    const std::size_t renumbered = replaced.length;
    if (renumbered != 0) ++s.counts.blocks_renumbered;
    char word[block_word_max];
    WrittenNumber number;
    if (renumbered != 0) number = {{}, renumbered, s.state.block_number};
    const MoveDecision decision = rule_step(s, current, number, word, replaced.number_only);
    if (!write_ruled_line(s, out, current.text, number, current.ends_line, decision.action)) {
        if (s.changes != nullptr) [[unlikely]]
            note_line_change(s, ChangeKind::blanked, current_line(s), 0.0, current.text);
        return;
    }
    if (decision.held != MoveHeld::none && s.changes != nullptr) [[unlikely]]
        note_held(s, decision.held, decision.approach_height, current_line(s), current.text);
    if (decision.action == MoveAction::append_approach) {
        rule_read_approach_line(s, decision);
        write_rule_approach(s, out, s.approach_heights.text_of(decision.approach_height), false, current_line(s));
    }
}

// A line that holds a byte of no plain word, as every jump to a block number does and most lines
// do not: read for one.
[[gnu::noinline]] void look_for_block_jump(ConvertStream& s, std::string_view text) {
    s.block_jump = holds_block_jump(text);
}

// A line is complete in text: it enters the window, and when it is the read-ahead line the
// current line is converted and the window moves on.
void complete_line(ConvertStream& s, OutputWriter& out, std::string_view text, bool ends_line, const LineTraits& traits) {
    WindowLine& line = slot(s, s.complete);
    line.text = text;
    line.ends_line = ends_line;
    line.traits = traits;
    ++s.counts.lines;
    if (++s.complete < s.window.size()) return;
    convert_current_line(s, out);
    // Its slot receives the next line read. Its text is set when a line enters it, and only the
    // texts of the complete lines are read: the old one may stay.
    slot(s, 0).storage.clear();
    s.first = (s.first + 1) % s.window.size();
    s.complete = s.window.size() - 1;
}

// What the masks have shown so far of the line being read where it lies in the block.
struct LineScan {
    const char* start = nullptr;
    LineTraits traits;
    const char* cr = nullptr;  // the first CR
};

std::uint64_t bits_from(unsigned k) { return k >= 64 ? 0 : ~std::uint64_t{0} << k; }

// Takes in the bytes of the chunk at base that the range selects, all of them in the same line.
// Bytes after a letter are read up to limit, the end of what the block holds.
void scan_part(LineScan& line, const ChunkMasks& m, std::uint64_t range, const char* base, const char* limit) {
    LineTraits& traits = line.traits;
    if ((m.odd & range) != 0) traits.words |= trait_odd;
    if ((m.x & range) != 0) traits.words |= trait_x;
    if ((m.y & range) != 0) traits.words |= trait_y;
    const std::uint64_t z = m.z & range;
    if (z != 0) {
        traits.words |= trait_z;
        note_z(traits, static_cast<std::size_t>(base + std::countr_zero(z) - line.start));
        if ((z & (z - 1)) != 0) traits.words |= trait_odd;  // a second Z
    }
    for (std::uint64_t g = m.g & range; g != 0; g &= g - 1) {
        const WordsAtG w = words_at_g(base + std::countr_zero(g), limit);
        traits.words |= w.words;
        note_g_code(traits, w.motion_code);
    }
    if (const std::uint64_t cr = m.cr & range; cr != 0 && line.cr == nullptr) line.cr = base + std::countr_zero(cr);
    if (z == 0 || line.traits.z_minus != std::string_view::npos) return;
    for (std::uint64_t left = z; left != 0; left &= left - 1) {
        const char* at = base + std::countr_zero(left);
        if (limit - at > 1 && at[1] == '-') {
            line.traits.z_minus = static_cast<std::size_t>(at - line.start);
            return;
        }
    }
}

// Only the move rules ask for a line's pattern words, and motion_approach does not apply them.
bool wants_traits(const ConvertStream& s) { return !s.options.motion_approach; }

LineTraits traits_of(const ConvertStream& s, std::string_view text) {
    return wants_traits(s) ? classify_padded_line(text) : LineTraits{};
}

// A line completed in its storage, which few lines are: it is read for a jump whatever it holds.
void complete_stored_line(ConvertStream& s, OutputWriter& out, WindowLine& held, bool ends_line) {
    if (!s.block_jump) look_for_block_jump(s, held.storage.view());
    complete_line(s, out, held.storage.view(), ends_line, traits_of(s, held.storage.view()));
}

// The line ends at the LF at lf. One that lies whole in the block, with no CR or only one just
// before its LF, is taken where it lies with the traits its masks gave; any other is copied
// without its CR bytes and looked at again there.
void end_line(ConvertStream& s, OutputWriter& out, const LineScan& line, const char* lf, bool continued) {
    // A first CR just before the LF is the only one.
    if (!continued && (line.cr == nullptr || line.cr + 1 == lf)) {
        const char* text_end = line.cr != nullptr ? line.cr : lf;
        const std::string_view text{line.start, static_cast<std::size_t>(text_end - line.start)};
        if (has(line.traits, trait_odd) && !s.block_jump) [[unlikely]] look_for_block_jump(s, text);
        complete_line(s, out, text, true, line.traits);
        return;
    }
    WindowLine& held = slot(s, s.complete);
    append_without_cr(held.storage, line.start, lf);
    complete_stored_line(s, out, held, true);
}

// Splits the block [block, block_end) into lines, chunk by chunk, up to a Ctrl-Z. A line not ended
// in the block waits in storage for the next. Without Traits only the line ends and CR bytes are
// looked at.
template <bool Traits>
void feed_lines(ConvertStream& s, const char* block, const char* block_end, OutputWriter& out) {
    const ChunkMaskFn masks_of = chunk_mask_fn();
    bool continued = !slot(s, s.complete).storage.empty();  // the first line began in an earlier block
    LineScan line;
    line.start = block;
    const char* end = block_end;
    for (const char* base = block; base < end; base += chunk_bytes) {
        ChunkMasks m;
        const auto left = static_cast<std::size_t>(end - base);
        if (left >= chunk_bytes) {
            m = masks_of(base);
        } else {
            char tail[chunk_bytes] = {};  // no byte the masks look for
            std::memcpy(tail, base, left);
            m = masks_of(tail);
        }
        if (m.ctrl_z != 0) {
            const auto cut = static_cast<unsigned>(std::countr_zero(m.ctrl_z));
            const std::uint64_t before = ~bits_from(cut);
            m.lf &= before;
            m.cr &= before;
            m.g &= before;
            m.x &= before;
            m.y &= before;
            m.z &= before;
            m.odd &= before;
            m.letter_end = 0;
            end = base + cut;
            s.input_ended = true;
        }
        // Whether a letter at the chunk's end starts a plain word shows in the next chunk.
        if constexpr (Traits) {
            if (m.letter_end != 0 && base + chunk_bytes < end && breaks_word(base[chunk_bytes])) m.odd |= m.letter_end;
        }
        // The bytes of the chunk from the line's start on: all but those before a line begun here.
        std::uint64_t from_start = bits_from(static_cast<unsigned>(line.start > base ? line.start - base : 0));
        for (std::uint64_t lfs = m.lf;; lfs &= lfs - 1) {
            // Up to the next LF, or to the chunk's end where there is none (lf_bit 0).
            const std::uint64_t lf_bit = lfs & (0 - lfs);
            const std::uint64_t range = from_start & (lf_bit - 1);
            if constexpr (Traits) {
                scan_part(line, m, range, base, block_end);
            } else {
                // Only what a jump to a block number needs: every one holds a byte of no plain word.
                if ((m.odd & range) != 0) line.traits.words |= trait_odd;
                if (const std::uint64_t cr = m.cr & range; cr != 0 && line.cr == nullptr) line.cr = base + std::countr_zero(cr);
            }
            if (lfs == 0) break;
            const auto k = static_cast<unsigned>(std::countr_zero(lfs));
            end_line(s, out, line, base + k, continued);
            continued = false;
            line = LineScan{};
            line.start = base + k + 1;
            from_start = 0 - (lf_bit << 1);  // nothing where the LF is the chunk's last byte
        }
    }
    if (line.start < end) append_without_cr(slot(s, s.complete).storage, line.start, end);
}

// The caller's block is gone once the feed returns: lines still waiting in the window keep their
// own copy.
void spill_window(ConvertStream& s) {
    for (std::size_t k = 0; k < s.complete; ++k) {
        WindowLine& line = slot(s, k);
        if (line.text.data() == line.storage.data()) continue;
        line.storage.assign(line.text);
        line.text = line.storage.view();
    }
}

// A listing stream's input has ended: the lines left in the window are listed to be written as
// read. The first of them is also listed as renumbering would have made it, for the plunge the
// proof looks for on it.
void list_last_lines(ConvertStream& s) {
    for (std::size_t k = 0; k < s.complete; ++k) {
        LineRecord& line = list_line(s, s.counts.lines - s.complete + k, slot(s, k));
        line.as_read = true;
        if (k == 0) renumber_first_ahead(s, line, true);
    }
    // The line after the last one listed is now in the batch itself.
    s.listing->has_next = false;
}

}  // namespace

std::string_view header_line() { return "(Kestrune Ver " KESTRUNE_VERSION_TEXT ")\n"; }

void convert_begin(ConvertStream& stream, std::string& out) {
    for (WindowLine& line : stream.window) {
        line.storage.clear();  // keeps capacity for the next file
        line.text = {};
    }
    stream.block_jump = false;
    stream.renumbered = false;
    if (stream.changes != nullptr) stream.changes->clear();
    stream.state = start_state();
    rule_reading_begin(stream.rule_reading);
    stream.first = 0;
    stream.complete = 0;
    stream.input_ended = false;
    stream.ctrl_z_line = 0;
    stream.counts = {};
    OutputWriter writer(out, stream.drain);
    const std::string_view header = header_line();
    put_line_text(writer, header.substr(0, header.size() - 1), true);
    stream.output_lines = 1;
}

void convert_feed(ConvertStream& stream, std::string_view in, std::string& out) {
    // An empty block may come without any storage behind it: nothing to read there.
    if (stream.input_ended || in.empty()) return;
    OutputWriter writer(out, stream.drain);
    if (wants_traits(stream))
        feed_lines<true>(stream, in.data(), in.data() + in.size(), writer);
    else
        feed_lines<false>(stream, in.data(), in.data() + in.size(), writer);
    // Every line ended before the Ctrl-Z has been counted; the one it stands on has not.
    if (stream.input_ended) stream.ctrl_z_line = stream.counts.lines + 1;
    spill_window(stream);
    if (stream.listing != nullptr && stream.options.motion_approach) list_next_line(stream);
}

void convert_finish(ConvertStream& stream, std::string& out) {
    // A last line without a line end still counts as a line.
    OutputWriter writer(out, stream.drain);
    WindowLine& reading = slot(stream, stream.complete);
    if (!reading.storage.empty()) complete_stored_line(stream, writer, reading, false);
    if (stream.listing != nullptr) {
        list_last_lines(stream);
        stream.complete = 0;
        stream.input_ended = true;
        return;
    }
    for (std::size_t k = 0; k < stream.complete; ++k) {
        const WindowLine& line = slot(stream, k);
        put_line_text(writer, line.text, line.ends_line);
    }
    stream.complete = 0;
    stream.input_ended = true;
}

void write_batch(ConvertStream& s, const LineBatch& batch, std::string& out) {
    OutputWriter writer(out, s.drain);
    std::size_t found = 0;  // the next approach move the proof found
    for (const LineRecord& line : batch.lines) {
        const std::string_view text = batch.text_of(line);
        if (line.as_read) {
            put_line_text(writer, text, line.ends_line);
            continue;
        }
        WrittenNumber number;
        if (line.renumbered != 0) {
            ++s.counts.blocks_renumbered;
            number = {{}, line.renumbered, line.block_number};
        }
        if (!write_ruled_line(s, writer, text, number, line.ends_line, line.action)) {
            if (s.changes != nullptr) note_line_change(s, ChangeKind::blanked, line.line, 0.0, text);
            continue;
        }
        if (line.held != MoveHeld::none && s.changes != nullptr) note_held(s, line.held, line.approach_height, line.line, text);
        if (line.action == MoveAction::append_approach) {
            const double height = line.raised ? surface_approach_height : line.approach_height;
            if (!line.dropped)
                write_rule_approach(s, writer, s.approach_heights.text_of(height), line.raised, line.line);
            else if (s.changes != nullptr)
                note_held(s, MoveHeld::would_raise, surface_approach_height, line.line, text);
        }
        // An approach move proven after this line. Were the records and the moves ever out of
        // step, the first move not taken would stay first, and no approach would be written
        // after it: the program would only keep its slow plunges.
        if (found < batch.found.size() && batch.found[found].line == line.line) write_approach(s, writer, batch.found[found++]);
    }
}

namespace {

std::string convert_once(std::string_view in, const ConvertOptions& options, ConvertStream& stream) {
    stream.options = options;
    std::string out;
    out.reserve(in.size() + in.size() / 8 + 64);
    convert_begin(stream, out);
    convert_feed(stream, in, out);
    convert_finish(stream, out);
    return out;
}

}  // namespace

std::string convert_plain(std::string_view in, const ConvertOptions& options, ConvertStream& stream) {
    std::string out = convert_once(in, options, stream);
    if (!must_keep_block_numbers(stream)) return out;
    ConvertOptions keep = options;
    keep.keep_block_numbers = true;
    return convert_once(in, keep, stream);
}

std::string convert_plain(std::string_view in, const ConvertOptions& options) {
    ConvertStream stream;
    return convert_plain(in, options, stream);
}

}  // namespace kestrune::convert
