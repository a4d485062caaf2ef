// The one question the conversion asks of the motion reading: may the tool rapid down to this
// height right after the line just written? A program is read twice for it. The first read (the
// plan) notes every XY position an approach move will be asked about, span by span between the
// events that forget what was cut; the second, beside the conversion, keeps for each of those
// positions the lowest height the tool centre has reached there, and answers from it. Memory
// grows with the positions of one span, never with the moves.
#pragma once

#include <deque>
#include <string_view>
#include <vector>

#include "floor_table.hpp"
#include "motion_reader.hpp"

namespace kestrune::motion {

// The first read: the converted program's lines as written, and where approaches are asked about.
struct ApproachPlan {
    MotionState state;
    std::vector<QueryPoint> span;               // the positions of the span being read
    std::deque<std::vector<QueryPoint>> ready;  // spans read to their end, oldest first
    bool ended = false;
};

void plan_begin(ApproachPlan& plan);
void plan_line(ApproachPlan& plan, std::string_view line);
// An approach move right after the line just read will be asked about.
void plan_query(ApproachPlan& plan);
// The same for a plunge found after it, at the plunge's position.
void plan_query_at(ApproachPlan& plan, double x, double y);
void plan_end(ApproachPlan& plan);

// Gives the positions of the next span of the plan; false when the plan has no more spans (then
// nothing more is proven). The caller may read further into the input to give them.
struct PlanSource {
    void* context = nullptr;
    bool (*next_span)(void* context, std::vector<QueryPoint>& points) = nullptr;
};

// The second read.
struct ApproachProof {
    MotionState state;
    FloorTable floors;
    PlanSource source;  // the caller's; proof_begin leaves it as it is
};

void proof_begin(ApproachProof& proof);
void proof_line(ApproachProof& proof, std::string_view line);
// Whether a rapid down to height (as written, six decimals) right after the line just read cannot
// meet material: the tool centre has been at this XY, within reach, at or below that height
// during a feed move since the last forgetting event.
bool proven(const ApproachProof& proof, double height);
// The floor right after the line just read at (x, y), one of the positions planned for it; false
// when there is none.
bool floor_at(const ApproachProof& proof, double x, double y, double& floor);

// A plan held whole, for a program read in one piece: its spans are given one after the other.
struct HeldPlan {
    ApproachPlan plan;
};
PlanSource source_of(HeldPlan& held);

}  // namespace kestrune::motion
