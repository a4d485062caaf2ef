#include "piece_workers.hpp"

#include <new>
#include <utility>

namespace kestrune::driver {

void convert_piece_from(convert::ConvertStream& stream, PieceJob& job, const convert::LineEntry& entry,
                        convert::PieceResult& result) {
    const std::string_view lines{job.bytes.data() + job.lines_at, job.size - job.lines_at};
    convert::convert_piece(stream, lines, 0, entry, result);
}

PieceWorkers::PieceWorkers(const convert::ConvertOptions& options) : options_(options) {}

PieceWorkers::~PieceWorkers() {
    jobs_.cancel();
    done_.cancel();
    rooms_.cancel();
    for (std::thread& thread : threads_) thread.join();
}

bool PieceWorkers::start(unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (...) {
            break;
        }
    }
    return !threads_.empty();
}

void PieceWorkers::taken_exit(const convert::LineEntry& exit) {
    const std::lock_guard lock(latest_mutex_);
    latest_exit_ = exit;
    latest_taken_ = taken_;
}

// The first pieces are all cut before any is taken back, from where the stream was handed over:
// a mode the program changes after that (modes unknown after its M30, say) and not again in a
// piece's warm-up lines would have each of them converted again in turn. A piece that waited in
// the queue starts instead from the latest exit taken back, with the block numbering the reader
// followed to its first line.
void PieceWorkers::seed_afresh(PieceJob& job) {
    const std::lock_guard lock(latest_mutex_);
    if (latest_taken_ <= job.seeded_after) return;
    job.seed = convert::seed_of(latest_exit_, job.seed.state);
    job.seeded_after = latest_taken_;
}

void PieceWorkers::work() {
    convert::ConvertStream stream;  // this thread's, for its memory from piece to piece
    stream.options = options_;
    PieceJob job;
    while (jobs_.pop(job)) {
        PieceDone done;
        if (job.end) {
            done.job = std::move(job);
            if (!done_.push(std::move(done))) return;
            continue;
        }
        seed_afresh(job);
        rooms_.try_pop(done.result.out);
        const std::string_view bytes{job.bytes.data(), job.size};
        // Room for the lines with their CR bytes and the approach moves of a CAM program, at once:
        // grown by doubling, each piece's output would hold twice its room.
        const std::size_t lines = job.size - job.lines_at;
        try {
            done.result.out.reserve(lines + lines / 4 + 64);
            convert::convert_piece(stream, bytes, job.lines_at, job.seed, done.result);
        } catch (const std::bad_alloc&) {
            // What the piece took is given back; the conversion's thread has the memory of one
            // piece at a time, as in turn.
            done.result = convert::PieceResult{};
            done.converted = false;
            stream = convert::ConvertStream{};
            stream.options = options_;
        }
        convert::release_long_lines(stream, line_room_kept);
        done.job = std::move(job);
        if (!done_.push(std::move(done))) return;
    }
}

PieceDone PieceWorkers::take() {
    PieceDone done;
    for (;;) {
        for (std::size_t k = 0; k < early_.size(); ++k) {
            if (early_[k].job.index != taken_) continue;
            done = std::move(early_[k]);
            early_.erase(early_.begin() + static_cast<std::ptrdiff_t>(k));
            ++taken_;
            return done;
        }
        if (!done_.pop(done)) {  // cancelled: no more pieces
            done = PieceDone{};
            done.job.end = true;
            return done;
        }
        if (done.job.index == taken_) {
            ++taken_;
            return done;
        }
        early_.push_back(std::move(done));
    }
}

}  // namespace kestrune::driver
