#include "piece_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace kestrune::driver {

namespace {

// Enough for the line a piece ends with and the lines read ahead of it, in a program of lines of
// a few tens of bytes.
constexpr std::size_t read_past_piece = 1 << 12;

}  // namespace

PieceReader::PieceReader(platform::Platform& system, const PieceTuning& tuning, std::size_t block_size,
                         threads::BoundedQueue<PieceJob>& pieces)
    : system_(system), tuning_(tuning), block_size_(block_size), pieces_(pieces) {}

PieceReader::~PieceReader() {
    spare_.cancel();
    exits_.cancel();
    if (worker_.joinable()) worker_.join();
}

bool PieceReader::start(std::vector<char>& held, const convert::LineEntry& exact, std::size_t in_flight_max) {
    pending_ = std::move(held);
    filled_ = pending_.size();
    block_ends_ = {filled_};
    latest_ = {exact, 0};
    numbering_.numbering = exact.state;
    // One buffer for each piece in flight and the one being read into.
    buffers_left_ = in_flight_max;
    try {
        worker_ = std::thread([this] { read_all(); });
        return true;
    } catch (...) {
        held = std::move(pending_);
        return false;
    }
}

void PieceReader::taken(const convert::LineEntry& exit, std::uint64_t taken, std::vector<char> bytes, std::size_t lines,
                        std::size_t output) {
    exits_.push({exit, taken, lines, output});
    spare_.push(std::move(bytes));
}

platform::IoStatus PieceReader::finish(std::vector<char>& pending, std::size_t& cut, std::vector<std::size_t>& block_ends) {
    if (worker_.joinable()) worker_.join();
    pending_.resize(filled_);
    pending = std::move(pending_);
    cut = cut_;
    block_ends = std::move(block_ends_);
    return status_;
}

void PieceReader::read_all() {
    try {
        cut_all();
    } catch (const std::bad_alloc&) {
        // Memory ran out: no piece is cut after those given, and the bytes from where the next one
        // would begin are left to the conversion in turn, whose memory is that of one piece.
        if (pushing_) lost_.store(true, std::memory_order_release);
    }
    // The end, after the last piece: the taking thread has taken every piece once it takes this.
    PieceJob end;
    end.index = given_;
    end.end = true;
    pieces_.push(std::move(end));
}

void PieceReader::cut_all() {
    for (;;) {
        PieceJob job;
        while (!stop_.load(std::memory_order_relaxed) && cut_piece(job)) {
            job.index = given_;
            pushing_ = true;
            pieces_.push(std::move(job));
            pushing_ = false;
            ++given_;
            job = PieceJob{};
        }
        if (stop_.load(std::memory_order_relaxed) || ended_ || spare_.cancelled() || !read_block()) break;
        // A line of many pieces would be held in pending, then in a piece, then in its output: it
        // is left to the conversion in turn, which holds a line once.
        if (filled_ - cut_ > long_line_bytes()) break;
    }
}

std::size_t PieceReader::long_line_bytes() const { return 4 * tuning_.piece_bytes + 2 * block_size_; }

// Reads the next block onto pending; false once the reading has ended. The bytes read past a
// piece's lines are copied into the next piece's buffer: a block is read only up to a few lines
// past where the piece being read may end, and on from there once those do not hold its end.
bool PieceReader::read_block() {
    std::size_t size = block_size_;
    const std::size_t piece_end = cut_ + tuning_.piece_bytes + read_past_piece;
    if (filled_ < piece_end) size = std::min(size, piece_end - filled_);
    if (pending_.size() < filled_ + size) pending_.resize(filled_ + size);
    std::size_t got = 0;
    status_ = system_.read_input(pending_.data() + filled_, size, got);
    if (status_ != platform::IoStatus::ok || got == 0) {
        ended_ = true;
        return false;
    }
    // The lines after a Ctrl-Z are not the program's: no piece is cut past one.
    if (std::memchr(pending_.data() + filled_, '\x1a', got) != nullptr) ended_ = true;
    filled_ += got;
    block_ends_.push_back(filled_);
    return true;
}

// The room of a buffer that holds a piece's lines, the blocks read past them and `kept` bytes
// before them: at once, with an eighth more for the next piece's warm-up lines, a few bytes longer.
std::size_t PieceReader::room_of(std::size_t kept) const {
    const std::size_t room = kept + tuning_.piece_bytes + block_size_;
    return room + room / 8;
}

// A buffer to read into once the piece in pending, whose buffer and output weigh `weight`, is
// cut: a new one while in_flight_max are not yet out, else one given back. While the pieces out
// and this one would weigh more than the bytes allowed in flight, pieces are waited for: pieces of
// long lines, or of outputs many times their lines, would otherwise hold many megabytes on every
// thread. One piece out is always allowed.
bool PieceReader::spare_bytes(std::vector<char>& bytes, std::size_t weight) {
    for (;;) {
        const bool fits = weights_out_.empty() || weight_out_ + weight <= tuning_.bytes_in_flight;
        if (fits && !returned_.empty()) {
            bytes = std::move(returned_.back());
            returned_.pop_back();
            return true;
        }
        if (fits && buffers_left_ != 0) {
            --buffers_left_;
            bytes = {};
            return true;
        }
        std::vector<char> back;
        if (!spare_.pop(back)) return false;  // stopped
        weight_out_ -= weights_out_.front();
        weights_out_.pop_front();
        // A buffer grown for a piece of long lines goes back to the system: kept, it would be
        // read into again and again, as large, with the others grown the same way.
        if (back.capacity() > 2 * room_of(tuning_.warm_bytes)) back = std::vector<char>{};
        returned_.push_back(std::move(back));
    }
}

// Cuts the next piece from the bytes read, where they hold its lines and the lines read ahead of
// its last one; false where they do not yet, or the reading is stopped.
bool PieceReader::cut_piece(PieceJob& job) {
    if (ended_) return false;
    const std::string_view bytes{pending_.data(), filled_};
    if (bytes.size() < cut_ + tuning_.piece_bytes) return false;
    const std::size_t lf = bytes.find('\n', cut_ + std::max<std::size_t>(tuning_.piece_bytes, 1) - 1);
    if (lf == std::string_view::npos) return false;
    const std::size_t end = lf + 1;
    const std::size_t ahead = convert::read_ahead_end(bytes, end);
    if (ahead == std::string_view::npos) return false;
    const auto output = static_cast<std::size_t>(static_cast<double>(end - cut_) * output_ratio_);
    const std::size_t weight = pending_.size() + output;
    std::vector<char> rest;
    if (!spare_bytes(rest, weight)) return false;  // stopped
    for (Taken t; exits_.try_pop(t);) {
        latest_ = t;
        if (t.lines != 0)
            output_ratio_ = std::max(output_ratio_, static_cast<double>(t.output) / static_cast<double>(t.lines));
    }
    weights_out_.push_back(weight);  // before the piece is cut: memory that runs out here cuts nothing
    weight_out_ += weight;
    job.lines_at = cut_;
    job.size = ahead;
    job.seed = first_ ? latest_.exit : convert::seed_of(latest_.exit, numbering_);
    job.seeded_after = latest_.taken;
    // The bytes go with the piece; the next piece's warm-up and all after it stay.
    const std::size_t next_from = std::max(cut_, convert::line_start_before(bytes, end - std::min(end, tuning_.warm_bytes)));
    convert::follow_numbering(numbering_, bytes.substr(0, next_from));
    const std::size_t kept = filled_ - next_from;
    // Room for a piece and the blocks read past it, at once; what a buffer given back held is not
    // kept when it grows. The warm-up lines kept differ by a few bytes from piece to piece: a
    // buffer made with an eighth more is not made again for the next piece's.
    if (rest.size() < kept + tuning_.piece_bytes + block_size_) {
        rest.clear();
        rest.resize(room_of(kept));
    }
    std::memcpy(rest.data(), pending_.data() + next_from, kept);
    job.bytes = std::move(pending_);
    pending_ = std::move(rest);
    filled_ = kept;
    cut_ = end - next_from;
    std::erase_if(block_ends_, [&](std::size_t at) { return at <= next_from; });
    for (std::size_t& at : block_ends_) at -= next_from;
    first_ = false;
    return true;
}

}  // namespace kestrune::driver
