#include "plan_reader.hpp"

#include <string>
#include <utility>

namespace kestrune::driver {

namespace {

// The plan may read ahead of the proof by this many bytes of what it hands over (query positions,
// spans and words), a few tens of thousands of lines, or this many blocks; it always reads a whole
// span, however many positions that holds.
constexpr std::size_t max_plan_ahead = 12 << 20;
constexpr std::size_t max_pieces_ahead = 1 << 12;
// The proof keeps at most this many bytes of words taken from the plan and not yet read: beyond
// them, while it waits for a span longer than that, it drops the words, and reads those lines
// itself.
constexpr std::size_t max_words_kept = 8 << 20;
// The words thread reads at most this many blocks, or bytes of words, ahead of the plan.
constexpr std::size_t max_blocks_ahead = 8;
constexpr std::size_t max_read_ahead_bytes = 2 << 20;
// Room for the words of a block of ordinary lines, so that keeping them seldom moves them.
constexpr std::size_t block_words_room = 1 << 18;

}  // namespace

PlanReader::PlanReader(platform::Platform& system, std::vector<char>& block, convert::ConvertStream& stream,
                       convert::LineBatch& batch, proof::RecordPlan& plan)
    : system_(system),
      block_(block),
      stream_(stream),
      batch_(batch),
      record_plan_(plan),
      plan_(plan.plan),
      read_ahead_(max_blocks_ahead, max_read_ahead_bytes),
      pieces_(max_pieces_ahead, max_plan_ahead) {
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
    pieces_.cancel();
    read_ahead_.cancel();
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

void PlanReader::read_words_ahead() {
    for (;;) {
        ReadBlock b;
        spare_bytes_.try_pop(b.bytes);
        b.bytes.resize(block_.size());
        b.status = system_.read_second(b.bytes.data(), b.bytes.size(), b.size);
        const bool last = b.status != platform::IoStatus::ok || b.size == 0;
        std::size_t weight = 1;
        if (!last) {
            auto words = std::make_shared<motion::WordsRecords>();
            motion::reserve_words(*words, block_words_room);
            proof::read_line_words(line_reader_, {b.bytes.data(), b.size}, *words);
            weight += words->used;
            b.words = std::move(words);
        }
        if (!read_ahead_.push(std::move(b), weight) || last) return;  // stopped, or nothing more to read
    }
}

void PlanReader::read_block(platform::IoStatus& status) {
    std::size_t got = 0;
    const char* bytes = block_.data();
    ReadBlock b;
    if (words_reading_) {
        if (!read_ahead_.pop(b)) return;  // stopped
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
    if (words_reading_) spare_bytes_.push(std::move(b.bytes));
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

bool PlanReader::hand_over() {
    // A span with no position to prove is passed over by the proof, not read: the words of a
    // block are handed over only where the plan has a position to prove in it or in the block
    // before.
    bool asked = !plan_.span.points.empty();
    for (const motion::PlannedSpan& span : plan_.ready) asked = asked || !span.points.empty();
    const bool keep = asked || last_block_asked_;
    last_block_asked_ = asked;
    PlanPiece piece;
    std::size_t weight = 1;
    if (keep) {
        for (Words& words : new_words_) weight += words->used;
        piece.words = std::move(new_words_);
    }
    new_words_.clear();
    while (!plan_.ready.empty()) {
        weight += sizeof(motion::PlannedSpan) + plan_.ready.front().points.size() * sizeof(motion::QueryPoint);
        piece.spans.push_back(std::move(plan_.ready.front()));
        plan_.ready.pop_front();
    }
    if (piece.spans.empty() && piece.words.empty()) return !pieces_.cancelled();
    return pieces_.push(std::move(piece), weight);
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
        platform::IoStatus s = platform::IoStatus::ok;
        read_block(s);
        if (s != platform::IoStatus::ok) status_ = s;
        const bool ended = plan_.ended;
        if (!hand_over() || ended) break;
    }
    // Stopped early or not, the proof must not wait for more, and the words thread must not read on.
    pieces_.close();
    read_ahead_.cancel();
    if (words_worker_.joinable()) words_worker_.join();
}

bool PlanReader::take_piece(bool wait) {
    PlanPiece piece;
    if (!(wait ? pieces_.pop(piece) : pieces_.try_pop(piece))) return false;
    for (Words& words : piece.words) {
        if (word_bytes_ + words->used > max_words_kept) continue;
        word_bytes_ += words->used;
        word_blocks_.push_back(std::move(words));
    }
    for (motion::PlannedSpan& span : piece.spans) spans_.push_back(std::move(span));
    return true;
}

bool PlanReader::more_proof_words(void* context, motion::WordsCursor& cursor) {
    auto& r = *static_cast<PlanReader*>(context);
    if (r.proof_taking_) {
        r.word_bytes_ -= r.proof_taking_->used;
        r.proof_taking_.reset();
    }
    // The proof never waits for words: where the plan has not handed them over yet, it reads the
    // line itself.
    while (r.word_blocks_.empty())
        if (!r.take_piece(false)) return false;
    r.proof_taking_ = std::move(r.word_blocks_.front());
    r.word_blocks_.pop_front();
    cursor = motion::cursor_of(*r.proof_taking_);
    return true;
}

bool PlanReader::next_span(void* context, motion::PlannedSpan& span) {
    auto& r = *static_cast<PlanReader*>(context);
    if (!r.threaded_) {
        // Without a thread: read on until the plan has the span.
        while (r.plan_.ready.empty() && !r.plan_.ended) r.read_block(r.status_);
        if (r.plan_.ready.empty()) return false;
        span = std::move(r.plan_.ready.front());
        r.plan_.ready.pop_front();
        return true;
    }
    while (r.spans_.empty())
        if (!r.take_piece(true)) return false;
    span = std::move(r.spans_.front());
    r.spans_.pop_front();
    return true;
}

}  // namespace kestrune::driver
