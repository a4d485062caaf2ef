// Memory that runs out while a program is converted. On the threads that convert a large program
// in pieces it only costs speed: their pieces are converted in turn, and the file written is the
// one a conversion in turn writes. On the conversion's own thread it fails the file as a write
// that fails does, with nothing left under the output name and no end of the program part way.
// Allocations are made to fail here by replacing the global operator new, in a test program of
// its own so that no other test runs with it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "chunk_convert.hpp"
#include "convert_file.hpp"
#include "test_support.hpp"

namespace {

// Allocations of at least big bytes count; the n-th of them from fail_from on fails, and each
// every_nth after it (1: all of them). The thread of the test and the fake file system's own
// writes are spared: what fails is the conversion's memory.
constexpr std::size_t big = 300 << 10;
std::atomic<std::size_t> big_seen{0};
std::atomic<std::size_t> fail_from{0};  // 0: none fails
std::atomic<std::size_t> every_nth{1};
thread_local bool spared = false;

bool fails_now(std::size_t bytes) {
    if (bytes < big || spared || fail_from.load(std::memory_order_relaxed) == 0) return false;
    const std::size_t n = big_seen.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::size_t from = fail_from.load(std::memory_order_relaxed);
    return n >= from && (n - from) % every_nth.load(std::memory_order_relaxed) == 0;
}

struct Spared {
    bool was = spared;
    Spared() { spared = true; }
    ~Spared() { spared = was; }
};

}  // namespace

// The replacements pair malloc with free, as the library's own do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t bytes) {
    if (fails_now(bytes)) throw std::bad_alloc();
    if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kestrune {
namespace {

// The fake file system, whose output grows on the thread that writes behind the conversion.
class SparedPlatform : public testing::RecordingPlatform {
public:
    platform::IoStatus write_output(std::string_view bytes) override {
        const Spared guard;
        return RecordingPlatform::write_output(bytes);
    }
};

struct Failing {
    Failing(std::size_t from, std::size_t nth) {
        big_seen = 0;
        every_nth = nth;
        fail_from = from;
    }
    ~Failing() { fail_from = 0; }
};

driver::FileBuffers buffers_for(unsigned threads) {
    driver::FileBuffers buffers;
    buffers.pieces.threads = threads;
    return buffers;
}

TEST(MemoryFailure, PiecesWhoseThreadsRunOutOfMemoryAreConvertedInTurn) {
    const Spared test_thread;
    const std::string program = testing::pockets(30000);
    ASSERT_GT(program.size(), 5u << 20);
    const std::string expected = convert::convert_plain(program);
    // The first big allocation of the threads, one of the first few, every other one, and all.
    const std::size_t runs[][2] = {{1, 1000}, {2, 1000}, {3, 1000}, {5, 1000}, {8, 1000}, {1, 2}, {2, 3}, {1, 1}};
    for (const auto& run : runs) {
        SCOPED_TRACE("failing from the " + std::to_string(run[0]) + "th, every " + std::to_string(run[1]));
        SparedPlatform system;
        system.processors = 4;
        system.read_block = 1 << 16;
        system.files["p.nc"] = program;
        driver::FileBuffers buffers = buffers_for(3);
        platform::IoStatus s;
        {
            const Failing failing(run[0], run[1]);
            s = driver::convert_file("p.nc", system, buffers, {});
        }
        ASSERT_EQ(s, platform::IoStatus::ok);
        EXPECT_TRUE(system.files["p済.ncd"] == expected);
        EXPECT_GE(big_seen.load(), run[0]) << "no allocation failed";
    }
}

TEST(MemoryFailure, MemoryThatRunsOutInTurnFailsTheFileAndKeepsTheOldOutput) {
    const std::string program = testing::pockets(30000);
    // In turn from the start, and on one processor; the run in pieces where its first pieces are out.
    const std::pair<unsigned, std::size_t> runs[] = {{1, 1}, {1, 4}, {4, 1}, {4, 4}, {4, 12}};
    for (const auto& [processors, from] : runs) {
        SCOPED_TRACE(std::to_string(processors) + " processors, failing from the " + std::to_string(from) + "th");
        SparedPlatform system;
        system.processors = processors;
        system.read_block = 1 << 16;
        system.files["p.nc"] = program;
        system.files["p済.ncd"] = "an older output";
        driver::FileBuffers buffers = buffers_for(3);
        platform::IoStatus s;
        {
            const Failing failing(from, 1);
            s = driver::convert_file("p.nc", system, buffers, {});
        }
        ASSERT_EQ(s, platform::IoStatus::write_failed);
        EXPECT_EQ(s.failure.file, platform::IoFile::output);
        EXPECT_EQ(s.failure.reason, platform::IoReason::out_of_memory);
        EXPECT_EQ(system.files["p済.ncd"], "an older output");
        // The buffers kept for the next file are whole again.
        const Spared test_thread;
        system.files["q.nc"] = "N0G00X1.Y1.\nN10G01Z-1.F100\nN20G01X2.\n";
        ASSERT_EQ(driver::convert_file("q.nc", system, buffers, {}), platform::IoStatus::ok);
        EXPECT_EQ(system.files["q済.ncd"], convert::convert_plain(system.files["q.nc"]));
    }
}

}  // namespace
}  // namespace kestrune
