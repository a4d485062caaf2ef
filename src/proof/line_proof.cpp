#include "line_proof.hpp"

#include <optional>

#include "approach_height.hpp"
#include "move_rules.hpp"
#include "plunge_approach.hpp"
#include "renumber.hpp"

namespace kestrune::proof {

namespace {

using convert::LineBatch;
using convert::LineRecord;
using convert::MoveAction;

constexpr double seconds_per_minute = 60.0;

// The plan and the proof read the records alike; only what they do at a line, at an approach and
// at a plunge differs. Each side is a small struct over the reading of src/motion.
struct PlanSide {
    motion::ApproachPlan& plan;
    static constexpr bool proving = false;
    const motion::MotionState& state() const { return plan.state; }
    motion::WordsIn& words_in() { return plan.words_in; }
    bool skips_line() const { return false; }
    void line(std::uint64_t ordinal, std::string_view text) { motion::plan_line(plan, ordinal, text); }
    void line_words(const motion::LineWords& words) { motion::plan_line_words(plan, words); }
    void inserted(const motion::LineWords& words) { motion::plan_inserted_words(plan, words); }
    // Whether an approach after the line just read can be proven at all; the plan notes where.
    bool proves(double) { return motion::plan_query(plan); }
};

struct ProofSide {
    motion::ApproachProof& proof;
    static constexpr bool proving = true;
    const motion::MotionState& state() const { return proof.state; }
    motion::WordsIn& words_in() { return proof.words_in; }
    // A line of a span the proof passes over is counted, not read: its text need not be written.
    bool skips_line() const { return motion::skips_next_line(proof); }
    void line(std::uint64_t ordinal, std::string_view text) { motion::proof_line(proof, ordinal, text); }
    void line_words(const motion::LineWords& words) { motion::proof_line_words(proof, words); }
    void inserted(const motion::LineWords& words) { motion::proof_inserted_words(proof, words); }
    bool proves(double height) { return motion::proven(proof, height); }
};

// A renumbered line as written: its new N-word and the rest of the line.
std::string_view written_text(RecordReading& r, const LineRecord& line, std::string_view text) {
    char word[convert::block_word_max];
    r.written_line.assign(convert::format_block_word(word, line.block_number));
    r.written_line.append(text.substr(line.renumbered));
    return r.written_line.view();
}

// The words of the approach line to the height written, as the line reads.
const motion::LineWords& approach_words(RecordReading& r, std::string_view height) {
    const std::string_view word = convert::approach_move_word;
    const std::string_view last(r.approach_line);
    if (last.size() == word.size() + height.size() && last.substr(word.size()) == height) return r.approach_words;
    r.approach_line.assign(word);
    r.approach_line.append(height);
    r.approach_words = motion::read_words(r.approach_line);
    return r.approach_words;
}

// A line read as motion as it is written: as read where its new N-word replaces "N" and digits
// only, from the words already read for a plunge on it where there are any.
template <class Side>
void read_line(RecordReading& r, Side& side, const LineRecord& line, std::string_view text) {
    if (!line.number_only && !side.skips_line())
        side.line(line.line, written_text(r, line, text));
    else if (r.next_words_line == line.line)
        side.line_words(r.next_words);
    else
        side.line(line.line, text);
}

// A plunge at feed on the next line, the record k of the batch or, past its last, the line read
// ahead after it, from the state after the line just read. Whether that line is among the last
// three, written as read, or is renumbered was not known when the line before it was decided: the
// plunge must be one in either form.
template <class Side>
bool plunge_on(RecordReading& r, Side& side, const LineBatch& batch, std::size_t k, motion::Plunge& plunge) {
    const motion::MotionState& after = side.state();
    // Most lines leave no rapid in G90 with every axis known: then the next line need not be read.
    if (!motion::may_plunge_after(after)) return false;
    const bool ahead = k == batch.lines.size();
    const LineRecord& next = ahead ? batch.next : batch.lines[k];
    if (r.next_words_line != next.line) {
        if (ahead)
            r.next_words = batch.next_words;
        else if (const std::string_view text = batch.text_of(next); !motion::relayed_words(side.words_in(), next.line, text, r.next_words))
            r.next_words = motion::read_words(text);
        r.next_words_line = next.line;
    }
    if (!motion::plunge_after_words(after, r.next_words, plunge)) return false;
    if (next.number_only) return true;
    motion::Plunge as_renumbered;
    const bool renumbered = ahead ? motion::plunge_after_words(after, batch.next_written_words, as_renumbered)
                                  : motion::plunge_after(after, written_text(r, next, batch.text_of(next)), as_renumbered);
    return renumbered && as_renumbered.to_z == plunge.to_z && as_renumbered.rate_known == plunge.rate_known &&
           as_renumbered.rate == plunge.rate;
}

// With safe_approach: a line the rules gave, and the approach they put after it. One below the
// surface that cannot be proven is raised to the surface height, or not written where raised it
// would not go down; the approach line is then read at the height written.
template <class Side>
void read_ruled_line(RecordReading& r, Side& side, LineRecord& line, std::string_view text) {
    if (line.as_read || line.action == MoveAction::blank) return;
    read_line(r, side, line, text);
    if (line.action != MoveAction::append_approach) return;
    // Asked at the height as written, six decimals.
    const bool raised = line.approach_height < convert::surface_approach_height &&
                        !side.proves(r.approach_heights.value_of(line.approach_height));
    const bool dropped = raised && line.dropped_if_raised;
    if constexpr (Side::proving) {
        line.raised = raised;
        line.dropped = dropped;
    }
    if (dropped) return;
    const double height = raised ? convert::surface_approach_height : line.approach_height;
    side.inserted(approach_words(r, r.approach_heights.text_of(height)));
}

// With motion_approach: a line read as written, then the plunge on the line after it. The plan
// notes the place of every plunge it finds, floor or none; the proof decides the approach: one
// where the plunge goes down over a floor the tool has already cut, or with work_top anywhere, low
// enough to save some feed. A span the plan passed over holds no plunge, and with work_top no
// approach either.
template <class Side>
void read_motion_line(RecordReading& r, Side& side, const LineBatch& batch, std::size_t k, LineBatch* found_in) {
    const LineRecord& line = batch.lines[k];
    if (line.as_read) return;
    read_line(r, side, line, batch.text_of(line));
    if (k + 1 == batch.lines.size() && !batch.has_next) return;  // the program's last line
    if constexpr (Side::proving) {
        if (motion::idle(side.proof)) return;
    }
    motion::Plunge plunge;
    if (!plunge_on(r, side, batch, k + 1, plunge)) return;
    if constexpr (!Side::proving) {
        motion::plan_query_at(side.plan, plunge.x, plunge.y);
    } else {
        std::optional<double> floor;
        if (double f; motion::floor_at(side.proof, plunge.x, plunge.y, f)) floor = f;
        const PlungeApproach made = approach_before_plunge(plunge.from_z, plunge.to_z, floor, r.options.work_top);
        if (!made.insert) return;
        found_in->found.push_back({line.line, made.height, made.saved,
                                   plunge.rate_known ? made.saved / plunge.rate * seconds_per_minute : 0.0,
                                   made.on_work_top});
        side.inserted(approach_words(r, r.approach_heights.text_of(made.height)));
    }
}

template <class Side, class Batch>
void read_batch(RecordReading& r, Side& side, Batch& batch) {
    if (!r.options.motion_approach) {
        for (auto& line : batch.lines) {
            if constexpr (Side::proving)
                read_ruled_line(r, side, line, batch.text_of(line));
            else {
                LineRecord copy = line;  // the plan marks nothing
                read_ruled_line(r, side, copy, batch.text_of(line));
            }
        }
        return;
    }
    LineBatch* found_in = nullptr;
    if constexpr (Side::proving) found_in = &batch;
    for (std::size_t k = 0; k < batch.lines.size(); ++k) read_motion_line(r, side, batch, k, found_in);
}

void reading_begin(RecordReading& r, const convert::ConvertOptions& options) {
    r.options = options;
    r.next_words_line = ~std::uint64_t{0};
    r.approach_line.clear();  // no words read yet
}

}  // namespace

void plan_begin(RecordPlan& plan, const convert::ConvertOptions& options) {
    reading_begin(plan.reading, options);
    motion::plan_begin(plan.plan);
}

void plan_batch(RecordPlan& plan, const convert::LineBatch& batch) {
    PlanSide side{plan.plan};
    read_batch(plan.reading, side, batch);
}

void plan_end(RecordPlan& plan) { motion::plan_end(plan.plan); }

void proof_begin(RecordProof& proof, const convert::ConvertOptions& options) {
    reading_begin(proof.reading, options);
    motion::proof_begin(proof.proof);
}

void prove_batch(RecordProof& proof, convert::LineBatch& batch) {
    batch.found.clear();
    ProofSide side{proof.proof};
    read_batch(proof.reading, side, batch);
}

}  // namespace kestrune::proof
