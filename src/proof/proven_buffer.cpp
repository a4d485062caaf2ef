/*
 * Converts a whole program held in memory, going straight to convert_plain when neither approach
 * option is set. Otherwise convert_once lists the words of the lines, has plan_whole run a first
 * conversion to build the plan, then runs a second one whose listed lines are proven against that
 * plan before write_batch writes them. If the stream then says that block numbers must be kept,
 * that result is dropped and the same steps run again with the option on.
 */
#include "proven_buffer.hpp"

#include "line_words.hpp"

namespace kestrune::proof {

namespace {

std::string convert_once(std::string_view in, const convert::ConvertOptions& options, convert::ConvertStream& stream) {
    motion::WordsRecords words;
    LineWordsReader reader;
    read_line_words(reader, in, words);
    RecordPlan plan;
    // Set before plan_whole, which fills in the rest of the plan but leaves words_in to its
    // caller.
    plan.plan.words_in = {motion::cursor_of(words)};
    plan_whole(plan, in, options);
    // The second read, proven, then written.
    convert::LineBatch read;
    stream.options = options;
    stream.listing = &read;
    std::string out;
    // Room for an eighth more than the input: 8000 bytes reserve 9064. A longer output still fits,
    // at the cost of a reallocation.
    out.reserve(in.size() + in.size() / 8 + 64);
    convert::convert_begin(stream, out);
    convert::convert_feed(stream, in, out);
    convert::convert_finish(stream, out);
    // read is local while the caller's stream lives on, so the pointer must not outlast this call.
    stream.listing = nullptr;
    RecordProof proof;
    proof.proof.source = motion::source_of(plan.plan);
    proof.proof.words_in = {motion::cursor_of(words)};
    proof_begin(proof, options);
    prove_batch(proof, read);
    convert::write_batch(stream, read, out);
    return out;
}

}  // namespace

void plan_whole(RecordPlan& plan, std::string_view in, const convert::ConvertOptions& options) {
    plan_begin(plan, options);
    convert::ConvertStream first;
    convert::LineBatch read;
    first.options = options;
    first.listing = &read;
    std::string none;  // the header, which the plan does not read
    convert::convert_begin(first, none);
    convert::convert_feed(first, in, none);
    convert::convert_finish(first, none);
    plan_batch(plan, read);
    plan_end(plan);
}

std::string convert_buffer(std::string_view in, const convert::ConvertOptions& options, convert::ConvertStream& stream) {
    if (!options.safe_approach && !options.motion_approach) return convert::convert_plain(in, options, stream);
    std::string out = convert_once(in, options, stream);
    if (!convert::must_keep_block_numbers(stream)) return out;
    convert::ConvertOptions keep = options;
    keep.keep_block_numbers = true;
    return convert_once(in, keep, stream);
}

std::string convert_buffer(std::string_view in, const convert::ConvertOptions& options) {
    convert::ConvertStream stream;
    return convert_buffer(in, options, stream);
}

}  // namespace kestrune::proof
