// The reads of the output for its report: the plan's and the proof's at once, where threads can be
// had, so that the proof of a span goes on while the plan reads the spans after it; and the
// drawing's as soon as the plan's has ended, beside the rest of the proof, its words read and its
// layers drawn on threads of their own.
#include <algorithm>
#include <array>
#include <exception>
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
// The drawing's read is cut into pieces of about piece_bytes, each ending at a line end, so that
// a piece's words are read on their own; a line longer than that is a piece of its own. Each
// reader holds a few pieces and their words in waiting (packed, a usual line's words take some 50
// bytes), and the layers' moves of a few pieces wait for their thread: a few MiB in flight.
constexpr std::size_t piece_bytes = 32 << 10;
constexpr std::size_t pieces_ahead = 2;
constexpr std::size_t moves_ahead = 4;
constexpr std::size_t moves_weight = 1 << 16;

using Feed = void (*)(ReportBuilder&, std::string_view);
using End = void (*)(ReportBuilder&);

// Every read and hand-off of the report given up at once: each thread ends at its next block,
// piece, batch or inserted move.
void stop_drawing(ReportBuilder& report) {
    DrawQueues& q = report.draw;
    for (TextQueue& text : q.text) text.cancel();
    for (WordsQueue& words : q.words) words.cancel();
    q.moves.cancel();
    q.emptied.cancel();
}

void give_up(ReportBuilder& report) {
    report.spans.cancel();
    stop_drawing(report);
    report.second.records.cancel();
}

// Every hand-off is cancelled together: one says for all.
bool given_up(const ReportBuilder& report) { return report.draw.moves.cancelled(); }

// One read of the output through to its end: false when it failed, or when a read beside it gave
// up (then there is no report to make, and this one stops at its next block). The plan's and the
// proof's reads take the inserted moves that come with their blocks, if any.
bool read_through(ReportBuilder& report, const OutputReads& reads, int which, std::vector<char>& block, Feed feed,
                  End end, bool takes_inserted = true) {
    std::vector<unsigned char> inserted;
    for (;;) {
        if (given_up(report)) return false;
        std::size_t got = 0;
        if (!reads.read(reads.context, which, block.data(), block.size(), got)) return false;
        if (takes_inserted && reads.inserted != nullptr) {
            inserted.clear();
            reads.inserted(reads.context, which, inserted);
            report_take_inserted(report, which, inserted);
        }
        if (got == 0) break;
        feed(report, {block.data(), got});
    }
    end(report);
    return true;
}

// The drawing's read of read 0, cut into pieces that each end at a line end (the last may not),
// handed to the word readers in turn.
bool read_pieces(ReportBuilder& report, const OutputReads& reads, std::vector<char>& block) {
    DrawQueues& q = report.draw;
    if (!reads.start(reads.context, 0)) return false;
    std::string carry;  // a line begun in an earlier block
    std::size_t next = 0;
    const auto hand = [&](std::string piece) { return q.text[next++ % word_readers].push(std::move(piece)); };
    for (;;) {
        if (given_up(report)) return false;
        std::size_t got = 0;
        if (!reads.read(reads.context, 0, block.data(), block.size(), got)) return false;
        if (got == 0) break;
        for (std::string_view rest(block.data(), got); !rest.empty();) {
            std::size_t cut = rest.substr(0, piece_bytes).rfind('\n');
            if (cut == std::string_view::npos) cut = rest.find('\n', piece_bytes);
            if (cut == std::string_view::npos) {
                carry.append(rest);
                break;
            }
            std::string piece = std::move(carry);
            carry = {};
            piece.append(rest.substr(0, cut + 1));
            rest.remove_prefix(cut + 1);
            if (!hand(std::move(piece))) return false;
        }
    }
    if (!carry.empty() && !hand(std::move(carry))) return false;
    for (TextQueue& text : q.text) text.close();
    return true;
}

// On a thread of its own: the plan's read, then the pieces of the drawing's. Nothing thrown leaves
// it, and a read that fails or throws gives up the others.
void plan_then_pieces(ReportBuilder& report, const OutputReads& reads, std::vector<char>& block, bool& ok) noexcept {
    try {
        ok = read_through(report, reads, 0, block, &report_plan_read, &report_plan_end) &&
             read_pieces(report, reads, block);
    } catch (...) {
        ok = false;
    }
    if (!ok) give_up(report);
}

// On a thread of its own: the words of every piece handed to reader `which`, piece by piece.
void read_piece_words(ReportBuilder& report, std::size_t which, bool& ok) noexcept {
    ok = false;
    try {
        DrawQueues& q = report.draw;
        for (std::string piece; q.text[which].pop(piece);) {
            LineCutter cutter;
            PackedWords words;
            report_draw_words(cutter, piece, words);
            report_draw_words_end(cutter, words);
            if (!q.words[which].push(std::move(words))) break;
        }
        if (!given_up(report)) {
            q.words[which].close();
            ok = true;
        }
    } catch (...) {
    }
    if (!ok) give_up(report);
}

// On a thread of its own: the drawing of the lines whose words come, piece by piece in the order
// of the read, waiting at each inserted move for the proof to have reached it. The layers' moves
// go to their own thread.
void draw_pieces(ReportBuilder& report, bool& ok) noexcept {
    ok = false;
    try {
        DrawQueues& q = report.draw;
        PackedWords words;
        for (std::size_t next = 0; q.words[next % word_readers].pop(words); ++next) {
            // A vector of moves freshly grown for every piece would cost more than the moves.
            LayerMoves moves;
            q.emptied.try_pop(moves);
            report_draw_lines(report, words, moves);
            const std::size_t weight = moves.size();
            if (weight != 0 && !q.moves.push(std::move(moves), weight)) break;
        }
        if (!given_up(report)) {
            q.moves.close();
            report_draw_finish(report);
            ok = true;
        }
    } catch (...) {
    }
    if (!ok) give_up(report);
}

// On a thread of its own: the moves of the path layers, added in the order drawn.
void draw_layers(ReportBuilder& report, bool& ok) noexcept {
    ok = false;
    try {
        for (LayerMoves moves; report.draw.moves.pop(moves);) {
            report_draw_moves(report, moves);
            moves.clear();
            report.draw.emptied.push(std::move(moves));
        }
        ok = !given_up(report);
    } catch (...) {
    }
    if (!ok) give_up(report);
}

// The reads on threads of their own, the proof's on this one; false in `threads` when they could
// not be had (nothing read yet: the reads may then be made one after the other).
bool reads_at_once(ReportBuilder& report, const OutputReads& reads, std::size_t block_size, bool& threads) {
    std::vector<char> block(block_size), plan_block(block_size);
    report.spans.reset(spans_ahead, points_ahead);
    DrawQueues& q = report.draw;
    for (TextQueue& text : q.text) text.reset(pieces_ahead, 0);
    for (WordsQueue& words : q.words) words.reset(pieces_ahead, 0);
    q.moves.reset(moves_ahead, moves_weight);
    q.emptied.reset(0, 0);
    bool plan_ok = false, proof_ok = false, drawn = false, layers_ok = false;
    std::array<bool, word_readers> read_ok{};
    std::vector<std::thread> started;
    try {
        started.emplace_back(draw_layers, std::ref(report), std::ref(layers_ok));
        started.emplace_back(draw_pieces, std::ref(report), std::ref(drawn));
        for (std::size_t k = 0; k < word_readers; ++k)
            started.emplace_back(read_piece_words, std::ref(report), k, std::ref(read_ok[k]));
        started.emplace_back(plan_then_pieces, std::ref(report), std::cref(reads), std::ref(plan_block),
                             std::ref(plan_ok));
    } catch (const std::system_error&) {
        // The plan's thread starts last: only the drawing's have started, and they end here.
        threads = false;
        stop_drawing(report);
        for (std::thread& t : started) t.join();
        return false;
    }
    threads = true;
    try {
        proof_ok = read_through(report, reads, 1, block, &report_proof_read, &report_proof_end);
    } catch (...) {
        proof_ok = false;
    }
    if (!proof_ok) give_up(report);
    // A file that changed between the reads may give the plan spans the proof never asks for:
    // they are taken here, so that the plan never waits for room that will not come.
    for (motion::PlannedSpan left; report.spans.pop(left);) {
    }
    for (std::thread& t : started) t.join();
    bool words_ok = true;
    for (const bool ok : read_ok) words_ok = words_ok && ok;
    return plan_ok && proof_ok && words_ok && drawn && layers_ok;
}

}  // namespace

bool report_reads(ReportBuilder& report, const OutputReads& reads, std::size_t block_size, bool threaded) {
    if (!reads.start(reads.context, 0) || !reads.start(reads.context, 1)) return false;
    bool ok = false, threads = false;
    if (threaded) ok = reads_at_once(report, reads, block_size, threads);
    if (!threads) {
        // No threads to be had: the plan is read whole before the proof, with the queue unbounded,
        // and the drawing after both.
        std::vector<char> block(block_size);
        report.spans.reset(0, 0);
        DrawQueues& q = report.draw;
        for (TextQueue& text : q.text) text.reset(0, 0);
        for (WordsQueue& words : q.words) words.reset(0, 0);
        q.moves.reset(0, 0);
        q.emptied.reset(0, 0);
        ok = read_through(report, reads, 0, block, &report_plan_read, &report_plan_end) &&
             read_through(report, reads, 1, block, &report_proof_read, &report_proof_end) &&
             reads.start(reads.context, 0) &&
             read_through(report, reads, 0, block, &report_draw_read, &report_draw_end, false);
    }
    // What the proof found is all drawn, or no longer wanted.
    report.second.records = MoveRecords{};
    return ok;
}

}  // namespace kestrune::report
