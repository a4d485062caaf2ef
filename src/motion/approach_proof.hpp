// The one question the conversion asks of the motion reading: may the tool rapid down to this
// height right after the line just written? A program is read twice for it. The first read (the
// plan) notes every XY position an approach move will be asked about, span by span between the
// events that forget what was cut; the second, beside the conversion, keeps for each of those
// positions the lowest height the tool centre has reached there, and answers from it. Memory
// grows with the positions of one span, never with the moves.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <string_view>
#include <vector>

#include "floor_table.hpp"
#include "motion_reader.hpp"
#include "words_relay.hpp"

namespace kestrune::motion {

inline constexpr std::uint64_t no_line = std::numeric_limits<std::uint64_t>::max();

// One span of the program between two forgetting events, as the plan read it. Lines are counted
// among the program's own lines read as motion, inserted approach lines left out. A span with no
// position to prove needs no evidence: where the proof's state agrees with the plan's at its
// start, the proof may take over the plan's state at its end instead of reading it.
struct PlannedSpan {
    std::vector<QueryPoint> points;
    std::uint64_t from_line = 0;  // the first line after the one that began the span
    MotionState from_state;       // the state before from_line
    std::uint64_t end_line = no_line;  // the line whose forgetting ends the span; none for the last
    MotionState end_state;             // the state before end_line
};

// The first read: the converted program's lines as written, and where approaches are asked about.
struct ApproachPlan {
    MotionState state;
    std::uint64_t lines = 0;  // program lines read
    PlannedSpan span;                   // the span being read
    bool span_begun_in_line = false;    // a forgetting event in the line being read began it
    std::deque<PlannedSpan> ready;      // spans read to their end, oldest first
    bool ended = false;
    WordsIn words_in;  // the caller's: the words of the lines, read ahead; plan_begin leaves it as it is
    LineWords taken;   // the words of the line taken from words_in, in place for the next
};

void plan_begin(ApproachPlan& plan);
// A line of the program as written; line_read is its ordinal among the lines read, from 0.
void plan_line(ApproachPlan& plan, std::uint64_t line_read, std::string_view line);
// The same for a line whose words have been read already.
void plan_line_words(ApproachPlan& plan, const LineWords& words);
// An inserted approach line.
void plan_inserted_line(ApproachPlan& plan, std::string_view line);
// The same for an inserted line whose words have been read already.
void plan_inserted_words(ApproachPlan& plan, const LineWords& words);
// An approach move right after the line just read will be asked about, if it can be proven at
// all; false when it cannot, and the proof will raise it.
bool plan_query(ApproachPlan& plan);
// The same for a plunge found after it, at the plunge's position.
void plan_query_at(ApproachPlan& plan, double x, double y);
void plan_end(ApproachPlan& plan);

// Gives the positions of the next span of the plan; false when the plan has no more spans (then
// nothing more is proven). The caller may read further into the input to give them.
struct PlanSource {
    void* context = nullptr;
    bool (*next_span)(void* context, PlannedSpan& span) = nullptr;
};

// The second read.
struct ApproachProof {
    MotionState state;
    FloorTable floors;
    PlanSource source;  // the caller's; proof_begin leaves it as it is
    WordsIn words_in;   // the caller's: the words of the lines, read ahead; proof_begin leaves it as it is
    LineWords taken;    // the words of the line taken from words_in, in place for the next
    std::uint64_t lines = 0;
    PlannedSpan span;       // the span being read: its end, for a span passed over
    bool span_begun_in_line = false;
    bool passing = false;   // passing over a span with nothing to prove, up to span.end_line
};

void proof_begin(ApproachProof& proof);
void proof_line(ApproachProof& proof, std::uint64_t line_read, std::string_view line);
// The same for a line whose words have been read already.
void proof_line_words(ApproachProof& proof, const LineWords& words);
void proof_inserted_line(ApproachProof& proof, std::string_view line);
void proof_inserted_words(ApproachProof& proof, const LineWords& words);
// Passing over a span with nothing to prove: no approach can be proven there.
inline bool idle(const ApproachProof& proof) { return proof.passing; }
// The next line given to proof_line will not be read: the caller may give it without its text.
inline bool skips_next_line(const ApproachProof& proof) {
    return proof.passing && proof.lines < proof.span.end_line;
}
// Whether a rapid down to height (as written, six decimals) right after the line just read cannot
// meet material: the tool centre has been at this XY, within reach, at or below that height
// during a feed move since the last forgetting event.
bool proven(const ApproachProof& proof, double height);
// The floor right after the line just read at (x, y), one of the positions planned for it; false
// when there is none.
bool floor_at(const ApproachProof& proof, double x, double y, double& floor);

// A plan read whole, for a program held in one piece: its spans are given one after the other.
PlanSource source_of(ApproachPlan& plan);

}  // namespace kestrune::motion
