// The whole conversion of one input held in memory, under every option, as the driver converts a
// file: with safe_approach or motion_approach the input is read once for the plan and once for the
// conversion, both through the conversion's line step, with the words of its lines read once ahead
// of both; the records of the second read are proven, then written. An input that
// must_keep_block_numbers is converted again with keep_block_numbers.
#pragma once

#include <string>
#include <string_view>

#include "convert.hpp"
#include "line_proof.hpp"

namespace kestrune::proof {

std::string convert_buffer(std::string_view in, const convert::ConvertOptions& options = {});
// The same, keeping the stream for its counts.
std::string convert_buffer(std::string_view in, const convert::ConvertOptions& options, convert::ConvertStream& stream);

// The plan of a program held in memory: its first read listed whole and read by the plan. The
// plan's words_in is the caller's.
void plan_whole(RecordPlan& plan, std::string_view in, const convert::ConvertOptions& options);

}  // namespace kestrune::proof
