#include "convert.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

#include "block_jump.hpp"
#include "byte_scan.hpp"
#include "chunk_masks.hpp"
#include "line_words.hpp"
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

// The approach line as the motion reading sees it: its word and its height's text.
std::string_view approach_line(ConvertStream& s, std::string_view height_text) {
    char* line = s.approach_text;
    std::memcpy(line, approach_move_word.data(), approach_move_word.size());
    std::memcpy(line + approach_move_word.size(), height_text.data(), height_text.size());
    return {line, approach_move_word.size() + height_text.size()};
}

double written_value(std::string_view text) {
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// A renumbered line as it is written, for the motion reading: its new N-word and the rest of the
// line. Only the old number's digits are replaced, and what follows them may still belong to the
// N-word: "N1.$G1X0" is a controller command, ".$G1X0" alone is not. Where the bytes replaced are
// "N" and digits only (ReplacedPrefix::number_only) the line is read as read instead: an N-word's
// digits say nothing of the motion, and the rest of the line follows both forms of it alike. A
// run with a further "N" reads otherwise ("N1NG1" is a jump, "N20G1" a feed move), and so does an
// "N" without digits.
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
        default: return ChangeKind::held_descent;
    }
}

// A change to the line just written, or after it, for a report; input_line counts from 0. Only
// a blanked line or a descent kept shows its text: the others are lines the output holds.
[[gnu::noinline]] void note_line_change(ConvertStream& s, ChangeKind kind, std::uint64_t input_line, double height,
                                        std::string_view text = {}) {
    const bool shows_text = kind == ChangeKind::blanked || kind == ChangeKind::held_descent;
    note_change(*s.changes, kind, s.output_lines, input_line + 1, height, shows_text ? text : std::string_view{});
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
ReplacedPrefix renumber_ahead(ConvertStream& s, std::string_view text, ConversionState& state) {
    const ReplacedPrefix replaced = renumbered_prefix(text, state);
    if (replaced.length == 0 || s.options.keep_block_numbers) return {};
    s.renumbered = true;
    return replaced;
}

// A plunge on the line after the current one, as it will be written. Whether that line is among
// the last three, written as read, or is renumbered first is not known until two more lines have
// been read, so the plunge must be one in either form. renumber gives the prefix renumbering would
// replace on that line and, where that is not a number only, its new N-word.
template <class Renumber>
bool plunge_on(ConvertStream& s, const motion::MotionState& after, std::string_view next_text, std::uint64_t next_line,
               Renumber&& renumber, motion::Plunge& plunge) {
    // Most lines leave no rapid in G90 with every axis known: then the next line need not be read.
    if (!motion::may_plunge_after(after)) return false;
    if (s.next_words_line != next_line) {
        motion::WordsIn& read_ahead = s.planning != nullptr ? s.planning->words_in : s.proof.words_in;
        if (!motion::relayed_words(read_ahead, next_line, next_text, s.next_words))
            s.next_words = motion::read_words(next_text);
        s.next_words_line = next_line;
    }
    if (!motion::plunge_after_words(after, s.next_words, plunge)) return false;
    char word[block_word_max];
    std::string_view new_word;
    const ReplacedPrefix replaced = renumber(word, new_word);
    if (replaced.number_only) return true;
    motion::Plunge as_renumbered;
    return motion::plunge_after(after, renumbered_text(s, new_word, next_text.substr(replaced.length)), as_renumbered) &&
           as_renumbered.to_z == plunge.to_z && as_renumbered.rate_known == plunge.rate_known &&
           as_renumbered.rate == plunge.rate;
}

// The same for the line after the current one in the window, renumbered from the stream's state.
bool next_plunge(ConvertStream& s, const motion::MotionState& after, motion::Plunge& plunge) {
    const WindowLine& next = slot(s, 1);
    const auto renumber = [&](char (&word)[block_word_max], std::string_view& new_word) {
        ConversionState state = s.state;
        const ReplacedPrefix replaced = renumber_ahead(s, next.text, state);
        if (!replaced.number_only) new_word = format_block_word(word, state);
        return replaced;
    };
    return plunge_on(s, after, next.text, s.counts.lines - (s.window.size() - 1), renumber, plunge);
}

// And for a line listed, renumbered as the listing stream renumbered it.
bool listed_plunge(ConvertStream& s, const motion::MotionState& after, const ListedLine& next, motion::Plunge& plunge) {
    const auto renumber = [&](char (&word)[block_word_max], std::string_view& new_word) {
        if (!next.number_only) new_word = format_block_word(word, next.block_number);
        return ReplacedPrefix{next.renumbered, next.number_only};
    };
    return plunge_on(s, after, next.text, next.line, renumber, plunge);
}

constexpr double seconds_per_minute = 60.0;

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

// The first read for the proof with motion_approach: the renumbering, no rules, and the positions
// of the plunges a rapid could shorten.
void plan_motion_line(ConvertStream& s) {
    const WindowLine& current = slot(s, 0);
    const ReplacedPrefix replaced = renumber_current(s, current.text);
    if (!replaced.number_only) {
        char word[block_word_max];
        motion::plan_line(*s.planning, current_line(s),
                          renumbered_text(s, format_block_word(word, s.state), current.text.substr(replaced.length)));
    } else if (s.next_words_line == current_line(s)) {
        motion::plan_line_words(*s.planning, s.next_words);
    } else {
        motion::plan_line(*s.planning, current_line(s), current.text);
    }
    motion::Plunge plunge;
    if (next_plunge(s, s.planning->state, plunge))
        motion::plan_query_at(*s.planning, plunge.x, plunge.y);
}

// With motion_approach, a line is read as motion as it is written: as read where that reads the
// same, and from the words already read for its plunge where there are any.
void prove_written_line(ConvertStream& s, std::uint64_t line, std::string_view text, bool number_only,
                        std::string_view new_word, std::string_view rest) {
    if (!number_only)
        motion::proof_line(s.proof, line, renumbered_text(s, new_word, rest));
    else if (s.next_words_line == line)
        motion::proof_line_words(s.proof, s.next_words);
    else
        motion::proof_line(s.proof, line, text);
}

// The approach move after a line, once the proof has read it: one where the next line plunges at
// feed over a floor the tool has already cut, or with work_top anywhere, low enough to save some
// feed. next_plunge finds the plunge from the state after the line. The proof reads the approach
// line as it will be written.
template <class NextPlunge>
bool prove_motion_approach(ConvertStream& s, std::uint64_t line, NextPlunge&& next_plunge, ApproachAnswer& approach) {
    // The plan notes the place of every plunge it finds, floor or none: a span passed over holds
    // no plunge, and with work_top no approach either.
    if (motion::idle(s.proof)) return false;
    motion::Plunge plunge;
    if (!next_plunge(s.proof.state, plunge)) return false;
    std::optional<double> floor;
    if (double f; motion::floor_at(s.proof, plunge.x, plunge.y, f)) floor = f;
    const PlungeApproach made = approach_before_plunge(plunge.from_z, plunge.to_z, floor, s.options.work_top);
    if (!made.insert) return false;
    approach = {line, made.height, made.saved, plunge.rate_known ? made.saved / plunge.rate * seconds_per_minute : 0.0,
                made.on_work_top};
    motion::proof_inserted_line(s.proof, approach_line(s, s.approach_heights.text_of(made.height)));
    return true;
}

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

// The line step with motion_approach: the line renumbered and written, then an approach move
// where the next line plunges at feed over a floor the tool has already cut.
void convert_motion_line(ConvertStream& s, OutputWriter& out) {
    const WindowLine& current = slot(s, 0);
    const ReplacedPrefix replaced = renumber_current(s, current.text);
    const std::size_t renumbered = replaced.length;
    const std::string_view rest = current.text.substr(renumbered);
    char word[block_word_max];
    std::string_view new_word;
    if (renumbered != 0) {
        ++s.counts.blocks_renumbered;
        new_word = format_block_word(word, s.state);
        out.put(new_word);
    }
    put_line_text(out, rest, current.ends_line);
    ++s.output_lines;
    const std::uint64_t line = current_line(s);
    prove_written_line(s, line, current.text, replaced.number_only, new_word, rest);
    ApproachAnswer approach;
    const auto plunge = [&](const motion::MotionState& after, motion::Plunge& p) { return next_plunge(s, after, p); };
    if (prove_motion_approach(s, line, plunge, approach)) write_approach(s, out, approach);
}

// The first read for the proof: the same rules and renumbering, and the same lines read as
// motion, but nothing written.
void plan_current_line(ConvertStream& s) {
    if (s.options.motion_approach) return plan_motion_line(s);
    const WindowLine& current = slot(s, 0);
    const ReplacedPrefix replaced = renumber_current(s, current.text);
    const std::size_t renumbered = replaced.length;
    // The new N-word is written out only where something reads it: most lines are read as read.
    char word[block_word_max];
    WrittenNumber number;
    if (renumbered != 0) number = {{}, renumbered, s.state.block_number};
    const MoveDecision decision = rule_step(s, current, number, word, replaced.number_only);
    if (decision.action == MoveAction::blank) return;
    motion::plan_line(*s.planning, current_line(s),
                      replaced.number_only
                          ? current.text
                          : renumbered_text(s, with_word(number, word).word, current.text.substr(renumbered)));
    if (decision.action != MoveAction::append_approach) return;
    rule_read_approach_line(s, decision);
    // An approach that cannot be proven is raised: the plan reads it at the height it will have,
    // or not at all where raised it would not go down.
    double height = decision.approach_height;
    if (height < surface_approach_height && !motion::plan_query(*s.planning)) {
        if (decision.dropped_if_raised) return;
        height = surface_approach_height;
    }
    motion::plan_inserted_line(*s.planning, approach_line(s, s.approach_heights.text_of(height)));
}

// With safe_approach, the line just written is read as motion: as read where that reads the same,
// else as written. Kept out of the line step, which most runs take without it.
[[gnu::noinline]] void prove_line(ConvertStream& s, std::uint64_t ordinal, std::string_view line, std::size_t renumbered,
                                  bool as_read, std::string_view word) {
    const bool read = !motion::skips_next_line(s.proof);
    motion::proof_line(s.proof, ordinal, !read || as_read ? line : renumbered_text(s, word, line.substr(renumbered)));
}

// The approach move after a line with safe_approach, once the proof has read the line: below the
// surface the tool may only rapid where it has already cut that deep. Returns the height written,
// which the proof then reads, and whether it was raised to the surface height; or, where raised it
// would not take the tool down, that it is not written at all.
std::string_view prove_approach_height(ConvertStream& s, double approach_height, bool dropped_if_raised, bool& raised,
                                        bool& dropped) {
    std::string_view height = s.approach_heights.text_of(approach_height);
    raised = approach_height < surface_approach_height && !motion::proven(s.proof, written_value(height));
    dropped = raised && dropped_if_raised;
    if (dropped) return {};
    if (raised) height = s.approach_heights.text_of(surface_approach_height);
    motion::proof_inserted_line(s.proof, approach_line(s, height));
    return height;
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

// A line held in the window, for a list: its text stays where it is read from, and a line held in
// storage moves to the list with its storage.
std::string_view listed_text(ConvertStream& s, WindowLine& line) {
    if (line.text.empty() || line.text.data() != line.storage.data()) return line.text;
    s.listing->kept.push_back(std::move(line.storage));
    line.storage = LineStorage{};
    return s.listing->kept.back().view();
}

// The line step of a listing stream: the line renumbered and, without motion_approach, given to
// the move rules, as the line step that writes does; it is listed, not written.
void list_current_line(ConvertStream& s) {
    WindowLine& current = slot(s, 0);
    ListedLine line;
    line.line = current_line(s);
    const ReplacedPrefix replaced = renumber_current(s, current.text);
    line.renumbered = replaced.length;
    line.number_only = replaced.number_only;
    line.block_number = s.state.block_number;
    line.ends_line = current.ends_line;
    if (!s.options.motion_approach) {
        char word[block_word_max];
        WrittenNumber number;
        if (replaced.length != 0) number = {{}, replaced.length, s.state.block_number};
        const MoveDecision decision = rule_step(s, current, number, word, replaced.number_only);
        line.action = decision.action;
        line.approach_height = decision.approach_height;
        line.dropped_if_raised = decision.dropped_if_raised;
        line.held = decision.held;
        if (decision.action == MoveAction::append_approach) rule_read_approach_line(s, decision);
    }
    line.text = listed_text(s, current);
    s.listing->lines.push_back(line);
}

// The line steps that do not apply the rules and write, kept out of the way of the one that does.
[[gnu::noinline]] void other_line_step(ConvertStream& s, OutputWriter& out) {
    switch (s.step) {
        case LineStep::motion: return convert_motion_line(s, out);
        case LineStep::plan: return plan_current_line(s);
        case LineStep::list: return list_current_line(s);
        case LineStep::write: break;
    }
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
    if (number.replaced != 0) {
        out.put_block_word(number.block_number);
        text.remove_prefix(number.replaced);
    }
    put_line_text(out, text, ends_line);
    return true;
}

// The line step for the current line, once a read-ahead line shows it is not among the last three.
// A renumbered line is written with its new N-word in front of the rest of its text; the line
// itself is not rewritten, since nothing reads it after it is written.
void convert_current_line(ConvertStream& s, OutputWriter& out) {
    if (s.step != LineStep::write) [[unlikely]] return other_line_step(s, out);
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
    const bool safe = s.options.safe_approach;
    if (safe) prove_line(s, current_line(s), current.text, renumbered, replaced.number_only, with_word(number, word).word);
    if (decision.action == MoveAction::append_approach) {
        rule_read_approach_line(s, decision);
        bool raised = false, dropped = false;
        const std::string_view height =
            safe ? prove_approach_height(s, decision.approach_height, decision.dropped_if_raised, raised, dropped)
                 : s.approach_heights.text_of(decision.approach_height);
        if (!dropped)
            write_rule_approach(s, out, height, raised, current_line(s));
        else if (s.changes != nullptr)
            note_held(s, MoveHeld::would_raise, surface_approach_height, current_line(s), current.text);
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
    WindowLine& written = slot(s, 0);  // its slot receives the next line read
    written.storage.clear();
    written.text = {};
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

// With motion_approach, the line a proving stream left waiting, proven with the line after it.
void prove_listed_line(ConvertStream& s, const ListedLine& next) {
    ListedLines& list = *s.waiting_list;
    const ListedLine& line = list.lines[s.waiting_index];
    s.waiting_list = nullptr;
    char word[block_word_max];
    std::string_view new_word;
    if (line.renumbered != 0 && !line.number_only) new_word = format_block_word(word, line.block_number);
    prove_written_line(s, line.line, line.text, line.number_only, new_word, line.text.substr(line.renumbered));
    ApproachAnswer approach;
    const auto plunge = [&](const motion::MotionState& after, motion::Plunge& p) {
        return listed_plunge(s, after, next, p);
    };
    if (prove_motion_approach(s, line.line, plunge, approach)) list.found.moves.push_back(approach);
}

// A listing stream's input has ended: the lines left in the window are listed to be written as
// read. The first of them is also listed as renumbering would have made it, for the plunge the
// proof looks for on it.
void list_last_lines(ConvertStream& s) {
    for (std::size_t k = 0; k < s.complete; ++k) {
        WindowLine& held = slot(s, k);
        ListedLine line;
        line.line = s.counts.lines - s.complete + k;
        line.ends_line = held.ends_line;
        line.as_read = true;
        if (k == 0) {
            ConversionState state = s.state;
            const ReplacedPrefix replaced = renumber_ahead(s, held.text, state);
            line.renumbered = replaced.length;
            line.number_only = replaced.number_only;
            line.block_number = state.block_number;
        }
        line.text = listed_text(s, held);
        s.listing->lines.push_back(line);
    }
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
    stream.next_words_line = ~std::uint64_t{0};
    stream.step = stream.planning != nullptr        ? LineStep::plan
                  : stream.listing != nullptr       ? LineStep::list
                  : stream.options.motion_approach ? LineStep::motion
                                                    : LineStep::write;
    if (stream.planning != nullptr) {
        motion::plan_begin(*stream.planning);
        return;
    }
    stream.waiting_list = nullptr;
    if ((stream.options.safe_approach || stream.options.motion_approach) && stream.listing == nullptr)
        motion::proof_begin(stream.proof);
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
}

void convert_finish(ConvertStream& stream, std::string& out) {
    // A last line without a line end still counts as a line.
    OutputWriter writer(out, stream.drain);
    WindowLine& reading = slot(stream, stream.complete);
    if (!reading.storage.empty()) complete_stored_line(stream, writer, reading, false);
    if (stream.planning != nullptr) {
        motion::plan_end(*stream.planning);
        stream.complete = 0;
        stream.input_ended = true;
        return;
    }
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

void prove_listed(ConvertStream& s, ListedLines& lines) {
    if (!s.options.motion_approach) {
        for (ListedLine& line : lines.lines) {
            if (line.as_read || line.action == MoveAction::blank) continue;
            // The new N-word is read only where the line does not read as read.
            char word[block_word_max];
            std::string_view new_word;
            if (line.renumbered != 0 && !line.number_only) new_word = format_block_word(word, line.block_number);
            prove_line(s, line.line, line.text, line.renumbered, line.number_only, new_word);
            if (line.action == MoveAction::append_approach)
                prove_approach_height(s, line.approach_height, line.dropped_if_raised, line.raised, line.dropped);
        }
        return;
    }
    prove_waiting_line(s, lines);
    for (std::size_t k = 0; k < lines.lines.size(); ++k) {
        if (s.waiting_list != nullptr) prove_listed_line(s, lines.lines[k]);
        if (!lines.lines[k].as_read) {
            s.waiting_list = &lines;
            s.waiting_index = k;
        }
    }
}

void prove_waiting_line(ConvertStream& s, const ListedLines& next) {
    if (s.waiting_list != nullptr && !next.lines.empty()) prove_listed_line(s, next.lines.front());
}

void write_listed(ConvertStream& s, ListedLines& lines, std::string& out) {
    OutputWriter writer(out, s.drain);
    ApproachAnswers& found = lines.found;
    for (const ListedLine& line : lines.lines) {
        if (line.as_read) {
            put_line_text(writer, line.text, line.ends_line);
            continue;
        }
        WrittenNumber number;
        if (line.renumbered != 0) {
            ++s.counts.blocks_renumbered;
            number = {{}, line.renumbered, line.block_number};
        }
        if (!write_ruled_line(s, writer, line.text, number, line.ends_line, line.action)) {
            if (s.changes != nullptr) note_line_change(s, ChangeKind::blanked, line.line, 0.0, line.text);
            continue;
        }
        if (line.held != MoveHeld::none && s.changes != nullptr)
            note_held(s, line.held, line.approach_height, line.line, line.text);
        if (line.action == MoveAction::append_approach) {
            const double height = line.raised ? surface_approach_height : line.approach_height;
            if (!line.dropped)
                write_rule_approach(s, writer, s.approach_heights.text_of(height), line.raised, line.line);
            else if (s.changes != nullptr)
                note_held(s, MoveHeld::would_raise, surface_approach_height, line.line, line.text);
        }
        // An approach move proven after this line. Were the list and its moves ever out of step,
        // the first move not taken would stay first, and no approach would be written after it:
        // the program would only keep its slow plunges.
        if (found.taken < found.moves.size() && found.moves[found.taken].line == line.line)
            write_approach(s, writer, found.moves[found.taken++]);
    }
}

namespace {

std::string convert_once(std::string_view in, const ConvertOptions& options, ConvertStream& stream) {
    stream.options = options;
    std::string out;
    out.reserve(in.size() + in.size() / 8 + 64);
    if (!options.safe_approach && !options.motion_approach) {
        convert_begin(stream, out);
        convert_feed(stream, in, out);
        convert_finish(stream, out);
        return out;
    }
    motion::HeldPlan held;
    motion::WordsRecords words;
    LineWordsReader reader;
    read_line_words(reader, in, words);
    ConvertStream first;
    first.planning = &held.plan;
    held.plan.words_in = {motion::cursor_of(words)};
    first.options = options;
    std::string none;
    convert_begin(first, none);
    convert_feed(first, in, none);
    convert_finish(first, none);
    // The lines are listed, proven by a stream of their own, as the driver proves them beside the
    // conversion, and only then written.
    ListedLines lines;
    stream.listing = &lines;
    convert_begin(stream, out);
    convert_feed(stream, in, out);
    convert_finish(stream, out);
    stream.listing = nullptr;
    ConvertStream proving;
    proving.options = options;
    proving.proof.source = motion::source_of(held);
    proving.proof.words_in = {motion::cursor_of(words)};
    convert_begin(proving, none);
    prove_listed(proving, lines);
    write_listed(stream, lines, out);
    return out;
}

}  // namespace

std::string convert_buffer(std::string_view in, const ConvertOptions& options, ConvertStream& stream) {
    std::string out = convert_once(in, options, stream);
    if (!must_keep_block_numbers(stream)) return out;
    ConvertOptions keep = options;
    keep.keep_block_numbers = true;
    return convert_once(in, keep, stream);
}

std::string convert_buffer(std::string_view in, const ConvertOptions& options) {
    ConvertStream stream;
    return convert_buffer(in, options, stream);
}

}  // namespace kestrune::convert
