// The report of one conversion: a self-contained HTML page beside the output that shows what the
// conversion changed, drawn from the output program as written and the changes the conversion
// noted. Functions over bytes: the caller gives the reads of the output file, block by block, and
// writes the page where it wants it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_changes.hpp"
#include "convert.hpp"

namespace kestrune::report {

// What the page says of the run, beside what it reads from the output.
struct ReportFacts {
    std::string input_name;   // the name part, as the console shows it
    std::string output_name;  // the name part of the .ncd
    convert::ConvertOptions options;
    bool close_window = false;  // -c, which changes nothing in the output
    convert::ConvertCounts counts;  // the conversion's, as the console shows them
};

struct ReportBuilder;  // defined in report_builder.hpp

// Starts a report. The changes are the conversion's, noted while it wrote the output.
void report_begin(ReportBuilder& report, ReportFacts facts, convert::ConversionChanges changes);

// The output file read back from its start, for a report: two reads of it may be open at once,
// each used by one thread at a time.
struct OutputReads {
    void* context = nullptr;
    // Starts read `which` (0 or 1) at the output's start, again for one started before, without
    // disturbing the other read; false when it cannot.
    bool (*start)(void* context, int which) = nullptr;
    // Up to capacity bytes of read `which`, got == 0 at its end; false when the read failed.
    bool (*read)(void* context, int which, char* buffer, std::size_t capacity, std::size_t& got) = nullptr;
    // Where the first two reads are made as the output is written (report_begin_ahead): the
    // chunks of inserted moves handed over since the last call for read `which`, appended to more.
    // Asked after each block read and before it is read as lines. None: the changes given to
    // report_begin hold them all.
    void (*inserted)(void* context, int which, convert::InsertedChunks& more) = nullptr;
};

// Reads the output three times, in blocks of block_size: the first read (the drawing's extent,
// the positions of the inserted moves to prove, the output's size and CRC-32) on read 0, beside
// the second (the proof of each inserted move) on read 1, when threaded and threads can be had,
// else one after the other; then the third (the paths, the marks and the table) on read 0 started
// again once the first has ended, beside the rest of the second where threaded, its words read and
// its layers drawn on threads of their own. The first two may be reads of the output as it is
// written (report_begin_ahead): read 0 is started again only once the output is complete. False
// when a read failed, or memory ran out (report_out_of_memory says so): there is no report to
// write.
bool report_reads(ReportBuilder& report, const OutputReads& reads, std::size_t block_size, bool threaded);
// Whether the reads of the report gave it up because memory ran out on one of their threads.
bool report_out_of_memory(const ReportBuilder& report);
// The page, appended to out.
void write_page(const ReportBuilder& report, std::string& out);

// The whole report of an output held in memory.
std::string report_of_output(std::string_view output, ReportFacts facts, convert::ConversionChanges changes);

}  // namespace kestrune::report
