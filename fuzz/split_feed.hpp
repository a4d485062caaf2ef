// A conversion with its proof fed as the driver feeds it from a file read twice, but in random
// pieces: the input in blocks of 1 to 40 bytes, and the plan read ahead from its own copy of the
// input in blocks of 1 to 300, only as far as the proof asks for its next span. Whatever the
// pieces, the bytes written must be those of the conversion fed whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "fuzz_support.hpp"

namespace kestrune::fuzz {

struct PlanReader {
    std::string_view in;
    std::size_t pos = 0;
    SplitSizes* sizes = nullptr;
    convert::ConvertStream stream;
    motion::ApproachPlan plan;
};

inline bool next_span(void* context, motion::PlannedSpan& points) {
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

// Both streams are kept from input to input, so that state left over from the file before also
// shows.
struct SplitFeed {
    PlanReader reader;
    convert::ConvertStream pieces;

    // As the driver converts a file: again with the numbers kept where it jumps and was renumbered.
    std::string convert(std::string_view in, const convert::ConvertOptions& options, SplitSizes& sizes) {
        std::string out = convert_once(in, options, sizes);
        if (!convert::must_keep_block_numbers(pieces)) return out;
        convert::ConvertOptions keep = options;
        keep.keep_block_numbers = true;
        return convert_once(in, keep, sizes);
    }

    std::string convert_once(std::string_view in, const convert::ConvertOptions& options, SplitSizes& sizes) {
        reader.in = in;
        reader.pos = 0;
        reader.sizes = &sizes;
        reader.stream.planning = &reader.plan;
        reader.stream.options = options;
        std::string none;
        convert::convert_begin(reader.stream, none);
        pieces.options = options;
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
};

}  // namespace kestrune::fuzz
