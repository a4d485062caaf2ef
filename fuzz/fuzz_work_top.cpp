// Options -m -z on arbitrary bytes: the output is checked as the -m output is, against a scan of
// every feed move of the output as written, with the top of the work at Z0; every approach move
// below 0.25 stands over a floor that scan proves; without their inserted lines the -m -z and the
// -m outputs are the same, and every move of -m alone is one of -m -z, at the same height or
// lower; fed in random pieces, with the plan read ahead span by span, the bytes are the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "fuzz_support.hpp"
#include "motion_check.hpp"
#include "split_feed.hpp"

namespace {

namespace convert = kestrune::convert;
namespace proof = kestrune::proof;
namespace fuzz = kestrune::fuzz;

fuzz::SplitFeed split;

// The output without the lines the check found inserted.
std::string program_lines(std::string_view out, const std::vector<fuzz::InsertedMove>& inserted) {
    const std::vector<std::string_view> lines = fuzz::output_lines(out);
    std::string kept;
    std::size_t next = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (next < inserted.size() && inserted[next].line == k) {
            ++next;
            continue;
        }
        kept += lines[k];
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string plain_out = proof::convert_buffer(in);
    convert::ConvertOptions options;
    options.motion_approach = true;
    convert::ConvertStream motion_stream;
    const std::string motion_out = proof::convert_buffer(in, options, motion_stream);
    options.work_top = true;
    convert::ConvertStream stream;
    const std::string top_out = proof::convert_buffer(in, options, stream);

    const fuzz::MotionCheck motion = fuzz::check_motion_output(in, plain_out, motion_out, motion_stream.counts);
    if (motion.failure != nullptr) fuzz::fail(motion.failure, motion.at);
    const fuzz::MotionCheck top = fuzz::check_motion_output(in, plain_out, top_out, stream.counts, true);
    if (top.failure != nullptr) fuzz::fail(top.failure, top.at);

    if (program_lines(top_out, top.inserted) != program_lines(motion_out, motion.inserted))
        fuzz::fail("-m -z and -m differ in more than their inserted lines");
    if (const fuzz::InsertedMove* move = fuzz::move_not_made_as_low(motion.inserted, top.inserted))
        fuzz::fail("a move of -m that -m -z does not make as low", fuzz::output_lines(motion_out)[move->line]);

    fuzz::SplitSizes sizes{fuzz::seed_of(in)};
    if (split.convert(in, options, sizes) != top_out) fuzz::fail("-m -z fed in pieces differs from -m -z fed whole");
    return 0;
}
