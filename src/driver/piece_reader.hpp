// The input of a large program without options, read and cut into pieces by a thread of its own
// (chunk_convert.hpp): each piece with its seed, handed to the threads that convert them. The
// thread that takes the pieces back in order tells this one where each left the conversion, for
// the seeds of the pieces after, and gives their bytes back to be read into again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "bounded_queue.hpp"
#include "chunk_convert.hpp"
#include "piece_workers.hpp"
#include "platform.hpp"

namespace kestrune::driver {

class PieceReader {
public:
    // Reads the input open in system in blocks of block_size; pieces go to `pieces`.
    PieceReader(platform::Platform& system, const PieceTuning& tuning, std::size_t block_size,
                threads::BoundedQueue<PieceJob>& pieces);
    // Stops the reading where it is and waits for it.
    ~PieceReader();
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // Starts the thread after the bytes held, whose lines begin where exact says; at most
    // in_flight_max pieces are out before the oldest is given back. False where no thread can be
    // had: the caller converts the bytes held itself.
    bool start(std::vector<char>& held, const convert::LineEntry& exact, std::size_t in_flight_max);
    // A piece taken back, the taken-th, left the conversion at exit; its bytes come back. Its
    // lines were `lines` bytes, and their output `output`.
    void taken(const convert::LineEntry& exit, std::uint64_t taken, std::vector<char> bytes, std::size_t lines,
               std::size_t output);
    // No piece is cut after those cut already; the last piece given is then the end.
    void stop_cutting() { stop_.store(true, std::memory_order_relaxed); }
    // Once the end has been taken back: memory ran out as a piece was handed to the workers, which
    // then lacks its lines. Where it ran out anywhere else, the cutting only stopped there.
    bool lost_piece() const { return lost_.load(std::memory_order_acquire); }
    // Once the end has been taken back: waits for the thread; the bytes not cut from pending[cut]
    // on, the ends of the blocks read in them, and how the reading ended.
    platform::IoStatus finish(std::vector<char>& pending, std::size_t& cut, std::vector<std::size_t>& block_ends);

private:
    struct Taken {
        convert::LineEntry exit;
        std::uint64_t taken = 0;
        std::size_t lines = 0, output = 0;
    };
    void read_all();
    void cut_all();
    bool read_block();
    bool cut_piece(PieceJob& job);
    bool spare_bytes(std::vector<char>& bytes, std::size_t weight);
    std::size_t long_line_bytes() const;
    std::size_t room_of(std::size_t kept) const;

    platform::Platform& system_;
    const PieceTuning tuning_;
    std::size_t block_size_;
    threads::BoundedQueue<PieceJob>& pieces_;
    threads::BoundedQueue<Taken> exits_;
    threads::BoundedQueue<std::vector<char>> spare_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    std::thread worker_;
    // The reading thread's own until finish has waited for it.
    std::vector<char> pending_;  // from a line start: the next piece's warm-up, its lines, more
    std::size_t filled_ = 0;     // bytes of pending_ read
    std::size_t cut_ = 0;        // where the next piece's lines begin
    std::vector<std::size_t> block_ends_;
    bool first_ = true;          // the next piece starts where the stream was handed over
    bool ended_ = false;         // the end of the input, a Ctrl-Z or a failed read
    platform::IoStatus status_ = platform::IoStatus::ok;
    Taken latest_;               // the last piece taken back the thread has heard of
    convert::NumberingReader numbering_;  // the block numbering before pending's first line
    std::size_t buffers_left_ = 0;  // buffers still to be made before one must come back
    std::vector<std::vector<char>> returned_;  // buffers given back, not yet read into again
    // The weight of each piece out, in their order (its buffer and the output expected of it),
    // and their sum: they come back in that order.
    std::deque<std::size_t> weights_out_;
    std::size_t weight_out_ = 0;
    double output_ratio_ = 1.25;  // the largest output of a piece taken back for its lines, at least this
    bool pushing_ = false;        // a piece is on its way to the workers
    std::uint64_t given_ = 0;
};

}  // namespace kestrune::driver
