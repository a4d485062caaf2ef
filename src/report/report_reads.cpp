// The reads of the output for its report: the first and the second at once on two threads, where a
// thread can be had, so that the proof of a span goes on while the plan reads the spans after it.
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

// The words of the drawing's lines handed over at once, and how many batches may wait: a line's
// words take some 250 bytes, so about 2 MiB in flight. A batch is cut from at most batch_bytes of
// the block, so that a block of short lines does not make one large batch.
constexpr std::size_t batch_lines = 2048;
constexpr std::size_t batch_bytes = 64 << 10;
constexpr std::size_t batches_ahead = 4;

using Feed = void (*)(ReportBuilder&, std::string_view);
using End = void (*)(ReportBuilder&);

// One read of the output through to its end: false when it failed, or when the read beside it
// gave up (then there is no report to make, and this one stops at its next block).
bool read_through(ReportBuilder& report, const OutputReads& reads, int which, std::vector<char>& block, Feed feed,
                  End end) {
    for (;;) {
        if (report.spans.cancelled()) return false;
        std::size_t got = 0;
        if (!reads.read(reads.context, which, block.data(), block.size(), got)) return false;
        if (got == 0) break;
        feed(report, {block.data(), got});
    }
    end(report);
    return true;
}

// The same on a thread of its own: nothing thrown leaves it, and a read that fails or throws gives
// up the read beside it.
void read_beside(ReportBuilder& report, const OutputReads& reads, int which, std::vector<char>& block, Feed feed,
                 End end, bool& ok) noexcept {
    try {
        ok = read_through(report, reads, which, block, feed, end);
    } catch (...) {
        ok = false;
    }
    if (!ok) report.spans.cancel();
}

// The third read on two threads: this one reads the blocks and the words of their lines, a thread
// of its own draws them, batch by batch; false when the read failed or the drawing gave up.
bool draw_beside(ReportBuilder& report, const OutputReads& reads, std::vector<char>& block) {
    WordsQueue& queue = report.drawn_words;
    queue.reset(batches_ahead, 0);
    bool drawn = false;
    std::thread drawing;
    try {
        drawing = std::thread([&]() noexcept {
            try {
                for (std::vector<motion::LineWords> batch; queue.pop(batch);) report_draw_lines(report, batch);
                if (queue.cancelled()) return;
                report_draw_finish(report);
                drawn = true;
            } catch (...) {
            }
            if (!drawn) queue.cancel();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the lines are drawn as they are read.
        return read_through(report, reads, 1, block, &report_draw_read, &report_draw_end);
    }
    bool read = false;
    try {
        LineCutter cutter;
        std::vector<motion::LineWords> batch;
        batch.reserve(batch_lines);
        for (;;) {
            std::size_t got = 0;
            if (!reads.read(reads.context, 1, block.data(), block.size(), got)) break;
            if (got == 0) {
                report_draw_words_end(cutter, batch);
                read = batch.empty() || queue.push(std::move(batch));
                break;
            }
            // A block of 1 MiB holds tens of thousands of lines: handed over in batches, so that
            // the words in flight stay small.
            std::string_view rest(block.data(), got);
            bool pushed = true;
            while (pushed && !rest.empty()) {
                const std::size_t part = std::min(rest.size(), batch_bytes);
                report_draw_words(cutter, rest.substr(0, part), batch);
                rest.remove_prefix(part);
                if (batch.size() >= batch_lines) {
                    pushed = queue.push(std::move(batch));
                    batch = {};
                    batch.reserve(batch_lines);
                }
            }
            if (!pushed) break;
        }
    } catch (...) {
        read = false;
    }
    if (read) queue.close();
    else queue.cancel();
    drawing.join();
    return read && drawn;
}

}  // namespace

bool report_reads(ReportBuilder& report, const OutputReads& reads, std::size_t block_size, bool threaded) {
    std::vector<char> block(block_size), plan_block(block_size);
    if (!reads.start(reads.context, 0) || !reads.start(reads.context, 1)) return false;
    bool plan_ok = false, proof_ok = false;
    std::thread plan;
    if (threaded) {
        report.spans.reset(spans_ahead, points_ahead);
        try {
            plan = std::thread(read_beside, std::ref(report), std::cref(reads), 0, std::ref(plan_block),
                               &report_plan_read, &report_plan_end, std::ref(plan_ok));
        } catch (const std::system_error&) {
            // No thread to be had: the plan is read whole before the proof, as without threads.
        }
    }
    if (plan.joinable()) {
        read_beside(report, reads, 1, block, &report_proof_read, &report_proof_end, proof_ok);
        // A file that changed between the reads may give the plan spans the proof never asks
        // for: they are taken here, so that the plan never waits for room that will not come.
        for (motion::PlannedSpan left; report.spans.pop(left);) {
        }
        plan.join();
    } else {
        report.spans.reset(0, 0);
        plan_ok = read_through(report, reads, 0, plan_block, &report_plan_read, &report_plan_end);
        proof_ok = plan_ok && read_through(report, reads, 1, block, &report_proof_read, &report_proof_end);
    }
    if (!plan_ok || !proof_ok) return false;
    plan_block = {};
    if (!reads.start(reads.context, 1)) return false;
    if (threaded) return draw_beside(report, reads, block);
    return read_through(report, reads, 1, block, &report_draw_read, &report_draw_end);
}

}  // namespace kestrune::report
