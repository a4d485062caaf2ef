// Option -s on arbitrary bytes. Its output is the plain output with some approach moves below the
// surface raised to exactly "G00 Z0.250000", and every raise is checked against a reading of the
// output as written that keeps every feed move since the last forgetting event and scans them all:
// an approach is kept exactly when that scan finds the tool centre has been within 0.001 of its XY
// at or below its height. Fed in random pieces, with the plan read ahead span by span as the
// driver reads it from a second read of the file, the bytes are the same.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert.hpp"
#include "fuzz_support.hpp"
#include "motion_reader.hpp"
#include "rule_lines.hpp"

namespace {

namespace convert = kestrune::convert;
namespace motion = kestrune::motion;
using kestrune::fuzz::fail;

constexpr std::string_view raised = "G00 Z0.250000\r\n";

// The output's lines, each with its line end.
std::vector<std::string_view> output_lines(std::string_view out) {
    std::vector<std::string_view> lines;
    while (!out.empty()) {
        const std::size_t lf = out.find('\n');
        const std::size_t end = lf == std::string_view::npos ? out.size() : lf + 1;
        lines.push_back(out.substr(0, end));
        out.remove_prefix(end);
    }
    return lines;
}

std::string_view without_crlf(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Which output lines are inserted approach moves: the line after each input line that the rules
// give one, counting the header and every line written in between.
std::vector<bool> approach_lines(std::string_view in, std::size_t output_count) {
    const std::vector<std::string> lines = kestrune::fuzz::lines_as_read(in);
    std::vector<bool> approach(output_count, false);
    std::size_t k = 1;  // after the header
    const std::size_t stepped = lines.size() >= 3 ? lines.size() - 3 : 0;  // the last three are copied
    for (std::size_t i = 0; i < stepped; ++i) {
        ++k;  // the line itself, or its blank
        if (kestrune::fuzz::needs_approach(lines[i], lines[i + 1], lines[i + 2])) {
            if (k >= output_count) fail("approach move missing at the end of the output");
            approach[k++] = true;
        }
    }
    return approach;
}

double height_of(std::string_view approach) {
    const std::string_view text = without_crlf(approach).substr(5);
    double h = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), h);
    return h;
}

// Every feed move since the last forgetting event, scanned whole at each question.
struct Scan {
    std::vector<std::variant<motion::Segment, motion::Arc>> moves;

    static void segment(void* c, const motion::Segment& m) { static_cast<Scan*>(c)->moves.emplace_back(m); }
    static void arc(void* c, const motion::Arc& m) { static_cast<Scan*>(c)->moves.emplace_back(m); }
    static void forget(void* c) { static_cast<Scan*>(c)->moves.clear(); }

    bool proven(const motion::MotionState& state, double height) const {
        double x, y;
        if (!motion::approach_position(state, x, y)) return false;
        bool found = false;
        double floor = 0.0;
        for (const auto& move : moves) {
            double z;
            if (!std::visit([&](const auto& m) { return motion::lowest_near(m, x, y, motion::reach, z); }, move)) continue;
            if (!found || z < floor) floor = z;
            found = true;
        }
        return found && floor <= height + 1e-9;
    }
};

// The plan read ahead from its own copy of the input, in random pieces, only as far as the proof
// asks for its next span.
struct PlanReader {
    std::string_view in;
    std::size_t pos = 0;
    kestrune::fuzz::SplitSizes* sizes = nullptr;
    convert::ConvertStream stream;
    motion::ApproachPlan plan;
};

bool next_span(void* context, std::vector<motion::QueryPoint>& points) {
    auto& r = *static_cast<PlanReader*>(context);
    std::string none;
    while (r.plan.ready.empty() && !r.plan.ended) {
        if (r.pos == r.in.size()) {
            convert::convert_finish(r.stream, none);
            break;
        }
        const std::size_t n = std::min(r.sizes->next(300), r.in.size() - r.pos);
        convert::convert_feed(r.stream, r.in.substr(r.pos, n), none);
        r.pos += n;
        if (r.stream.input_ended) convert::convert_finish(r.stream, none);
    }
    if (r.plan.ready.empty()) return false;
    points = std::move(r.plan.ready.front());
    r.plan.ready.pop_front();
    return true;
}

// Kept from input to input, so that state left over from the file before also shows.
PlanReader reader;
convert::ConvertStream pieces;

std::string convert_in_pieces(std::string_view in, kestrune::fuzz::SplitSizes& sizes) {
    reader.in = in;
    reader.pos = 0;
    reader.sizes = &sizes;
    reader.stream.planning = &reader.plan;
    std::string none;
    convert::convert_begin(reader.stream, none);
    pieces.options.safe_approach = true;
    pieces.proof.source = {&reader, &next_span};
    std::string out;
    convert::convert_begin(pieces, out);
    for (std::size_t pos = 0; pos < in.size();) {
        const std::size_t n = std::min(sizes.next(40), in.size() - pos);
        convert::convert_feed(pieces, in.substr(pos, n), out);
        pos += n;
    }
    convert::convert_finish(pieces, out);
    pieces.proof.source = {};
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string plain_out = convert::convert_buffer(in);
    convert::ConvertOptions options;
    options.safe_approach = true;
    convert::ConvertStream stream;
    const std::string safe_out = convert::convert_buffer(in, options, stream);

    const std::vector<std::string_view> plain = output_lines(plain_out), safe = output_lines(safe_out);
    if (plain.size() != safe.size()) fail("-s changed the number of output lines");
    const std::vector<bool> approach = approach_lines(in, plain.size());

    Scan scan;
    const motion::EvidenceSink sink{&scan, &Scan::segment, &Scan::arc, &Scan::forget};
    motion::MotionState state;
    std::vector<std::uint64_t> differing;
    for (std::size_t k = 0; k < plain.size(); ++k) {
        const bool below = approach[k] && height_of(plain[k]) < 0.25;
        if (plain[k] != safe[k]) {
            if (!below) fail("-s changed a line that is no approach below the surface", plain[k]);
            if (safe[k] != raised) fail("an approach was not raised to exactly Z0.25", safe[k]);
            differing.push_back(k + 1);
        }
        // The question comes after the line the approach follows, before the approach line.
        if (below && (plain[k] == safe[k]) != scan.proven(state, height_of(plain[k])))
            fail(plain[k] == safe[k] ? "an approach was kept that the scan does not prove"
                                     : "an approach was raised that the scan proves",
                 plain[k]);
        motion::read_motion_line(state, without_crlf(safe[k]), sink);
    }
    if (stream.counts.approaches_raised != differing.size()) fail("raised count differs from the lines raised");
    differing.resize(std::min(differing.size(), convert::raised_lines_kept));
    if (stream.counts.raised_lines != differing) fail("raised line numbers differ from the lines raised");

    kestrune::fuzz::SplitSizes sizes{kestrune::fuzz::seed_of(in)};
    if (convert_in_pieces(in, sizes) != safe_out) fail("-s fed in pieces differs from -s fed whole");
    return 0;
}
