// The reads of the output for its report: the plan's and the proof's at once, where threads can be
// had, so that the proof of a span goes on while the plan reads the spans after it; and the
// drawing's as soon as the plan's has ended, beside the rest of the proof.
#include <algorithm>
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
// The words of the drawing's lines handed over at once, and how many batches may wait: packed, a
// usual line's words take some 50 bytes, so well under 2 MiB in flight. A batch is cut from at
// most batch_bytes of the block, so that a block of short lines does not make one large batch.
constexpr std::size_t batch_lines = 2048;
constexpr std::size_t batch_bytes = 32 << 10;
constexpr std::size_t batches_ahead = 4;

using Feed = void (*)(ReportBuilder&, std::string_view);
using End = void (*)(ReportBuilder&);

// Every read and hand-off of the report given up at once: each thread ends at its next block,
// batch or inserted move.
void give_up(ReportBuilder& report) {
    report.spans.cancel();
    report.drawn_words.cancel();
    report.second.records.cancel();
}

bool given_up(const ReportBuilder& report) { return report.spans.cancelled() || report.drawn_words.cancelled(); }

// One read of the output through to its end: false when it failed, or when a read beside it gave
// up (then there is no report to make, and this one stops at its next block).
bool read_through(ReportBuilder& report, const OutputReads& reads, int which, std::vector<char>& block, Feed feed,
                  End end) {
    for (;;) {
        if (given_up(report)) return false;
        std::size_t got = 0;
        if (!reads.read(reads.context, which, block.data(), block.size(), got)) return false;
        if (got == 0) break;
        feed(report, {block.data(), got});
    }
    end(report);
    return true;
}

// The drawing's read of read 0, words only: the lines' words go to the drawing thread in batches.
bool read_words(ReportBuilder& report, const OutputReads& reads, std::vector<char>& block) {
    WordsQueue& queue = report.drawn_words;
    if (!reads.start(reads.context, 0)) return false;
    LineCutter cutter;
    PackedWords batch;
    for (;;) {
        if (given_up(report)) return false;
        std::size_t got = 0;
        if (!reads.read(reads.context, 0, block.data(), block.size(), got)) return false;
        if (got == 0) {
            report_draw_words_end(cutter, batch);
            if (batch.lines != 0 && !queue.push(std::move(batch))) return false;
            queue.close();
            return true;
        }
        // A block of 1 MiB holds tens of thousands of lines: handed over in batches, so that the
        // words in flight stay small.
        for (std::string_view rest(block.data(), got); !rest.empty();) {
            const std::size_t part = std::min(rest.size(), batch_bytes);
            report_draw_words(cutter, rest.substr(0, part), batch);
            rest.remove_prefix(part);
            if (batch.lines >= batch_lines) {
                if (!queue.push(std::move(batch))) return false;
                batch = {};
            }
        }
    }
}

// On a thread of its own: the plan's read, then the words of the drawing's. Nothing thrown leaves
// it, and a read that fails or throws gives up the others.
void plan_then_words(ReportBuilder& report, const OutputReads& reads, std::vector<char>& block, bool& ok) noexcept {
    try {
        ok = read_through(report, reads, 0, block, &report_plan_read, &report_plan_end) &&
             read_words(report, reads, block);
    } catch (...) {
        ok = false;
    }
    if (!ok) give_up(report);
}

// On a thread of its own: the drawing of the lines whose words come, waiting at each inserted
// move for the proof to have reached it.
void draw_words(ReportBuilder& report, bool& ok) noexcept {
    ok = false;
    try {
        for (PackedWords batch; report.drawn_words.pop(batch);) report_draw_lines(report, batch);
        if (!report.drawn_words.cancelled()) {
            report_draw_finish(report);
            ok = true;
        }
    } catch (...) {
    }
    if (!ok) give_up(report);
}

// The three reads on three threads; false in `threads` when they could not be had (nothing read
// yet: the reads may then be made one after the other).
bool reads_at_once(ReportBuilder& report, const OutputReads& reads, std::size_t block_size, bool& threads) {
    std::vector<char> block(block_size), plan_block(block_size);
    report.spans.reset(spans_ahead, points_ahead);
    report.drawn_words.reset(batches_ahead, 0);
    bool plan_ok = false, proof_ok = false, drawn = false;
    std::thread drawing, plan;
    try {
        drawing = std::thread(draw_words, std::ref(report), std::ref(drawn));
        plan = std::thread(plan_then_words, std::ref(report), std::cref(reads), std::ref(plan_block), std::ref(plan_ok));
    } catch (const std::system_error&) {
        threads = false;
        if (drawing.joinable()) {
            report.drawn_words.cancel();
            drawing.join();
        }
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
    plan.join();
    drawing.join();
    return plan_ok && proof_ok && drawn;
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
        report.drawn_words.reset(0, 0);
        ok = read_through(report, reads, 0, block, &report_plan_read, &report_plan_end) &&
             read_through(report, reads, 1, block, &report_proof_read, &report_proof_end) &&
             reads.start(reads.context, 0) &&
             read_through(report, reads, 0, block, &report_draw_read, &report_draw_end);
    }
    // What the proof found is all drawn, or no longer wanted.
    report.second.records = MoveRecords{};
    return ok;
}

}  // namespace kestrune::report
