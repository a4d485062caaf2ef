// The reads of the output for its report: the plan's and the proof's at once, where threads can be
// had, so that the proof of a span goes on while the plan reads the spans after it; and the
// drawing's as soon as the plan's has ended, beside the rest of the proof. The plan's and the
// drawing's lines have their words read by word readers of their own, and the drawing's layers
// and marks are drawn on threads of their own.
#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "report.hpp"
#include "report_builder.hpp"

namespace kestrune::report {

namespace {

// How far the plan may read ahead of the proof: so many spans, or so many positions to prove in
// them (16 bytes each, and as much again in the proof's grid), whichever comes first; a span
// larger than that is handed over alone.
constexpr std::size_t spans_ahead = 4096;
constexpr std::size_t points_ahead = 1 << 18;
// The plan's and the drawing's reads are cut into pieces of about piece_bytes, each ending at a
// line end, so that a piece's words are read on their own; a longer line is a piece of its own. Each
// reader holds a few pieces and their words in waiting (packed, a usual line's words take some 50
// bytes), and the layers' moves of a few pieces wait for their thread: a few MiB in flight.
constexpr std::size_t piece_bytes = 32 << 10;
constexpr std::size_t pieces_ahead = 2;
// A drawing's piece is given its room at once up to this size (a larger one, of an output of many
// GiB, grows as it is read).
constexpr std::uint64_t piece_bytes_max = 4 << 20;
constexpr std::size_t moves_ahead = 4;
constexpr std::size_t moves_weight = 1 << 16;

using Feed = void (*)(ReportBuilder&, std::string_view);
using End = void (*)(ReportBuilder&);

// The hand-offs between the threads of the plan's and the drawing's reads, cancelled.
void stop_drawing(ReportBuilder& report) {
    DrawQueues& q = report.draw;
    for (TextQueue& text : q.text) text.cancel();
    for (WordsQueue& words : q.words) words.cancel();
    for (MovesQueue& moves : q.moves) moves.cancel();
    for (MovesQueue& emptied : q.emptied) emptied.cancel();
    q.emptied_lines.cancel();
    q.marks.cancel();
    q.entries.cancel();
}

// Every read and hand-off of the report given up at once: each thread ends at its next block,
// piece, batch or inserted move.
void give_up(ReportBuilder& report) {
    report.draw.given_up.store(true, std::memory_order_release);
    report.spans.cancel();
    stop_drawing(report);
    report.second.records.cancel();
}

bool given_up(const ReportBuilder& report) { return report.draw.given_up.load(std::memory_order_acquire); }

// A thread that did not finish its part gives the others up, unless they are given up already: by
// another thread, or by reads that could not have all their threads. Those are made again in turn,
// from the spans and the proof's records as they were.
void end_unfinished(ReportBuilder& report, bool ok) {
    if (!ok && !given_up(report)) give_up(report);
}

// Memory ran out on one of the reads: the report is given up, and said to be so for want of it.
void ran_out(ReportBuilder& report) {
    report.draw.out_of_memory.store(true, std::memory_order_release);
    give_up(report);
}

// Every hand-off empty and open again: bounded where the reads go on beside each other on threads
// of their own, unbounded where one thread makes them one after the other.
void reset_hand_offs(ReportBuilder& report, bool bounded) {
    const auto bound = [&](std::size_t n) { return bounded ? n : 0; };
    report.spans.reset(bound(spans_ahead), bound(points_ahead));
    DrawQueues& q = report.draw;
    for (TextQueue& text : q.text) text.reset(bound(pieces_ahead), 0);
    for (WordsQueue& words : q.words) words.reset(bound(pieces_ahead), 0);
    for (MovesQueue& moves : q.moves) moves.reset(bound(moves_ahead), bound(moves_weight));
    for (MovesQueue& emptied : q.emptied) emptied.reset(0, 0);
    q.emptied_lines.reset(0, 0);
    q.marks.reset(bound(moves_ahead), bound(moves_weight));
    q.entries.reset(0, 0);
    q.given_up.store(false);
}

// One read of the output through to its end: false when it failed, or when a read beside it gave
// up (then there is no report to make, and this one stops at its next block). The plan's and the
// proof's reads take the inserted moves that come with their blocks, if any.
bool read_through(ReportBuilder& report, const OutputReads& reads, int which, std::vector<char>& block, Feed feed,
                  End end, bool takes_inserted = true) {
    convert::InsertedChunks inserted;
    for (;;) {
        if (given_up(report)) return false;
        std::size_t got = 0;
        if (!reads.read(reads.context, which, block.data(), block.size(), got)) return false;
        if (takes_inserted && reads.inserted != nullptr) {
            reads.inserted(reads.context, which, inserted);
            report_take_inserted(report, which, inserted);
        }
        if (got == 0) break;
        feed(report, {block.data(), got});
    }
    end(report);
    return true;
}

// Cuts blocks into pieces that each end at a line end (the last may not), handed to the word
// readers in turn: for the plan's read, of about piece_bytes; for the drawing's, from each of the
// plan's entries to the next.
class PieceCutter {
public:
    explicit PieceCutter(DrawQueues& queues) : q_(queues) {}
    // The inserted moves taken with the block about to be cut go with its first piece.
    void take_inserted(convert::InsertedChunks& inserted) {
        for (convert::InsertedChunk& chunk : inserted) pending_.push_back(std::move(chunk));
        inserted.clear();
    }
    bool cut(std::string_view rest) {
        while (!rest.empty()) {
            std::size_t cut = rest.substr(0, piece_bytes).rfind('\n');
            if (cut == std::string_view::npos) cut = rest.find('\n', piece_bytes);
            if (cut == std::string_view::npos) {
                carry_.append(rest);
                return true;
            }
            carry_.append(rest.substr(0, cut + 1));
            rest.remove_prefix(cut + 1);
            if (!hand_carry()) return false;
        }
        return true;
    }
    // The read's end: the line without a line end, if any, then with plan_end the mark of the
    // plan's end.
    bool end(bool plan_end) {
        if (!carry_.empty() && !hand_carry()) return false;
        if (!plan_end) return true;
        TextPiece mark;
        mark.plan_end = true;
        return hand(std::move(mark));
    }
    // The drawing's read from its start, cut at the entries' offsets; the first is at 0.
    void draw_from(DrawEntries entries) {
        if (entries.empty() || entries.front().offset != 0) entries.insert(entries.begin(), DrawEntry{});
        entries_ = std::move(entries);
        entry_ = 0;
        offset_ = 0;
        carry_.clear();
    }
    bool cut_drawn(std::string_view rest) {
        while (!rest.empty()) {
            const std::uint64_t end =
                entry_ + 1 < entries_.size() ? entries_[entry_ + 1].offset : std::numeric_limits<std::uint64_t>::max();
            // Room for the whole piece at once, not twice as much grown by halves.
            if (carry_.empty() && end != std::numeric_limits<std::uint64_t>::max())
                carry_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end - offset_, piece_bytes_max)));
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), end - offset_));
            carry_.append(rest.substr(0, take));
            offset_ += take;
            rest.remove_prefix(take);
            if (offset_ == end && !hand_drawn()) return false;
        }
        return true;
    }
    // Where the output is shorter than the plan found it, the pieces end with it.
    bool end_drawn() { return carry_.empty() || hand_drawn(); }

private:
    bool hand_carry() {
        TextPiece piece;
        piece.offset = offset_;
        offset_ += carry_.size();
        piece.text = std::move(carry_);
        carry_ = {};
        return hand(std::move(piece));
    }
    bool hand_drawn() {
        TextPiece piece;
        piece.drawn = true;
        piece.offset = entries_[entry_].offset;
        piece.entry = entries_[entry_].state;
        ++entry_;
        piece.text = std::move(carry_);
        carry_ = {};
        return hand(std::move(piece));
    }
    bool hand(TextPiece piece) {
        piece.inserted = std::move(pending_);
        pending_ = {};
        return q_.text[next_++ % word_readers].push(std::move(piece));
    }

    DrawQueues& q_;
    std::string carry_;  // the piece being cut
    std::uint64_t offset_ = 0;  // of the bytes read after carry_
    convert::InsertedChunks pending_;
    std::size_t next_ = 0;
    DrawEntries entries_;
    std::size_t entry_ = 0;  // the entry the drawing's piece being cut starts at
};

// The blocks of read 0 through to its end, cut into pieces; for the plan's read, the size and
// CRC-32 of each block, and the inserted moves taken with it.
bool cut_read(ReportBuilder& report, const OutputReads& reads, std::vector<char>& block, PieceCutter& cutter,
              bool plan) {
    convert::InsertedChunks inserted;
    for (;;) {
        if (given_up(report)) return false;
        std::size_t got = 0;
        if (!reads.read(reads.context, 0, block.data(), block.size(), got)) return false;
        if (plan && reads.inserted != nullptr) {
            reads.inserted(reads.context, 0, inserted);
            cutter.take_inserted(inserted);
        }
        if (got == 0) return plan ? cutter.end(true) : cutter.end_drawn();
        const std::string_view bytes(block.data(), got);
        if (plan) report_plan_bytes(report, bytes);
        if (!(plan ? cutter.cut(bytes) : cutter.cut_drawn(bytes))) return false;
    }
}

// Between the plan's read and the drawing's: the output complete and the changes given (start),
// the plan's lines all read (its entries come from the lines thread), then the drawing begun.
bool begin_drawn(ReportBuilder& report, const OutputReads& reads, PieceCutter& cutter) {
    if (!reads.start(reads.context, 0)) return false;
    DrawEntries entries;
    if (!report.draw.entries.pop(entries)) return false;
    report_draw_begin(report);
    cutter.draw_from(std::move(entries));
    return true;
}

// On a thread of its own: the plan's read and then the drawing's, both cut into pieces for the
// word readers. Nothing thrown leaves it, and a read that fails or throws gives up the others.
void cut_reads(ReportBuilder& report, const OutputReads& reads, std::vector<char>& block, bool& ok) noexcept {
    try {
        PieceCutter cutter(report.draw);
        ok = cut_read(report, reads, block, cutter, true) && begin_drawn(report, reads, cutter) &&
             cut_read(report, reads, block, cutter, false);
        if (ok)
            for (TextQueue& text : report.draw.text) text.close();
    } catch (const std::bad_alloc&) {
        ok = false;
        ran_out(report);
    } catch (...) {
        ok = false;
    }
    end_unfinished(report, ok);
}

// On a thread of its own: the words of every piece handed to reader `which`, piece by piece.
void read_piece_words(ReportBuilder& report, std::size_t which, bool& ok) noexcept {
    ok = false;
    try {
        DrawQueues& q = report.draw;
        for (TextPiece piece; q.text[which].pop(piece);) {
            PieceWords words;
            words.offset = piece.offset;
            words.inserted = std::move(piece.inserted);
            words.plan_end = piece.plan_end;
            LineCutter cutter;
            if (piece.drawn) {
                // A vector of moves freshly grown for every piece would cost more than the moves.
                for (std::size_t g = 0; g < layer_groups; ++g) q.emptied[g].try_pop(words.moves[g]);
                q.emptied_lines.try_pop(words.lines);
                motion::MotionState state = piece.entry;
                report_draw_motion(report, state, cutter, piece.text, words.lines, words.moves);
                report_draw_motion_end(report, state, cutter, words.lines, words.moves);
            } else {
                report_draw_words(cutter, piece.text, words.words);
                report_draw_words_end(cutter, words.words);
            }
            if (!q.words[which].push(std::move(words))) break;
        }
        if (!given_up(report)) {
            q.words[which].close();
            ok = true;
        }
    } catch (const std::bad_alloc&) {
        ran_out(report);
    } catch (...) {
    }
    end_unfinished(report, ok);
}

// On a thread of its own: the plan's lines from the words of their pieces, in the order of the
// read, and once the plan has ended, the rest of the drawing of the lines the word readers have
// followed as motion (the profile, the marks and the table), waiting at each inserted move for the
// proof to have reached it. The layers' moves and the marks go to threads of their own.
void read_lines(ReportBuilder& report, bool& ok) noexcept {
    ok = false;
    try {
        DrawQueues& q = report.draw;
        PieceWords piece;
        std::size_t next = 0;
        for (bool plan = true; plan && q.words[next % word_readers].pop(piece); ++next) {
            if (!piece.inserted.empty()) report_take_inserted(report, 0, piece.inserted);
            if (piece.plan_end) {
                report_plan_end(report);
                plan = false;
                // Where the drawing's pieces start, for the cutting thread.
                DrawEntries entries = std::move(report.first.entries);
                report.first.entries = {};
                if (!q.entries.push(std::move(entries))) break;
            } else {
                report_plan_piece(report, piece.offset);
                report_plan_words(report, piece.words);
            }
        }
        for (; q.words[next % word_readers].pop(piece); ++next) {
            GroupMoves& moves = piece.moves;
            PlacedMarks marks;
            report_draw_lines(report, piece.lines, moves, marks);
            piece.lines.clear();
            q.emptied_lines.push(std::move(piece.lines));
            bool handed = true;
            for (std::size_t v = 0; v < layer_groups && handed; ++v) {
                const std::size_t weight = moves[v].size();
                handed = weight == 0 || q.moves[v].push(std::move(moves[v]), weight);
            }
            const std::size_t marked = marks.size();
            if (!handed || (marked != 0 && !q.marks.push(std::move(marks), marked))) break;
        }
        if (!given_up(report)) {
            for (MovesQueue& moves : q.moves) moves.close();
            q.marks.close();
            report_lines_finish(report);
            ok = true;
        }
    } catch (const std::bad_alloc&) {
        ran_out(report);
    } catch (...) {
    }
    end_unfinished(report, ok);
}

// On a thread of its own: the moves of the path layers of one group, added in the order drawn.
void draw_layers(ReportBuilder& report, std::size_t group, bool& ok) noexcept {
    ok = false;
    try {
        for (LayerMoves moves; report.draw.moves[group].pop(moves);) {
            report_draw_moves(report, moves);
            moves.clear();
            report.draw.emptied[group].push(std::move(moves));
        }
        ok = !given_up(report);
    } catch (const std::bad_alloc&) {
        ran_out(report);
    } catch (...) {
    }
    end_unfinished(report, ok);
}

// On a thread of its own: the marks of the inserted moves, in the order drawn.
void draw_marks(ReportBuilder& report, bool& ok) noexcept {
    ok = false;
    try {
        for (PlacedMarks marks; report.draw.marks.pop(marks);) report_draw_marks(report, marks);
        if (!given_up(report)) {
            report_marks_finish(report);
            ok = true;
        }
    } catch (const std::bad_alloc&) {
        ran_out(report);
    } catch (...) {
    }
    end_unfinished(report, ok);
}

// The reads on threads of their own, the proof's on this one; false in `threads` when they could
// not be had (nothing read yet: the reads may then be made one after the other).
bool reads_at_once(ReportBuilder& report, const OutputReads& reads, std::size_t block_size, bool& threads) {
    std::vector<char> block(block_size), plan_block(block_size);
    reset_hand_offs(report, true);
    bool cut_ok = false, proof_ok = false, lines_ok = false, marks_ok = false;
    std::array<bool, layer_groups> layers_ok{};
    std::array<bool, word_readers> read_ok{};
    std::vector<std::thread> started;
    // The cutting thread starts last: only those it would feed have started, and they end here.
    // Given up before their hand-offs are cancelled, they end without finishing their parts (the
    // plan's lines, the marks), which the reads made in turn make afresh: finished here, the
    // report's rows would keep what an empty plan left, and a move allowed by the work's top
    // alone would be labelled proven.
    const auto stop_started = [&] {
        report.draw.given_up.store(true, std::memory_order_release);
        stop_drawing(report);
        for (std::thread& t : started) t.join();
    };
    try {
        for (std::size_t v = 0; v < layer_groups; ++v)
            started.emplace_back(draw_layers, std::ref(report), v, std::ref(layers_ok[v]));
        started.emplace_back(draw_marks, std::ref(report), std::ref(marks_ok));
        started.emplace_back(read_lines, std::ref(report), std::ref(lines_ok));
        for (std::size_t k = 0; k < word_readers; ++k)
            started.emplace_back(read_piece_words, std::ref(report), k, std::ref(read_ok[k]));
        started.emplace_back(cut_reads, std::ref(report), std::cref(reads), std::ref(plan_block), std::ref(cut_ok));
    } catch (const std::system_error&) {
        // No thread to be had: the reads are made in turn.
        stop_started();
        threads = false;
        return false;
    } catch (...) {
        // Memory that ran out for the list of threads: the report is given up, as on any of them.
        stop_started();
        throw;
    }
    threads = true;
    try {
        proof_ok = read_through(report, reads, 1, block, &report_proof_read, &report_proof_end);
    } catch (const std::bad_alloc&) {
        proof_ok = false;
        ran_out(report);
    } catch (...) {
        proof_ok = false;
    }
    if (!proof_ok) give_up(report);
    // A file that changed between the reads may give the plan spans the proof never asks for:
    // they are taken here, so that the plan never waits for room that will not come.
    for (motion::PlannedSpan left; report.spans.pop(left);) {
    }
    for (std::thread& t : started) t.join();
    bool all_ok = cut_ok && proof_ok && lines_ok && marks_ok;
    for (const bool ok : read_ok) all_ok = all_ok && ok;
    for (const bool ok : layers_ok) all_ok = all_ok && ok;
    return all_ok;
}

}  // namespace

bool report_reads(ReportBuilder& report, const OutputReads& reads, std::size_t block_size, bool threaded) {
    if (!reads.start(reads.context, 0) || !reads.start(reads.context, 1)) return false;
    bool ok = false, threads = false;
    try {
        if (threaded) ok = reads_at_once(report, reads, block_size, threads);
        if (!threads) {
            // No threads to be had: the plan is read whole before the proof, with the queue
            // unbounded, and the drawing after both.
            std::vector<char> block(block_size);
            reset_hand_offs(report, false);
            ok = read_through(report, reads, 0, block, &report_plan_read, &report_plan_end) &&
                 read_through(report, reads, 1, block, &report_proof_read, &report_proof_end) &&
                 reads.start(reads.context, 0) &&
                 read_through(report, reads, 0, block, &report_draw_read, &report_draw_end, false);
        }
    } catch (const std::bad_alloc&) {
        // A drawing of part of the output is no report: none is written, as after a read that
        // failed.
        ok = false;
        report.draw.out_of_memory.store(true, std::memory_order_release);
    }
    // What the proof found is all drawn, or no longer wanted.
    report.second.records = MoveRecords{};
    return ok;
}

bool report_out_of_memory(const ReportBuilder& report) {
    return report.draw.out_of_memory.load(std::memory_order_acquire);
}

}  // namespace kestrune::report
