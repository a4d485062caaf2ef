#include "approach_proof.hpp"

namespace kestrune::motion {

namespace {

// A forgetting event ends the span at the line being read; the reading calls this before the
// line changes the state.
void plan_forget(void* context) {
    auto& plan = *static_cast<ApproachPlan*>(context);
    plan.span.end_line = plan.lines;
    plan.span.end_state = plan.state;
    make_distinct(plan.span.points);
    plan.ready.push_back(std::move(plan.span));
    plan.span = PlannedSpan{};
    plan.span.from_line = plan.lines + 1;
    plan.span_begun_in_line = true;
}

void next_span(ApproachProof& proof) {
    PlannedSpan span;
    if (proof.source.next_span == nullptr || !proof.source.next_span(proof.source.context, span)) {
        span = PlannedSpan{};
        span.from_line = no_line;  // nothing is known of it: it is read
    }
    proof.floors.reset(std::move(span.points));
    span.points = {};
    proof.span = std::move(span);
}

// At the start of a span with nothing to prove, in the state the plan had there, the span can be
// passed over: reading it would change nothing but the state, and the plan knows that at its end.
void maybe_pass(ApproachProof& proof) {
    if (proof.floors.positions() == 0 && proof.span.from_line == proof.lines && proof.state == proof.span.from_state)
        proof.passing = true;
}

void proof_forget(void* context) {
    auto& proof = *static_cast<ApproachProof*>(context);
    next_span(proof);
    proof.span_begun_in_line = true;
}

void proof_segment(void* context, const Segment& move) { static_cast<ApproachProof*>(context)->floors.add(move); }

void proof_arc(void* context, const Arc& move) { static_cast<ApproachProof*>(context)->floors.add(move); }

bool held_next_span(void* context, PlannedSpan& span) {
    auto& plan = *static_cast<ApproachPlan*>(context);
    if (plan.ready.empty()) return false;
    span = std::move(plan.ready.front());
    plan.ready.pop_front();
    return true;
}

}  // namespace

void plan_begin(ApproachPlan& plan) {
    plan.state = {};
    plan.lines = 0;
    plan.span = PlannedSpan{};
    plan.span_begun_in_line = false;
    plan.ready.clear();
    plan.ended = false;
}

void plan_line(ApproachPlan& plan, std::uint64_t line_read, std::string_view line) {
    // Taken into the words kept in place: a line's words need no fresh start, as taking them sets
    // all of them but the values of letters not given as plain numbers, which none reads.
    if (relayed_words(plan.words_in, line_read, line, plan.taken))
        plan_line_words(plan, plan.taken);
    else
        plan_line_words(plan, read_words(line));
}

void plan_line_words(ApproachPlan& plan, const LineWords& words) {
    const EvidenceSink sink{&plan, nullptr, nullptr, &plan_forget};
    follow_words(plan.state, words, sink);
    if (plan.span_begun_in_line) plan.span.from_state = plan.state;
    plan.span_begun_in_line = false;
    ++plan.lines;
}

void plan_inserted_line(ApproachPlan& plan, std::string_view line) { plan_inserted_words(plan, read_words(line)); }

void plan_inserted_words(ApproachPlan& plan, const LineWords& words) {
    // An approach line forgets nothing: it only moves Z.
    follow_words(plan.state, words, EvidenceSink{});
}

bool plan_query(ApproachPlan& plan) {
    QueryPoint p;
    if (!approach_position(plan.state, p.x, p.y)) return false;
    plan.span.points.push_back(p);
    return true;
}

void plan_query_at(ApproachPlan& plan, double x, double y) { plan.span.points.push_back({x, y}); }

void plan_end(ApproachPlan& plan) {
    if (plan.ended) return;
    make_distinct(plan.span.points);
    plan.span.end_line = no_line;
    plan.ready.push_back(std::move(plan.span));
    plan.span = PlannedSpan{};
    plan.ended = true;
}

void proof_begin(ApproachProof& proof) {
    proof.state = {};
    proof.lines = 0;
    proof.passing = false;
    proof.span_begun_in_line = false;
    next_span(proof);
    maybe_pass(proof);
}

namespace {

// A line of a span passed over is counted, not read: true when this one is.
[[gnu::always_inline]] inline bool passes_over(ApproachProof& proof) {
    if (!proof.passing) return false;
    if (proof.lines < proof.span.end_line) {
        ++proof.lines;
        return true;
    }
    // The line that ends the span passed over, read from the state the plan had before it.
    proof.state = proof.span.end_state;
    proof.passing = false;
    return false;
}

[[gnu::always_inline]] inline void read_proof_line(ApproachProof& proof, const LineWords& words) {
    const EvidenceSink sink{&proof, &proof_segment, &proof_arc, &proof_forget};
    follow_words(proof.state, words, sink);
    ++proof.lines;
    if (proof.span_begun_in_line) maybe_pass(proof);
    proof.span_begun_in_line = false;
}

}  // namespace

void proof_line(ApproachProof& proof, std::uint64_t line_read, std::string_view line) {
    if (passes_over(proof)) return;
    if (relayed_words(proof.words_in, line_read, line, proof.taken))
        read_proof_line(proof, proof.taken);
    else
        read_proof_line(proof, read_words(line));
}

void proof_line_words(ApproachProof& proof, const LineWords& words) {
    if (!passes_over(proof)) read_proof_line(proof, words);
}

void proof_inserted_line(ApproachProof& proof, std::string_view line) {
    if (proof.passing) return;
    follow_words(proof.state, read_words(line), EvidenceSink{});
}

void proof_inserted_words(ApproachProof& proof, const LineWords& words) {
    if (proof.passing) return;
    follow_words(proof.state, words, EvidenceSink{});
}

bool proven(const ApproachProof& proof, double height) {
    double x, y, floor;
    if (proof.passing) return false;
    if (!approach_position(proof.state, x, y)) return false;
    if (!proof.floors.floor_at(x, y, floor)) return false;
    return floor <= height + height_noise;
}

bool floor_at(const ApproachProof& proof, double x, double y, double& floor) {
    if (proof.passing || blocking(proof.state)) return false;
    return proof.floors.floor_at(x, y, floor);
}

PlanSource source_of(ApproachPlan& plan) { return {&plan, &held_next_span}; }

}  // namespace kestrune::motion
