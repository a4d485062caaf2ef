// The hand-off between threads: owned records moved from one thread to another, at most so many
// at a time, so that a reader far ahead waits instead of growing memory. close says no more will
// come; cancel, from either side, ends both at once (a failed read or write).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace kestrune::threads {

// What threads write apart goes on cache lines apart, so that one thread's writes do not slow
// another's reads of its neighbours (64 bytes on every x86-64 processor).
inline constexpr std::size_t cache_line_bytes = 64;

// Each queue on cache lines of its own: its lock is contended by its two threads, never by a
// neighbour's.
template <class T>
class alignas(cache_line_bytes) BoundedQueue {
public:
    // At most max_items records and max_weight of their weights in all, except that one record
    // always fits an empty queue; 0 for no bound (for a reader run to its end before the taker).
    BoundedQueue(std::size_t max_items = 0, std::size_t max_weight = 0) : max_items_(max_items), max_weight_(max_weight) {}

    // Waits for room; false once cancelled, the record dropped.
    bool push(T item, std::size_t weight = 1) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return cancelled_ || fits(weight); });
        if (cancelled_) return false;
        items_.push_back({std::move(item), weight});
        weight_ += weight;
        taken_.notify_one();
        return true;
    }
    // Waits for a record; false once closed and empty, or cancelled.
    bool pop(T& item) {
        std::unique_lock lock(mutex_);
        taken_.wait(lock, [&] { return cancelled_ || closed_ || !items_.empty(); });
        return take(item);
    }
    // A record if one is waiting, without waiting for one.
    bool try_pop(T& item) {
        std::lock_guard lock(mutex_);
        return take(item);
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        taken_.notify_all();
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        items_.clear();
        room_.notify_all();
        taken_.notify_all();
    }
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // Empty, open and with these bounds again; no thread may be using it.
    void reset(std::size_t max_items, std::size_t max_weight) {
        std::lock_guard lock(mutex_);
        items_.clear();
        weight_ = 0;
        closed_ = cancelled_ = false;
        max_items_ = max_items;
        max_weight_ = max_weight;
    }

private:
    struct Held {
        T item;
        std::size_t weight;
    };
    // The first record, the mutex held.
    bool take(T& item) {
        if (cancelled_ || items_.empty()) return false;
        item = std::move(items_.front().item);
        weight_ -= items_.front().weight;
        items_.pop_front();
        // A writer waiting for room is woken once the queue is half empty, not at each record
        // taken: where the reader is the slower, it would otherwise wake the writer for every
        // record, and each wake costs more than a small record.
        if ((max_items_ == 0 || items_.size() <= max_items_ / 2) && (max_weight_ == 0 || weight_ <= max_weight_ / 2))
            room_.notify_one();
        return true;
    }
    bool fits(std::size_t weight) const {
        if (items_.empty()) return true;
        return (max_items_ == 0 || items_.size() < max_items_) && (max_weight_ == 0 || weight_ + weight <= max_weight_);
    }

    mutable std::mutex mutex_;
    std::condition_variable room_, taken_;
    std::deque<Held> items_;
    std::size_t weight_ = 0;
    std::size_t max_items_, max_weight_;
    bool closed_ = false, cancelled_ = false;
};

}  // namespace kestrune::threads
