// Converting the same bytes fed in blocks of any size must give the same output: a line, a CR LF
// pair or a Ctrl-Z may fall across any block end. One stream is reused for every split, so state
// left over from the file before also shows. Cut into pieces converted apart, each from a guessed
// entry a warm-up before it, as threads convert a large program, the bytes are the same too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_convert.hpp"
#include "convert.hpp"
#include "proven_buffer.hpp"
#include "fuzz_support.hpp"

namespace {

namespace convert = kestrune::convert;
namespace proof = kestrune::proof;

convert::ConvertStream stream;

template <typename NextSize>
std::string convert_once_in_blocks(std::string_view in, NextSize& next_size) {
    std::string out;
    convert::convert_begin(stream, out);
    while (!in.empty()) {
        const std::size_t n = std::min(next_size(), in.size());
        convert::convert_feed(stream, in.substr(0, n), out);
        in.remove_prefix(n);
    }
    convert::convert_finish(stream, out);
    return out;
}

// As the driver converts a file: again with the numbers kept where it jumps and was renumbered.
template <typename NextSize>
std::string convert_in_blocks(std::string_view in, NextSize next_size) {
    stream.options = {};
    std::string out = convert_once_in_blocks(in, next_size);
    if (!convert::must_keep_block_numbers(stream)) return out;
    stream.options.keep_block_numbers = true;
    return convert_once_in_blocks(in, next_size);
}

void expect_same(const std::string& whole, const std::string& split, const char* how) {
    if (whole != split) {
        std::size_t at = 0;
        while (at < whole.size() && at < split.size() && whole[at] == split[at]) ++at;
        kestrune::fuzz::fail(how, std::string_view(split).substr(at, 60));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string whole = proof::convert_buffer(in);

    const std::size_t all = std::max<std::size_t>(size, 1);
    expect_same(whole, convert_in_blocks(in, [all] { return all; }), "whole input in one feed");
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{255},
                              std::size_t{256}, std::size_t{4093}})
        expect_same(whole, convert_in_blocks(in, [block] { return block; }), "fixed block size");
    kestrune::fuzz::SplitSizes random{kestrune::fuzz::seed_of(in)};
    expect_same(whole, convert_in_blocks(in, [&random] { return random.next(17); }), "random small blocks");
    expect_same(whole, convert_in_blocks(in, [&random] { return random.next(600); }), "random blocks");

    // Empty feeds between blocks change nothing.
    std::string out;
    convert::convert_begin(stream, out);
    for (char c : in) {
        convert::convert_feed(stream, {}, out);
        convert::convert_feed(stream, {&c, 1}, out);
    }
    convert::convert_feed(stream, {}, out);
    convert::convert_finish(stream, out);
    expect_same(whole, out, "empty feeds between bytes");

    // Pieces ending at the first line end past random bytes, some 50 of them in a large program,
    // warmed up from none to more than a fuzzed input: most guessed entries are wrong at no warm-up
    // and are converted again.
    std::vector<std::size_t> ends;
    const std::size_t apart = std::max<std::size_t>(64, size / 25);
    for (std::size_t at = random.next(apart) - 1; at < size;) {
        const std::size_t lf = in.find('\n', at);
        if (lf == std::string_view::npos) break;
        ends.push_back(lf + 1);
        at = lf + random.next(apart);
    }
    for (std::size_t warm : {std::size_t{0}, random.next(48), std::size_t{4096}})
        expect_same(whole, kestrune::convert::convert_in_pieces(in, {}, ends, warm), "converted in pieces");
    return 0;
}
