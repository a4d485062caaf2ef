#include "approach_proof.hpp"

namespace kestrune::motion {

namespace {

// Floor and height agree within the noise of decimal fractions in doubles.
constexpr double height_noise = 1e-9;

void plan_forget(void* context) {
    auto& plan = *static_cast<ApproachPlan*>(context);
    make_distinct(plan.span);
    plan.ready.push_back(std::move(plan.span));
    plan.span.clear();
}

void next_span(ApproachProof& proof) {
    std::vector<QueryPoint> points;
    if (proof.source.next_span == nullptr || !proof.source.next_span(proof.source.context, points)) points.clear();
    proof.floors.reset(std::move(points));
}

void proof_forget(void* context) { next_span(*static_cast<ApproachProof*>(context)); }

void proof_segment(void* context, const Segment& move) { static_cast<ApproachProof*>(context)->floors.add(move); }

void proof_arc(void* context, const Arc& move) { static_cast<ApproachProof*>(context)->floors.add(move); }

bool held_next_span(void* context, std::vector<QueryPoint>& points) {
    auto& plan = static_cast<HeldPlan*>(context)->plan;
    if (plan.ready.empty()) return false;
    points = std::move(plan.ready.front());
    plan.ready.pop_front();
    return true;
}

}  // namespace

void plan_begin(ApproachPlan& plan) {
    plan.state = {};
    plan.span.clear();
    plan.ready.clear();
    plan.ended = false;
}

void plan_line(ApproachPlan& plan, std::string_view line) {
    const EvidenceSink sink{&plan, nullptr, nullptr, &plan_forget};
    follow_line(plan.state, line, sink);
}

void plan_query(ApproachPlan& plan) {
    QueryPoint p;
    if (approach_position(plan.state, p.x, p.y)) plan.span.push_back(p);
}

void plan_query_at(ApproachPlan& plan, double x, double y) { plan.span.push_back({x, y}); }

void plan_end(ApproachPlan& plan) {
    if (plan.ended) return;
    plan_forget(&plan);
    plan.ended = true;
}

void proof_begin(ApproachProof& proof) {
    proof.state = {};
    next_span(proof);
}

void proof_line(ApproachProof& proof, std::string_view line) {
    const EvidenceSink sink{&proof, &proof_segment, &proof_arc, &proof_forget};
    follow_line(proof.state, line, sink);
}

bool proven(const ApproachProof& proof, double height) {
    double x, y, floor;
    if (!approach_position(proof.state, x, y)) return false;
    if (!proof.floors.floor_at(x, y, floor)) return false;
    return floor <= height + height_noise;
}

bool floor_at(const ApproachProof& proof, double x, double y, double& floor) {
    if (blocking(proof.state)) return false;
    return proof.floors.floor_at(x, y, floor);
}

PlanSource source_of(HeldPlan& held) { return {&held, &held_next_span}; }

}  // namespace kestrune::motion
