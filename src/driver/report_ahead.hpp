// With -r: the report's reads of an output made while the conversion writes it. The plan's and
// the proof's reads read the output file as far as it has been written, each on a thread of its
// own, and the drawing's reads it once it is complete and the plan's has ended, while the output
// is put under its name. docs/threads.md draws them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conversion_changes.hpp"
#include "platform.hpp"
#include "report.hpp"

namespace kestrune::report {
struct ReportBuilder;
}

namespace kestrune::driver {

class ReportAhead {
public:
    // The changes are those the conversion notes, touched on the conversion's thread only: the
    // inserted moves noted are moved out of them as their bytes are handed over, into chunks the
    // reads share.
    ReportAhead(platform::Platform& system, convert::ConversionChanges& changes);
    // Gives the reads up, if still going, and waits for them.
    ~ReportAhead();
    ReportAhead(const ReportAhead&) = delete;
    ReportAhead& operator=(const ReportAhead&) = delete;

    // Starts the reads of the output just created, still empty; false where the reads or threads
    // cannot be had: the report is then read from the output once it is complete.
    bool start();
    bool started() const { return thread_.joinable(); }

    // On the conversion's thread, before it hands bytes over to be written: the inserted moves
    // noted for them, for the reads to find in them.
    void handing_over();
    // Bytes written to the output, on whichever thread wrote them.
    void written(std::size_t bytes);
    // Every byte of the output written, with the changes the conversion noted, which it takes: the
    // drawing's read may start once the plan's has ended.
    void output_complete(convert::ConversionChanges& changes);
    // The output will not be complete as written (a failure, or the file written again): the
    // reads stop, and their thread ends.
    void abandon();

    // Once the output is under its name: waits for the reads to end, and gives the report the
    // facts of the whole conversion. The report made, or the failure of its reads.
    platform::IoStatus finish(report::ReportFacts facts);
    report::ReportBuilder& builder() { return *builder_; }

private:
    // The reads' callbacks, on the report's threads.
    static bool start_read(void* context, int which);
    static bool read_block(void* context, int which, char* buffer, std::size_t capacity, std::size_t& got);
    static void take_inserted(void* context, int which, convert::InsertedChunks& more);
    void run() noexcept;
    void ran_out();  // on the conversion's thread: memory ran out for the report's part there
    bool fail(const platform::IoStatus& status);  // the mutex held
    void drop_taken();                            // the mutex held

    platform::Platform& system_;
    convert::ConversionChanges& changes_;
    std::unique_ptr<report::ReportBuilder> builder_;
    std::thread thread_;
    bool reads_ok_ = false;  // the report's thread's until it has ended
    // The conversion's thread's: memory ran out as it handed the report what it changed, and the
    // report is given up.
    bool out_of_memory_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_: how far the output is written, the chunks of inserted moves handed over (each
    // read has taken the first taken_[k]), and where each read is.
    std::uint64_t written_ = 0;
    bool complete_ = false, abandoned_ = false, ended_ = false;
    // chunks_ begins with chunk chunks_from_: once the drawing has its own, those both reads have
    // taken go.
    std::deque<convert::InsertedChunk> chunks_;
    std::size_t chunks_from_ = 0;
    std::array<std::size_t, 2> taken_{};
    std::array<bool, 2> begun_{};
    std::array<std::uint64_t, 2> offset_{};
    platform::IoStatus status_ = platform::IoStatus::ok;  // the first failure of a read
};

}  // namespace kestrune::driver
