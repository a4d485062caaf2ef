// The report of one conversion: a self-contained HTML page beside the output that shows what the
// conversion changed, drawn from the output program as written and the changes the conversion
// noted. Pure functions over bytes: the caller reads the output file twice, block by block, and
// writes the page where it wants it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// The first read of the output, in blocks of any size: the drawing's extent, the positions of the
// inserted moves to prove, the output's size and CRC-32.
void report_first_read(ReportBuilder& report, std::string_view block);
void report_first_end(ReportBuilder& report);
// The second read, from the output's start again: the proof of each inserted move, the paths, the
// marks and the table.
void report_second_read(ReportBuilder& report, std::string_view block);
void report_second_end(ReportBuilder& report);
// The page, appended to out.
void write_page(const ReportBuilder& report, std::string& out);

// The whole report of an output held in memory.
std::string report_of_output(std::string_view output, ReportFacts facts, convert::ConversionChanges changes);

}  // namespace kestrune::report
