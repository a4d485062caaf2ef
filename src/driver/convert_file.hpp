// One input converted to its output: the file side of the conversion pass.
#pragma once

#include <string>
#include <vector>

#include "convert.hpp"
#include "line_proof.hpp"
#include "piece_workers.hpp"
#include "platform.hpp"

namespace kestrune::driver {

// Buffers kept from file to file, so that converting many small files allocates nothing new.
struct FileBuffers {
    std::vector<char> input;
    std::string output;
    convert::ConvertStream stream;
    // The first read of a program whose approach moves are proven: the records it lists and the
    // plan it gives the proof.
    std::vector<char> plan_input;
    convert::ConvertStream plan_stream;
    convert::LineBatch plan_batch;
    proof::RecordPlan plan;
    // The second read's records, a few batches proven while those after are listed, and the proof.
    std::vector<convert::LineBatch> batches;
    proof::RecordProof proof;
    // With -r: what the conversion changed, for the report.
    convert::ConversionChanges changes;
    // How a large program without options is cut into pieces converted on several threads.
    PieceTuning pieces;
};

// Converts the file at path into its output file under the caller's options and, when that is
// complete under its name, prints the name of the input without folder and extension; the file's
// counts are then in buffers.stream.counts. On failure nothing is left under the output name that
// was not there before.
// With a report, the report's first reads are made as the output is written, where they can be
// (report->started() says so afterwards).
class ReportAhead;
platform::IoStatus convert_file(const std::string& path, platform::Platform& system, FileBuffers& buffers,
                                const convert::ConvertOptions& options, ReportAhead* report = nullptr);

}  // namespace kestrune::driver
