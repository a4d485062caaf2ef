// The threads that convert the pieces of a large program without options, each piece from the
// state it is seeded with (chunk_convert.hpp); the pieces are cut by the reading thread
// (piece_reader.hpp), and the conversion's own thread takes them back in their order and checks
// each against the state the one before it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bounded_queue.hpp"
#include "chunk_convert.hpp"

namespace kestrune::driver {

// How a large program is cut, and on how many threads it is converted. Tests make them small.
struct PieceTuning {
    std::size_t after_bytes = 1 << 20;  // a file that has given this much goes on in pieces
    std::size_t piece_bytes = 1 << 20;  // lines of at least this many bytes a piece
    std::size_t warm_bytes = 1 << 14;   // read before a piece's lines to bring its seed up to date
    // At most twice the threads are in flight, and the pieces out with their outputs within this.
    std::size_t bytes_in_flight = 24 << 20;
    unsigned threads = 0;  // converting: 0 for one less than the processors, at most piece_threads_max
};

inline constexpr unsigned piece_threads_max = 8;

// A stream that converts pieces keeps the room of the lines it held for the next piece up to this:
// a line longer than a few kilobytes is rare, and on every thread it would stay held to the end.
inline constexpr std::size_t line_room_kept = 1 << 16;

// A piece to convert: its bytes, which the conversion's thread owns again once it is converted.
struct PieceJob {
    std::uint64_t index = 0;
    std::vector<char> bytes;   // from the lines read to bring the seed up to date
    std::size_t lines_at = 0;  // where the piece's lines begin
    std::size_t size = 0;      // where the lines read ahead of its last line end
    convert::LineEntry seed;
    std::uint64_t seeded_after = 0;  // the pieces taken back when it was seeded
    bool end = false;  // no piece: the pieces given before it are all there are
};

struct PieceDone {
    PieceJob job;
    convert::PieceResult result;
    // False where memory ran out on the piece's thread: its result holds nothing, and the
    // conversion's thread converts it as it converts a piece seeded wrong.
    bool converted = true;
};

// Converts a piece's lines from an exact entry, on the calling thread: the lines before lines_at
// are not read.
void convert_piece_from(convert::ConvertStream& stream, PieceJob& job, const convert::LineEntry& entry,
                        convert::PieceResult& result);

class PieceWorkers {
public:
    explicit PieceWorkers(const convert::ConvertOptions& options);
    // Stops the threads where they are and waits for them.
    ~PieceWorkers();
    PieceWorkers(const PieceWorkers&) = delete;
    PieceWorkers& operator=(const PieceWorkers&) = delete;

    // Starts up to count threads; false where none could be had.
    bool start(unsigned count);
    // Where pieces are given, numbered from 0 in their order, and then the end.
    threads::BoundedQueue<PieceJob>& pieces() { return jobs_; }
    // The next piece in order, once converted, or the end.
    PieceDone take();
    std::uint64_t taken() const { return taken_; }
    // Where the pieces taken back so far left the conversion: a piece begun after this is seeded
    // from it instead of the older exit it was cut with.
    void taken_exit(const convert::LineEntry& exit);
    // The room of an output written, for a piece to come.
    void give_room(std::string room) { rooms_.push(std::move(room)); }

private:
    void work();
    void seed_afresh(PieceJob& job);

    convert::ConvertOptions options_;
    threads::BoundedQueue<PieceJob> jobs_;
    threads::BoundedQueue<PieceDone> done_;
    threads::BoundedQueue<std::string> rooms_;
    // The conversion's thread's own: pieces converted before the one it waits for.
    std::vector<PieceDone> early_;
    std::uint64_t taken_ = 0;
    // Set by the conversion's thread, read by the workers as they begin a piece.
    std::mutex latest_mutex_;
    convert::LineEntry latest_exit_;
    std::uint64_t latest_taken_ = 0;  // 0 until a piece has been taken back
    std::vector<std::thread> threads_;
};

}  // namespace kestrune::driver
