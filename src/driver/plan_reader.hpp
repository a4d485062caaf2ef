// The first read of a program whose approach moves are proven: its plan, the positions each span
// of the program will be asked about, read from the input's second read by a thread of its own
// while the conversion goes on, so that proving costs little more time than converting. The words
// of the lines it reads are handed to the proof too, a block at a time, so that the proof need
// not read them again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "convert.hpp"
#include "platform.hpp"

namespace kestrune::driver {

class PlanReader {
public:
    // Starts reading the plan of the input open in system (its second read must be open).
    PlanReader(platform::Platform& system, std::vector<char>& block, convert::ConvertStream& stream,
               motion::ApproachPlan& plan);
    // Stops the reading where it is and waits for it.
    ~PlanReader();
    PlanReader(const PlanReader&) = delete;
    PlanReader& operator=(const PlanReader&) = delete;

    // For the proof: the positions of the next span, waiting until the plan has read it.
    motion::PlanSource source() { return {this, &next_span}; }
    // For the proof: the words of the lines the plan has read; none without a thread of its own.
    motion::WordsIn words();
    // Once the conversion has ended: stops the reading where it is and says how the second read
    // went up to there.
    platform::IoStatus finish();

private:
    static bool next_span(void* context, motion::PlannedSpan& span);
    static void put_words(void* context, std::uint64_t line, std::string_view text, const motion::LineWords& words);
    static bool take_words(void* context, std::uint64_t line, std::string_view text, motion::LineWords& words);
    bool next_words_block();  // the proof's: false when the plan has handed over no more
    void read_all();
    void finish_plan();
    // Feeds the plan one more block of the second read, or ends it; a failed read is kept in
    // status, and no block is read after one.
    void read_block(platform::IoStatus& status);
    void hand_over();  // moves the spans the plan has read to the queue

    platform::Platform& system_;
    std::vector<char>& block_;
    convert::ConvertStream& stream_;
    motion::ApproachPlan& plan_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<motion::PlannedSpan> spans_;  // read, not yet taken by the proof
    std::size_t queued_points_ = 0;
    // The words of the lines read, a block at a time: the plan's block being read, the blocks handed
    // over and not yet taken, and the proof's block, with their bytes counted together.
    motion::WordsRecords recording_;
    bool recording_kept_ = true;
    std::uint64_t span_from_ = 0;   // the plan's span whose lines are being read
    bool span_asked_ = false;       // a position to prove in it, so far
    bool last_span_asked_ = false;  // in the span before it
    std::deque<motion::WordsRecords> word_blocks_;
    std::size_t word_bytes_ = 0;
    motion::WordsRecords spare_words_;  // a block taken and emptied, for the plan to fill again
    motion::WordsRecords taking_;
    motion::WordsCursor taken_;
    bool words_ended_ = false;  // the proof's: every block handed over is taken and the plan has ended
    bool proof_waiting_ = false;  // for a span: the plan must read on whatever it holds
    bool finished_ = false;
    bool stop_ = false;
    platform::IoStatus status_ = platform::IoStatus::ok;
    std::thread worker_;
};

}  // namespace kestrune::driver
