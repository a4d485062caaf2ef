// What the proof found of each inserted approach move, kept from the read that proves them to the
// read that draws them (the drawing's scale is only known once the whole output has been read
// once): a byte of status for each move, and its floor where it has one, as a few bytes more in
// the usual case (the floor cut a few lines before, at the height of the move before it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mark_cells.hpp"

namespace kestrune::report {

struct ProvenMove {
    MoveStatus status = MoveStatus::proven;
    bool floor_known = false;
    double floor = 0.0;
    std::uint64_t floor_line = 0;
};

// One thread puts the moves, another may read them back while they are put: it reads only the
// moves published, and waits for more until the records are ended (or cancelled: a read failed,
// and what is read no longer matters).
class MoveRecords {
public:
    // The move at output line `line`, after those put before it.
    void put(std::uint64_t line, const ProvenMove& move);
    // The moves put so far may be read; end: no more will come.
    void publish();
    void end();
    void cancel();
    std::size_t bytes() const { return chunks_.size() * chunk_size; }

    // Reads the moves back in the order they were put.
    class Cursor {
    public:
        // The chunks it has read through are given back as it goes.
        explicit Cursor(MoveRecords& records) : records_(&records) {}
        // The next move, at output line `line`, once it is published; a move past the last, or
        // any once cancelled, reads as proven with no floor.
        ProvenMove next(std::uint64_t line);

    private:
        std::uint8_t byte();
        MoveRecords* records_;
        std::size_t at_ = 0;
        std::size_t available_ = 0;  // bytes known published
        const std::uint8_t* chunk_ = nullptr;
        std::size_t chunk_at_ = 0;  // the index of chunk_
        double floor_ = 0.0;
    };

private:
    static constexpr std::size_t chunk_size = 1 << 16;
    void byte(std::uint8_t b);
    // What both threads touch: the list of chunks (which may move as it grows) and how far the
    // bytes are published.
    struct Shared {
        std::mutex mutex;
        std::condition_variable published;
        std::size_t bytes = 0;
        bool ended = false, cancelled = false;
    };
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::uint8_t* writing_ = nullptr;  // the last chunk, written without the lock
    std::size_t used_ = 0;             // bytes in all
    double floor_ = 0.0;               // of the last move with a floor
    std::unique_ptr<Shared> shared_ = std::make_unique<Shared>();
};

}  // namespace kestrune::report
