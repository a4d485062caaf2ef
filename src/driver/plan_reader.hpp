// The first read of a program whose approach moves are proven: its plan, the positions each span
// of the program will be asked about, read from the input's second read by a thread of its own
// while the conversion goes on, so that proving costs little more time than converting.
#pragma once

#include <condition_variable>
#include <cstddef>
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
    // Once the conversion has ended: stops the reading where it is and says how the second read
    // went up to there.
    platform::IoStatus finish();

private:
    static bool next_span(void* context, motion::PlannedSpan& span);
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
    bool finished_ = false;
    bool stop_ = false;
    platform::IoStatus status_ = platform::IoStatus::ok;
    std::thread worker_;
};

}  // namespace kestrune::driver
