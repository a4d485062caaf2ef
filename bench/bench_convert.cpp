// Throughput of the conversion core on generated programs, fed and drained the way the driver
// does it: 1 MiB input blocks, the output handed on whenever 1 MiB is waiting.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "convert.hpp"
#include "nc_generator.hpp"

namespace {

using kestrune::bench::NcOptions;
using kestrune::bench::NcStyle;
namespace convert = kestrune::convert;

// The generator stops only after a whole feature, so the program is at least this long and usually
// runs a little past 16 MiB, giving a short 17th block.
constexpr std::size_t input_bytes = 16 << 20;
constexpr std::size_t block_bytes = 1 << 20;

// Expects out to be empty and leaves it empty. Clearing keeps its capacity, so later rounds reuse
// the memory rather than growing it again.
void convert_blocks(convert::ConvertStream& stream, std::string_view in, std::string& out) {
    convert::convert_begin(stream, out);
    for (std::size_t at = 0; at < in.size(); at += block_bytes) {
        // substr cuts the last piece to what is left, so the input need not be a multiple of the
        // block size.
        convert::convert_feed(stream, in.substr(at, block_bytes), out);
        if (out.size() >= block_bytes) {
            benchmark::DoNotOptimize(out.data());
            out.clear();
        }
    }
    // Finishing can still append output, so the last drain comes after it and has no size test.
    convert::convert_finish(stream, out);
    benchmark::DoNotOptimize(out.data());
    out.clear();
}

void run_program(benchmark::State& state, NcOptions options) {
    // Built before the timed loop, so generating the program is not measured.
    const std::string in = kestrune::bench::generate_nc(options, input_bytes);
    convert::ConvertStream stream;
    std::string out;
    for (auto _ : state) convert_blocks(stream, in, out);
    // Counts the input's real size, not input_bytes, which the generator may overshoot.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void compact_lf(benchmark::State& state) { run_program(state, {}); }
void compact_crlf(benchmark::State& state) { run_program(state, {.crlf = true}); }
void spaced_lf(benchmark::State& state) { run_program(state, {.style = NcStyle::spaced}); }
void long_lines(benchmark::State& state) { run_program(state, {.long_line_bytes = 64 << 10}); }

// Many small programs through one stream, as a run over a folder of files does.
void small_files(benchmark::State& state) {
    constexpr int files = 256;
    std::string ins[files];
    std::size_t total = 0;
    for (int i = 0; i < files; ++i) {
        // Seeds 1 to 256 make the programs differ; each is far below one block, so it takes a
        // single feed.
        ins[i] = kestrune::bench::generate_nc({.seed = static_cast<std::uint32_t>(i + 1)}, 4096);
        total += ins[i].size();
    }
    convert::ConvertStream stream;
    std::string out;
    for (auto _ : state)
        for (const std::string& in : ins) convert_blocks(stream, in, out);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
    state.SetItemsProcessed(state.iterations() * files);
}

}  // namespace

BENCHMARK(compact_lf)->Unit(benchmark::kMillisecond);
BENCHMARK(compact_crlf)->Unit(benchmark::kMillisecond);
BENCHMARK(spaced_lf)->Unit(benchmark::kMillisecond);
BENCHMARK(long_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(small_files)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
