// Option -m on arbitrary bytes: the output is the plain one without its approach lines and with
// its blanked retracts written back, plus approach moves exactly where a scan of every feed move
// of the output as written proves the floor under a feed plunge, at the height that scan gives;
// fed in random pieces, with the plan read ahead span by span, the bytes are the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "fuzz_support.hpp"
#include "motion_check.hpp"
#include "split_feed.hpp"

namespace {

namespace convert = kestrune::convert;
namespace proof = kestrune::proof;

kestrune::fuzz::SplitFeed split;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string plain_out = proof::convert_buffer(in);
    convert::ConvertOptions options;
    options.motion_approach = true;
    convert::ConvertStream stream;
    const std::string motion_out = proof::convert_buffer(in, options, stream);

    const kestrune::fuzz::MotionCheck check = kestrune::fuzz::check_motion_output(in, plain_out, motion_out, stream.counts);
    if (check.failure != nullptr) kestrune::fuzz::fail(check.failure, check.at);

    kestrune::fuzz::SplitSizes sizes{kestrune::fuzz::seed_of(in)};
    if (split.convert(in, options, sizes) != motion_out) kestrune::fuzz::fail("-m fed in pieces differs from -m fed whole");
    return 0;
}
