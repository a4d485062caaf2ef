// A large program converted without a proof spends a third of its time in the system, reading the
// input and writing the output. Here the next blocks of the input are read, and the converted bytes
// written, each on a thread of its own while the conversion goes on, in the order in which the
// conversion would read and write them itself; docs/threads.md draws them.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bounded_queue.hpp"
#include "platform.hpp"

namespace kestrune::driver {

// The blocks of the input open in a platform, read ahead of the conversion by a thread of its own.
class InputAhead {
public:
    InputAhead(platform::Platform& system, std::size_t block_size);
    // Stops the reading where it is and waits for it.
    ~InputAhead();
    InputAhead(const InputAhead&) = delete;
    InputAhead& operator=(const InputAhead&) = delete;

    // Starts the thread; false where none can be had, and the caller reads the input itself.
    bool start();
    // The next block of the input, empty at its end, as read_input gives them; a failed read ends
    // the blocks. The block is valid until the next call.
    platform::IoStatus next(std::string_view& block);

private:
    struct Block {
        std::vector<char> bytes;
        std::size_t size = 0;
        platform::IoStatus status = platform::IoStatus::ok;
    };
    void read_all();

    platform::Platform& system_;
    std::size_t block_size_;
    // Read and waiting; blocks given back to be read into again. Each holds at most a few blocks:
    // the reader waits when it is that far ahead.
    threads::BoundedQueue<Block> read_;
    threads::BoundedQueue<std::vector<char>> free_;
    Block taken_;  // the block the conversion is reading
    std::atomic<bool> out_of_memory_{false};  // the blocks ended where memory ran out
    std::thread worker_;
};

// Told of every write made to the output, on the thread that made it: bytes written may be read
// back from then on.
struct WriteWatch {
    void* context = nullptr;
    void (*written)(void* context, std::size_t bytes) = nullptr;
    void operator()(std::size_t bytes) const {
        if (written != nullptr) written(context, bytes);
    }
};

// The converted bytes of one output, written by a thread of its own as the conversion hands them
// over. After a failed write nothing more is written, as where the conversion writes itself.
class OutputBehind {
public:
    // Strings written are given back for more with their room, up to room_kept bytes of it.
    OutputBehind(platform::Platform& system, std::size_t room_kept, WriteWatch watch = {});
    // Waits for the writes handed over, as finish does.
    ~OutputBehind();
    OutputBehind(const OutputBehind&) = delete;
    OutputBehind& operator=(const OutputBehind&) = delete;

    bool start();
    // Hands the bytes in out over to be written; out is then empty, with room kept for more.
    void write(std::string& out);
    // Whether a write has failed already; finish says how.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Waits for every write handed over and ends the thread; the first failure, if any.
    platform::IoStatus finish();

private:
    void write_all();

    platform::Platform& system_;
    std::size_t room_kept_;
    WriteWatch watch_;
    threads::BoundedQueue<std::string> waiting_;
    threads::BoundedQueue<std::string> free_;
    platform::IoStatus status_ = platform::IoStatus::ok;  // the writer's until it has ended
    std::atomic<bool> failed_{false};
    std::thread worker_;
};

}  // namespace kestrune::driver
