// With -r: the report of a converted file, read from its output as written and written beside it
// as one page, whole or not at all.
#pragma once

#include <string>

#include "convert_file.hpp"
#include "report_ahead.hpp"
#include "platform.hpp"
#include "report.hpp"

namespace kestrune::driver {

// Reads the output just committed at output_path and writes its report at report_path, from the
// changes the conversion noted in buffers.changes (which it takes): with ahead, whose reads went on
// as the output was written, waits for them to end; else makes all three now.
// A failure is one of writing the report, named as the report file: the output stays, and no part
// of a report is left.
platform::IoStatus write_report_file(const std::string& output_path, const std::string& report_path,
                                     platform::Platform& system, FileBuffers& buffers, report::ReportFacts facts,
                                     ReportAhead* ahead = nullptr);

}  // namespace kestrune::driver
