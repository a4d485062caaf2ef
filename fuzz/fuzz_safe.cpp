// Option -s on arbitrary bytes. Its output is the plain output with some approach moves below the
// surface raised to exactly "G00 Z0.250000", or left out where the tool is already at or below
// Z0.25, and every one is checked against a reading of the output as written that keeps every feed
// move since the last forgetting event and scans them all: an approach is kept exactly when that
// scan finds the tool centre has been within 0.001 of its XY at or below its height. Fed in random
// pieces, with the plan read ahead span by span as the driver reads it from a second read of the
// file, the bytes are the same.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "brute_floors.hpp"
#include "fuzz_support.hpp"
#include "gcode_words.hpp"
#include "motion_check.hpp"
#include "motion_reader.hpp"
#include "rule_lines.hpp"
#include "split_feed.hpp"

namespace {

namespace convert = kestrune::convert;
namespace proof = kestrune::proof;
namespace motion = kestrune::motion;
using kestrune::fuzz::fail;

constexpr std::string_view raised = "G00 Z0.250000\r\n";

using kestrune::fuzz::output_lines;
using kestrune::fuzz::without_crlf;

double height_of(std::string_view approach) {
    const std::string_view text = without_crlf(approach).substr(5);
    double h = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), h);
    return h;
}

// Which output lines are inserted approach moves: the line after each input line that the rules
// give one, where the plain output holds one (the rules leave out one that would not go down),
// counting the header and every line written in between. Also whether the tool's Z after the
// line that follows an approach below the surface depends on where that approach left it (the
// plunge names no Z, or starts a canned cycle that returns to it): -s cannot know that height
// until the approach is proven, raised or left out, and its rules after it may then read
// otherwise than the plain ones.
std::vector<bool> approach_lines(std::string_view in, const std::vector<std::string_view>& plain, bool& unnamed_z) {
    const std::vector<std::string> lines = kestrune::fuzz::lines_as_read(in);
    std::vector<bool> approach(plain.size(), false);
    std::size_t k = 1;  // after the header
    const std::size_t stepped = lines.size() >= 3 ? lines.size() - 3 : 0;  // the last three are copied
    unnamed_z = false;
    motion::MotionState state;  // the plain output as written
    for (std::size_t i = 0; i < stepped && k < plain.size(); ++i) {
        motion::follow_line(state, without_crlf(plain[k]), motion::EvidenceSink{});
        ++k;  // the line itself, or its blank
        if (!kestrune::fuzz::needs_approach(lines[i], lines[i + 1], lines[i + 2]) || k >= plain.size() ||
            !kestrune::fuzz::is_approach_form(plain[k]))
            continue;
        approach[k] = true;
        motion::follow_line(state, without_crlf(plain[k]), motion::EvidenceSink{});
        if (height_of(plain[k]) < 0.25 && k + 1 < plain.size()) {
            const std::string_view next = without_crlf(plain[k + 1]);
            motion::MotionState raised_to = state, lower = state, unknown = state;
            raised_to.z = {0.25, true};
            lower.z = {-1000.0, true};
            unknown.z = {};
            for (motion::MotionState* s : {&raised_to, &lower, &unknown}) motion::follow_line(*s, next, motion::EvidenceSink{});
            if (!(raised_to.z == lower.z && lower.z == unknown.z) || kestrune::fuzz::contains(next, "G00Z")) unnamed_z = true;
        }
        ++k;
    }
    return approach;
}


// Whether the scan of every feed move since the last forgetting event proves a rapid down to
// height right after the line just read.
bool proven(const kestrune::fuzz::BruteFloors& scan, const motion::MotionState& state, double height) {
    double x, y, floor;
    return motion::approach_position(state, x, y) && scan.floor_at(x, y, floor) && floor <= height + 1e-9;
}

kestrune::fuzz::SplitFeed split;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string plain_out = proof::convert_buffer(in);
    convert::ConvertOptions options;
    options.safe_approach = true;
    convert::ConvertStream stream;
    const std::string safe_out = proof::convert_buffer(in, options, stream);

    const std::vector<std::string_view> plain = output_lines(plain_out), safe = output_lines(safe_out);
    bool unnamed_z = false;
    const std::vector<bool> approach = approach_lines(in, plain, unnamed_z);

    kestrune::fuzz::BruteFloors scan;
    const motion::EvidenceSink sink = scan.sink();
    motion::MotionState state;
    std::vector<std::uint64_t> differing;
    std::uint64_t raised_count = 0;
    std::size_t j = 0;  // the line of the -s output beside plain line k
    for (std::size_t k = 0; k < plain.size() && !unnamed_z; ++k) {
        const bool below = approach[k] && height_of(plain[k]) < 0.25;
        if (j >= safe.size()) fail("-s output ends before the plain output", plain[k]);
        const bool kept = plain[k] == safe[j];
        if (!kept) {
            if (!below) fail("-s changed a line that is no approach below the surface", plain[k]);
            const bool left_out = safe[j] != raised;
            // Raised, it would not go down: the tool is already at or below the surface height.
            if (left_out && !(state.z.known && state.z.value <= 0.25 + 1e-9))
                fail("an approach was neither kept nor raised to exactly Z0.25", safe[j]);
            ++raised_count;
            if (!left_out) differing.push_back(j + 1);
        }
        // The question comes after the line the approach follows, before the approach line.
        if (below && kept != proven(scan, state, height_of(plain[k])))
            fail(kept ? "an approach was kept that the scan does not prove" : "an approach was raised that the scan proves",
                 plain[k]);
        if (!kept && safe[j] != raised) continue;  // left out: nothing written, nothing read
        motion::read_motion_line(state, without_crlf(safe[j]), sink);
        ++j;
    }
    if (!unnamed_z) {
        if (j != safe.size()) fail("-s output goes on after the plain output", safe[j]);
        if (stream.counts.approaches_raised != differing.size()) fail("raised count differs from the lines raised");
        if (stream.counts.approach_moves + (raised_count - differing.size()) !=
            static_cast<std::uint64_t>(std::count(approach.begin(), approach.end(), true)))
            fail("approach count differs from the lines written");
        differing.resize(std::min(differing.size(), convert::raised_lines_kept));
        if (stream.counts.raised_lines != differing) fail("raised line numbers differ from the lines raised");
    }

    kestrune::fuzz::SplitSizes sizes{kestrune::fuzz::seed_of(in)};
    if (split.convert(in, options, sizes) != safe_out) fail("-s fed in pieces differs from -s fed whole");
    return 0;
}
