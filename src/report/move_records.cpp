#include "move_records.hpp"

#include <bit>

namespace kestrune::report {

namespace {

// The byte of a move: its status, whether it has a floor, whether that is the floor of the move
// before, and whether its line lies after the move (never, for a floor cut before the move).
constexpr std::uint8_t status_bits = 0x03, floor_bit = 0x04, same_floor_bit = 0x08, after_bit = 0x10;

}  // namespace

void MoveRecords::byte(std::uint8_t b) {
    if (used_ == chunks_.size() * chunk_size) {
        auto chunk = std::make_unique<std::uint8_t[]>(chunk_size);
        writing_ = chunk.get();
        const std::lock_guard lock(shared_->mutex);
        chunks_.push_back(std::move(chunk));
    }
    writing_[used_ % chunk_size] = b;
    ++used_;
}

void MoveRecords::publish() {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->bytes == used_) return;
    shared_->bytes = used_;
    shared_->published.notify_all();
}

void MoveRecords::end() {
    const std::lock_guard lock(shared_->mutex);
    shared_->bytes = used_;
    shared_->ended = true;
    shared_->published.notify_all();
}

void MoveRecords::cancel() {
    const std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->published.notify_all();
}

void MoveRecords::put(std::uint64_t line, const ProvenMove& move) {
    std::uint8_t head = static_cast<std::uint8_t>(move.status);
    if (!move.floor_known) {
        byte(head);
        return;
    }
    // The same bits, so that -0.0 and every NaN come back as they were.
    const bool same = std::bit_cast<std::uint64_t>(move.floor) == std::bit_cast<std::uint64_t>(floor_);
    const bool after = move.floor_line > line;
    head |= floor_bit | (same ? same_floor_bit : 0) | (after ? after_bit : 0);
    byte(head);
    for (std::uint64_t gap = after ? move.floor_line - line : line - move.floor_line;; gap >>= 7) {
        if (gap < 0x80) {
            byte(static_cast<std::uint8_t>(gap));
            break;
        }
        byte(static_cast<std::uint8_t>((gap & 0x7f) | 0x80));
    }
    if (!same) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(move.floor);
        for (int k = 0; k < 8; ++k) byte(static_cast<std::uint8_t>(bits >> (8 * k)));
        floor_ = move.floor;
    }
}

std::uint8_t MoveRecords::Cursor::byte() {
    MoveRecords& r = *records_;
    if (at_ >= available_ || at_ / chunk_size != chunk_at_ || chunk_ == nullptr) {
        Shared& shared = *r.shared_;
        std::unique_lock lock(shared.mutex);
        shared.published.wait(lock, [&] { return shared.cancelled || shared.ended || shared.bytes > at_; });
        if (shared.cancelled || at_ >= shared.bytes) return 0;
        available_ = shared.bytes;
        // A chunk read through is never read again: its memory goes back while the proof puts
        // more, in a chunk after it.
        const std::size_t chunk = at_ / chunk_size;
        if (chunk_ != nullptr && chunk != chunk_at_) r.chunks_[chunk_at_].reset();
        chunk_at_ = chunk;
        chunk_ = r.chunks_[chunk_at_].get();
    }
    const std::uint8_t b = chunk_[at_ % chunk_size];
    ++at_;
    return b;
}

ProvenMove MoveRecords::Cursor::next(std::uint64_t line) {
    const std::uint8_t head = byte();
    ProvenMove move;
    move.status = static_cast<MoveStatus>(head & status_bits);
    if ((head & floor_bit) == 0) return move;
    move.floor_known = true;
    std::uint64_t gap = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const std::uint8_t b = byte();
        gap |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) break;
    }
    move.floor_line = (head & after_bit) != 0 ? line + gap : line - gap;
    if ((head & same_floor_bit) == 0) {
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(byte()) << (8 * k);
        floor_ = std::bit_cast<double>(bits);
    }
    move.floor = floor_;
    return move;
}

}  // namespace kestrune::report
