#include "io_threads.hpp"

#include <new>
#include <utility>

namespace kestrune::driver {

namespace {

// A few blocks ahead are enough for the reads to keep up with the conversion; more would only
// hold memory.
constexpr std::size_t blocks_ahead = 2;
constexpr std::size_t writes_waiting = 2;

// Starts a thread running work; false where none can be had.
template <class Work>
bool start_thread(std::thread& thread, Work&& work) {
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The queues of buffers given back are not bounded: no more buffers are ever made than the
// bounded queues and the two threads can hold at once.
InputAhead::InputAhead(platform::Platform& system, std::size_t block_size)
    : system_(system), block_size_(block_size), read_(blocks_ahead) {}

InputAhead::~InputAhead() {
    read_.cancel();
    free_.cancel();
    if (worker_.joinable()) worker_.join();
}

bool InputAhead::start() {
    return start_thread(worker_, [this] { read_all(); });
}

void InputAhead::read_all() {
    try {
        for (;;) {
            Block block;
            if (!free_.try_pop(block.bytes)) block.bytes.resize(block_size_);
            block.status = system_.read_input(block.bytes.data(), block.bytes.size(), block.size);
            // Nothing is read after the end of the input or a failed read, as the conversion
            // reading itself would read nothing more.
            const bool last = block.status != platform::IoStatus::ok || block.size == 0;
            if (!read_.push(std::move(block)) || last) break;
        }
    } catch (const std::bad_alloc&) {
        // The blocks end here, which must not read as the end of the program: the conversion is
        // told after the blocks read before.
        out_of_memory_.store(true, std::memory_order_release);
    }
    read_.close();
}

platform::IoStatus InputAhead::next(std::string_view& block) {
    if (!taken_.bytes.empty()) free_.push(std::move(taken_.bytes));
    taken_ = {};
    block = {};
    // Closed and empty only once the last block has been taken: the end again, or memory that ran
    // out before the next block was read.
    if (!read_.pop(taken_))
        return out_of_memory_.load(std::memory_order_acquire) ? platform::out_of_memory_failure : platform::IoStatus::ok;
    block = {taken_.bytes.data(), taken_.size};
    return taken_.status;
}

OutputBehind::OutputBehind(platform::Platform& system, std::size_t room_kept, WriteWatch watch)
    : system_(system), room_kept_(room_kept), watch_(watch), waiting_(writes_waiting) {}

OutputBehind::~OutputBehind() { finish(); }

bool OutputBehind::start() {
    return start_thread(worker_, [this] { write_all(); });
}

void OutputBehind::write(std::string& out) {
    std::string room;
    free_.try_pop(room);
    room.clear();
    std::swap(out, room);
    waiting_.push(std::move(room));
}

void OutputBehind::write_all() {
    std::string bytes;
    while (waiting_.pop(bytes)) {
        try {
            if (status_ == platform::IoStatus::ok) {
                status_ = system_.write_output(bytes);
                if (status_ != platform::IoStatus::ok)
                    failed_.store(true, std::memory_order_release);
                else
                    watch_(bytes.size());
            }
            // A string grown for a long line, or before the writes came here, is not kept for more.
            if (bytes.capacity() > room_kept_)
                bytes = std::string{};
            else
                bytes.clear();
            free_.push(std::move(bytes));
        } catch (const std::bad_alloc&) {
            // As a write that failed: nothing more is written, and what is handed over is dropped
            // until the conversion sees the failure and stops.
            if (status_ == platform::IoStatus::ok) status_ = platform::out_of_memory_failure;
            failed_.store(true, std::memory_order_release);
            bytes = std::string{};
        }
    }
}

platform::IoStatus OutputBehind::finish() {
    if (worker_.joinable()) {
        waiting_.close();
        worker_.join();
    }
    return status_;
}

}  // namespace kestrune::driver
