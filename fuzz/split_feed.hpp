// A conversion with its proof fed as the driver feeds it from a file read twice, but in random
// pieces: the input in blocks of 1 to 40 bytes, each block's records proven and written before the
// next is fed, and the plan read ahead from its own copy of the input in blocks of 1 to 300, only
// as far as the proof asks for its next span. Whatever the pieces, the bytes written must be those
// of the conversion fed whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "fuzz_support.hpp"
#include "line_proof.hpp"

namespace kestrune::fuzz {

struct PlanReader {
    std::string_view in;
    std::size_t pos = 0;
    SplitSizes* sizes = nullptr;
    convert::ConvertStream stream;
    convert::LineBatch batch;
    proof::RecordPlan plan;

    void plan_batch() {
        proof::plan_batch(plan, batch);
        batch.clear();
    }
    void finish() {
        std::string none;
        convert::convert_finish(stream, none);
        plan_batch();
        proof::plan_end(plan);
    }
};

inline bool next_span(void* context, motion::PlannedSpan& points) {
    auto& r = *static_cast<PlanReader*>(context);
    motion::ApproachPlan& plan = r.plan.plan;
    std::string none;
    while (plan.ready.empty() && !plan.ended) {
        if (r.pos == r.in.size()) {
            r.finish();
            break;
        }
        const std::size_t n = std::min(r.sizes->next(300), r.in.size() - r.pos);
        convert::convert_feed(r.stream, r.in.substr(r.pos, n), none);
        r.pos += n;
        if (!r.batch.lines.empty()) r.plan_batch();
        if (r.stream.input_ended) r.finish();
    }
    if (plan.ready.empty()) return false;
    points = std::move(plan.ready.front());
    plan.ready.pop_front();
    return true;
}

// The streams, batches and proof are kept from input to input, so that state left over from the
// file before also shows.
struct SplitFeed {
    PlanReader reader;
    convert::ConvertStream pieces;
    convert::LineBatch batch;
    proof::RecordProof proof;

    // As the driver converts a file: again with the numbers kept where it jumps and was renumbered.
    std::string convert(std::string_view in, const convert::ConvertOptions& options, SplitSizes& sizes) {
        std::string out = convert_once(in, options, sizes);
        if (!convert::must_keep_block_numbers(pieces)) return out;
        convert::ConvertOptions keep = options;
        keep.keep_block_numbers = true;
        return convert_once(in, keep, sizes);
    }

    // The records listed so far, proven and written. With motion_approach the batch ends with the
    // line after its last, so that it is proven alone; a piece that lists no line is not proven.
    void prove_and_write(std::string& out) {
        if (batch.lines.empty()) return;
        proof::prove_batch(proof, batch);
        convert::write_batch(pieces, batch, out);
        batch.clear();
    }

    std::string convert_once(std::string_view in, const convert::ConvertOptions& options, SplitSizes& sizes) {
        reader.in = in;
        reader.pos = 0;
        reader.sizes = &sizes;
        reader.stream.options = options;
        reader.batch.clear();
        reader.stream.listing = &reader.batch;
        proof::plan_begin(reader.plan, options);
        std::string none;
        convert::convert_begin(reader.stream, none);
        pieces.options = options;
        pieces.listing = &batch;
        batch.clear();
        proof.proof.source = {&reader, &next_span};
        std::string out;
        convert::convert_begin(pieces, out);
        proof::proof_begin(proof, options);
        for (std::size_t pos = 0; pos < in.size();) {
            const std::size_t n = std::min(sizes.next(40), in.size() - pos);
            convert::convert_feed(pieces, in.substr(pos, n), out);
            prove_and_write(out);
            pos += n;
        }
        convert::convert_finish(pieces, out);
        prove_and_write(out);
        pieces.listing = nullptr;
        proof.proof.source = {};
        return out;
    }
};

}  // namespace kestrune::fuzz
