#include "plan_reader.hpp"

#include <string>
#include <utility>

namespace kestrune::driver {

namespace {

// The plan may read ahead of the proof by this many positions, or spans, a few megabytes; it
// always reads a whole span, however many positions that holds.
constexpr std::size_t max_points_ahead = 1 << 18;
constexpr std::size_t max_spans_ahead = 1 << 12;
// And by this many bytes of words, some tens of thousands of lines; beyond them, while the proof
// waits for a span longer than that, the plan reads on without keeping the words.
constexpr std::size_t max_words_ahead = 8 << 20;
// Room for the words of a plan block of ordinary lines, so that keeping them seldom moves them.
constexpr std::size_t block_words_room = 1 << 18;

}  // namespace

PlanReader::PlanReader(platform::Platform& system, std::vector<char>& block, convert::ConvertStream& stream,
                       motion::ApproachPlan& plan)
    : system_(system), block_(block), stream_(stream), plan_(plan) {
    stream_.planning = &plan_;
    std::string none;
    convert::convert_begin(stream_, none);
    plan_.words_out = {this, &put_words};
    try {
        worker_ = std::thread([this] { read_all(); });
    } catch (...) {
        // No thread to be had: the plan is read in the proof's own time instead, as it asks, and
        // the proof reads its lines itself.
        plan_.words_out = {};
    }
}

motion::WordsIn PlanReader::words() {
    if (!worker_.joinable()) return {};
    return {this, &take_words};
}

PlanReader::~PlanReader() { finish(); }

platform::IoStatus PlanReader::finish() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    plan_.words_out = {};
    return status_;
}

void PlanReader::finish_plan() {
    std::string none;
    convert::convert_finish(stream_, none);
}

void PlanReader::read_block(platform::IoStatus& status) {
    std::size_t got = 0;
    if (status == platform::IoStatus::ok) status = system_.read_second(block_.data(), block_.size(), got);
    if (got == 0) {  // the end, or a failed read: nothing more can be planned
        finish_plan();
        return;
    }
    std::string none;
    convert::convert_feed(stream_, {block_.data(), got}, none);
    if (stream_.input_ended) finish_plan();
}

void PlanReader::hand_over() {
    std::lock_guard lock(mutex_);
    if (recording_.used != 0) {
        word_bytes_ += recording_.used;
        word_blocks_.push_back(std::move(recording_));
        recording_ = std::move(spare_words_);
        spare_words_ = {};
        recording_.used = 0;
    }
    reserve_words(recording_, block_words_room);
    while (!plan_.ready.empty()) {
        queued_points_ += plan_.ready.front().points.size();
        spans_.push_back(std::move(plan_.ready.front()));
        plan_.ready.pop_front();
    }
    if (plan_.ended) finished_ = true;
}

void PlanReader::read_all() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stop_ || (queued_points_ <= max_points_ahead && spans_.size() <= max_spans_ahead &&
                                 (word_bytes_ <= max_words_ahead || proof_waiting_));
            });
            if (stop_) break;
            recording_kept_ = word_bytes_ <= max_words_ahead;
        }
        platform::IoStatus s = platform::IoStatus::ok;
        read_block(s);
        if (s != platform::IoStatus::ok) {
            std::lock_guard lock(mutex_);
            status_ = s;
        }
        const bool ended = plan_.ended;
        hand_over();
        changed_.notify_all();
        if (ended) break;
    }
    // Stopped early or not, the proof must not wait for more.
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void PlanReader::put_words(void* context, std::uint64_t line, std::string_view text, const motion::LineWords& words) {
    auto& r = *static_cast<PlanReader*>(context);
    // A span with no position to prove is passed over, not read: its words are kept only once it
    // has one, or when the span before had one.
    const motion::PlannedSpan& span = r.plan_.span;
    if (span.from_line != r.span_from_) {
        r.span_from_ = span.from_line;
        r.last_span_asked_ = r.span_asked_;
        r.span_asked_ = false;
    }
    if (!span.points.empty()) r.span_asked_ = true;
    if (r.recording_kept_ && (r.span_asked_ || r.last_span_asked_)) motion::put_words(r.recording_, line, text, words);
}

bool PlanReader::next_words_block() {
    {
        std::lock_guard lock(mutex_);
        word_bytes_ -= taking_.used;
        taking_.used = 0;
        if (spare_words_.room < taking_.room) std::swap(spare_words_, taking_);
        if (!word_blocks_.empty()) {
            taking_ = std::move(word_blocks_.front());
            word_blocks_.pop_front();
        } else if (finished_) {
            words_ended_ = true;
        }
    }
    changed_.notify_all();  // the plan may wait for room
    taken_ = motion::cursor_of(taking_);
    return taking_.used != 0;
}

bool PlanReader::take_words(void* context, std::uint64_t line, std::string_view text, motion::LineWords& words) {
    auto& r = *static_cast<PlanReader*>(context);
    for (;;) {
        switch (motion::take_words(r.taken_, line, text, words)) {
            case motion::Taken::words: return true;
            case motion::Taken::missing: return false;
            case motion::Taken::ended: break;
        }
        if (r.words_ended_ || !r.next_words_block()) return false;
    }
}

bool PlanReader::next_span(void* context, motion::PlannedSpan& points) {
    auto& r = *static_cast<PlanReader*>(context);
    if (!r.worker_.joinable()) {
        // Without a thread: read on until the plan has the span.
        while (r.plan_.ready.empty() && !r.plan_.ended) r.read_block(r.status_);
        if (r.plan_.ready.empty()) return false;
        points = std::move(r.plan_.ready.front());
        r.plan_.ready.pop_front();
        return true;
    }
    std::unique_lock lock(r.mutex_);
    if (r.spans_.empty() && !r.finished_) {
        r.proof_waiting_ = true;
        r.changed_.notify_all();
        r.changed_.wait(lock, [&] { return !r.spans_.empty() || r.finished_; });
        r.proof_waiting_ = false;
    }
    if (r.spans_.empty()) return false;
    points = std::move(r.spans_.front());
    r.spans_.pop_front();
    r.queued_points_ -= points.points.size();
    lock.unlock();
    r.changed_.notify_all();
    return true;
}

}  // namespace kestrune::driver
