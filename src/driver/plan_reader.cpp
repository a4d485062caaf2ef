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
// waits for a span longer than that, the plan reads on without keeping the words for it.
constexpr std::size_t max_words_ahead = 8 << 20;
// The words thread reads at most this many blocks, or bytes of words, ahead of the plan, and once
// it has that many waits until the plan has taken half of them: it sleeps and wakes once in so
// many blocks, not once a block.
constexpr std::size_t max_blocks_ahead = 8;
constexpr std::size_t max_read_ahead_bytes = 2 << 20;
// Room for the words of a block of ordinary lines, so that keeping them seldom moves them.
constexpr std::size_t block_words_room = 1 << 18;

}  // namespace

PlanReader::PlanReader(platform::Platform& system, std::vector<char>& block, convert::ConvertStream& stream,
                       convert::LineBatch& batch, proof::RecordPlan& plan)
    : system_(system), block_(block), stream_(stream), batch_(batch), record_plan_(plan), plan_(plan.plan) {
    batch_.clear();
    stream_.listing = &batch_;
    plan_.words_in = {};
    proof::plan_begin(record_plan_, stream_.options);
    std::string none;  // the header, which the plan does not read
    convert::convert_begin(stream_, none);
    try {
        worker_ = std::thread([this] { read_all(); });
        threaded_ = true;
    } catch (...) {
        // No thread to be had: the plan is read in the proof's own time instead, as it asks, and
        // every line is read where it is needed.
    }
}

motion::WordsIn PlanReader::words() {
    if (!threaded_) return {};
    return {{}, this, &more_proof_words};
}

PlanReader::~PlanReader() { finish(); }

platform::IoStatus PlanReader::finish() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    words_changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    plan_.words_in = {};
    stream_.listing = nullptr;
    return status_;
}

void PlanReader::finish_plan() {
    std::string none;
    convert::convert_finish(stream_, none);
    plan_records();
    proof::plan_end(record_plan_);
}

void PlanReader::plan_records() {
    // A block that ended no line lists none: the line read ahead for a plunge stays copied.
    if (batch_.lines.empty()) return;
    proof::plan_batch(record_plan_, batch_);
    batch_.clear();
}

bool PlanReader::half_taken() const {
    return read_ahead_.size() <= max_blocks_ahead / 2 && read_ahead_bytes_ <= max_read_ahead_bytes / 2;
}

void PlanReader::read_words_ahead() {
    using platform::IoStatus;
    for (;;) {
        ReadBlock b;
        {
            std::unique_lock lock(mutex_);
            if (read_ahead_.size() >= max_blocks_ahead || read_ahead_bytes_ >= max_read_ahead_bytes) {
                words_waiting_ = true;
                words_changed_.wait(lock, [&] { return words_stop_ || half_taken(); });
                words_waiting_ = false;
            }
            if (words_stop_) return;
            if (!spare_bytes_.empty()) {
                b.bytes = std::move(spare_bytes_.back());
                spare_bytes_.pop_back();
            }
        }
        b.bytes.resize(block_.size());
        b.status = system_.read_second(b.bytes.data(), b.bytes.size(), b.size);
        const bool last = b.status != IoStatus::ok || b.size == 0;
        if (!last) {
            auto words = std::make_shared<motion::WordsRecords>();
            motion::reserve_words(*words, block_words_room);
            convert::read_line_words(line_reader_, {b.bytes.data(), b.size}, *words);
            b.words = std::move(words);
        }
        bool was_empty;
        {
            std::lock_guard lock(mutex_);
            was_empty = read_ahead_.empty();
            if (b.words) read_ahead_bytes_ += b.words->used;
            read_ahead_.push_back(std::move(b));
        }
        if (was_empty) words_changed_.notify_all();  // the plan may wait for it
        if (last) return;
    }
}

void PlanReader::read_block(platform::IoStatus& status) {
    std::size_t got = 0;
    const char* bytes = block_.data();
    ReadBlock b;
    if (words_reading_) {
        bool room;
        {
            std::unique_lock lock(mutex_);
            words_changed_.wait(lock, [&] { return stop_ || !read_ahead_.empty(); });
            if (read_ahead_.empty()) return;  // stopped
            b = std::move(read_ahead_.front());
            read_ahead_.pop_front();
            if (b.words) read_ahead_bytes_ -= b.words->used;
            room = words_waiting_ && half_taken();
        }
        if (room) words_changed_.notify_all();  // the words thread may wait for it
        if (status == platform::IoStatus::ok) status = b.status;
        got = status == platform::IoStatus::ok ? b.size : 0;
        bytes = b.bytes.data();
        if (b.words) {
            plan_words_.push_back(b.words);
            new_words_.push_back(std::move(b.words));
        }
    } else if (status == platform::IoStatus::ok) {
        status = system_.read_second(block_.data(), block_.size(), got);
    }
    if (got == 0) {  // the end, or a failed read: nothing more can be planned
        finish_plan();
        return;
    }
    std::string none;
    convert::convert_feed(stream_, {bytes, got}, none);
    plan_records();
    if (stream_.input_ended) finish_plan();
    if (words_reading_) {
        std::lock_guard lock(mutex_);
        spare_bytes_.push_back(std::move(b.bytes));
    }
}

bool PlanReader::more_plan_words(void* context, motion::WordsCursor& cursor) {
    auto& r = *static_cast<PlanReader*>(context);
    r.plan_taking_.reset();
    if (r.plan_words_.empty()) return false;
    r.plan_taking_ = std::move(r.plan_words_.front());
    r.plan_words_.pop_front();
    cursor = motion::cursor_of(*r.plan_taking_);
    return true;
}

void PlanReader::hand_over() {
    // A span with no position to prove is passed over by the proof, not read: the words of a
    // block are handed over only where the plan has a position to prove in it or in the block
    // before.
    bool asked = !plan_.span.points.empty();
    for (const motion::PlannedSpan& span : plan_.ready) asked = asked || !span.points.empty();
    const bool keep = words_kept_ && (asked || last_block_asked_);
    last_block_asked_ = asked;
    std::lock_guard lock(mutex_);
    if (keep) {
        for (Words& words : new_words_) {
            word_bytes_ += words->used;
            word_blocks_.push_back(std::move(words));
        }
    }
    new_words_.clear();
    while (!plan_.ready.empty()) {
        queued_points_ += plan_.ready.front().points.size();
        spans_.push_back(std::move(plan_.ready.front()));
        plan_.ready.pop_front();
    }
    if (plan_.ended) finished_ = true;
}

void PlanReader::read_all() {
    try {
        words_worker_ = std::thread([this] { read_words_ahead(); });
        words_reading_ = true;
        plan_.words_in = {{}, this, &more_plan_words};
    } catch (...) {
        // No thread for the words: the plan reads the second read itself, and every line where
        // it is needed.
    }
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stop_ || (queued_points_ <= max_points_ahead && spans_.size() <= max_spans_ahead &&
                                 (word_bytes_ <= max_words_ahead || proof_waiting_));
            });
            if (stop_) break;
            words_kept_ = word_bytes_ <= max_words_ahead;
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
    // Stopped early or not, the proof must not wait for more, and the words thread must not read on.
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        words_stop_ = true;
    }
    changed_.notify_all();
    words_changed_.notify_all();
    if (words_worker_.joinable()) words_worker_.join();
}

bool PlanReader::more_proof_words(void* context, motion::WordsCursor& cursor) {
    auto& r = *static_cast<PlanReader*>(context);
    if (r.words_ended_) return false;
    {
        std::lock_guard lock(r.mutex_);
        if (r.proof_taking_) {
            r.word_bytes_ -= r.proof_taking_->used;
            r.proof_taking_.reset();
        }
        if (!r.word_blocks_.empty()) {
            r.proof_taking_ = std::move(r.word_blocks_.front());
            r.word_blocks_.pop_front();
        } else if (r.finished_) {
            r.words_ended_ = true;
        }
    }
    r.changed_.notify_all();  // the plan may wait for room
    if (!r.proof_taking_) return false;
    cursor = motion::cursor_of(*r.proof_taking_);
    return true;
}

bool PlanReader::next_span(void* context, motion::PlannedSpan& points) {
    auto& r = *static_cast<PlanReader*>(context);
    if (!r.threaded_) {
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
