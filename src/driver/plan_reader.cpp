#include "plan_reader.hpp"

#include <new>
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
// The lister lists at most this many batches ahead of the plan.
constexpr std::size_t max_listed_ahead = 4;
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
      listed_(max_listed_ahead),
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
    listed_.cancel();
    read_ahead_.cancel();
    if (worker_.joinable()) worker_.join();
    plan_.words_in = {};
    stream_.listing = nullptr;
    if (out_of_memory_.load(std::memory_order_acquire))
        return platform::out_of_memory_failure;
    return status_;
}

void PlanReader::ran_out() {
    out_of_memory_.store(true, std::memory_order_release);
    pieces_.cancel();
    listed_.cancel();
    read_ahead_.cancel();
}

void PlanReader::read_words_ahead() {
    try {
        read_words_blocks();
    } catch (const std::bad_alloc&) {
        // The lister, which waits for these blocks, finds them cancelled and ends the plan's lines.
        ran_out();
    }
}

void PlanReader::read_words_blocks() {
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

bool PlanReader::list_block(convert::LineBatch& batch, std::vector<Words>& words) {
    using platform::IoStatus;
    std::size_t got = 0;
    const char* bytes = block_.data();
    ReadBlock b;
    if (words_reading_) {
        if (read_ahead_.pop(b)) {  // else stopped: nothing more is read
            if (status_ == IoStatus::ok) status_ = b.status;
            got = status_ == IoStatus::ok ? b.size : 0;
            bytes = b.bytes.data();
            if (b.words) words.push_back(std::move(b.words));
        }
    } else if (status_ == IoStatus::ok) {
        status_ = system_.read_second(block_.data(), block_.size(), got);
    }
    stream_.listing = &batch;
    std::string none;  // the plan writes nothing
    // Got nothing: the end, or a failed read, and nothing more can be planned.
    bool ended = got == 0;
    if (!ended) {
        convert::convert_feed(stream_, {bytes, got}, none);
        ended = stream_.input_ended;
    }
    if (ended) convert::convert_finish(stream_, none);
    if (!b.bytes.empty()) spare_bytes_.push(std::move(b.bytes));
    return ended;
}

void PlanReader::plan_listed(convert::LineBatch& batch, std::vector<Words>& words, bool ended) {
    for (Words& w : words) {
        plan_words_.push_back(w);
        new_words_.push_back(std::move(w));
    }
    words.clear();
    // A block that ended no line lists none: the line read ahead for a plunge stays copied.
    if (!batch.lines.empty()) {
        proof::plan_batch(record_plan_, batch);
        batch.clear();
    }
    if (ended) proof::plan_end(record_plan_);
}

bool PlanReader::plan_block() {
    std::vector<Words> words;
    const bool ended = list_block(batch_, words);
    plan_listed(batch_, words, ended);
    return ended;
}

void PlanReader::list_all() {
    try {
        list_blocks();
    } catch (const std::bad_alloc&) {
        ran_out();
    }
}

void PlanReader::list_blocks() {
    ListedBlocks listed;
    for (;;) {
        const bool ended = list_block(listed.batch, listed.words);
        if (listed.batch.lines.empty() && !ended) continue;
        listed.ended = ended;
        if (!listed_.push(std::move(listed)) || ended) return;  // stopped, or nothing more to list
        listed = ListedBlocks{};
        spare_batches_.try_pop(listed.batch);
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
    try {
        list_worker_ = std::thread([this] { list_all(); });
        listing_ahead_ = true;
    } catch (...) {
        // No thread for the lister: the plan lists each block itself before it reads it.
    }
    try {
        for (;;) {
            bool ended = true;
            if (!listing_ahead_) {
                ended = plan_block();
            } else if (ListedBlocks listed; listed_.pop(listed)) {  // else stopped
                ended = listed.ended;
                plan_listed(listed.batch, listed.words, ended);
                spare_batches_.push(std::move(listed.batch));
            }
            if (!hand_over() || ended) break;
        }
    } catch (const std::bad_alloc&) {
        ran_out();
    }
    // Stopped early or not, the proof must not wait for more, and the lister and the words thread
    // must not read on.
    pieces_.close();
    listed_.cancel();
    read_ahead_.cancel();
    if (list_worker_.joinable()) list_worker_.join();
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
        while (r.plan_.ready.empty() && !r.plan_.ended) r.plan_block();
        if (r.plan_.ready.empty()) return false;
        span = std::move(r.plan_.ready.front());
        r.plan_.ready.pop_front();
        return true;
    }
    // A plan cut short by memory that ran out ends its spans here too, as the program's end would:
    // the proof goes on to its end without them, and finish fails the file, so that nothing proven
    // from a plan read in part is kept.
    while (r.spans_.empty())
        if (!r.take_piece(true)) return false;
    span = std::move(r.spans_.front());
    r.spans_.pop_front();
    return true;
}

}  // namespace kestrune::driver
