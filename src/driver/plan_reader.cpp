#include "plan_reader.hpp"

#include <string>

namespace kestrune::driver {

namespace {

// The plan may read ahead of the proof by this many positions, or spans, a few megabytes; it
// always reads a whole span, however many positions that holds.
constexpr std::size_t max_points_ahead = 1 << 18;
constexpr std::size_t max_spans_ahead = 1 << 12;

}  // namespace

PlanReader::PlanReader(platform::Platform& system, std::vector<char>& block, convert::ConvertStream& stream,
                       motion::ApproachPlan& plan)
    : system_(system), block_(block), stream_(stream), plan_(plan) {
    stream_.planning = &plan_;
    std::string none;
    convert::convert_begin(stream_, none);
    try {
        worker_ = std::thread([this] { read_all(); });
    } catch (...) {
        // No thread to be had: the plan is read in the proof's own time instead, as it asks.
    }
}

PlanReader::~PlanReader() { finish(); }

platform::IoStatus PlanReader::finish() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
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
                return stop_ || (queued_points_ <= max_points_ahead && spans_.size() <= max_spans_ahead);
            });
            if (stop_) break;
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
    r.changed_.wait(lock, [&] { return !r.spans_.empty() || r.finished_; });
    if (r.spans_.empty()) return false;
    points = std::move(r.spans_.front());
    r.spans_.pop_front();
    r.queued_points_ -= points.points.size();
    lock.unlock();
    r.changed_.notify_all();
    return true;
}

}  // namespace kestrune::driver
