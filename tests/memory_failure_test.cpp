// Memory that runs out while a program is converted. On the threads that convert a large program
// in pieces it only costs speed: their pieces are converted in turn, and the file written is the
// one a conversion in turn writes. On the conversion's own thread, and on the threads that read,
// plan, prove and write beside it with -s and -m, it fails the file as a write that fails does,
// with nothing left under the output name and no end of the program part way. On the threads of
// the report it fails the report alone.
// Allocations are made to fail here by replacing the global operator new, in a test program of
// its own so that no other test runs with it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chunk_convert.hpp"
#include "convert_file.hpp"
#include "driver.hpp"
#include "test_support.hpp"

namespace {

// Allocations of at least big bytes count; the n-th of them from fail_from on fails, and each
// every_nth after it (1: all of them). The thread of the test and the fake file system's own
// writes are spared: what fails is the conversion's memory.
constexpr std::size_t big_default = 300 << 10;
std::atomic<std::size_t> big{big_default};
std::atomic<std::size_t> big_seen{0};
std::atomic<std::size_t> fail_from{0};  // 0: none fails
std::atomic<std::size_t> every_nth{1};
thread_local bool spared = false;

bool fails_now(std::size_t bytes) {
    if (bytes < big.load(std::memory_order_relaxed) || spared || fail_from.load(std::memory_order_relaxed) == 0) return false;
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
// The forms that give null instead (a stable sort's buffer, say), so that what they give is freed
// as it was made, and fails as the others do.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return operator new(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& nothrow) noexcept { return operator new(bytes, nothrow); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kestrune {
namespace {

// The fake file system, whose output grows on the thread that writes behind the conversion and is
// copied under its name when committed.
class SparedPlatform : public testing::RecordingPlatform {
public:
    platform::IoStatus write_output(std::string_view bytes) override {
        const Spared guard;
        return RecordingPlatform::write_output(bytes);
    }
    platform::IoStatus commit_output() override {
        const Spared guard;
        return RecordingPlatform::commit_output();
    }
};

struct Failing {
    Failing(std::size_t from, std::size_t nth, std::size_t bytes = big_default) {
        big_seen = 0;
        big = bytes;
        every_nth = nth;
        fail_from = from;
    }
    ~Failing() {
        fail_from = 0;
        big = big_default;
    }
};

driver::FileBuffers buffers_for(unsigned threads) {
    driver::FileBuffers buffers;
    buffers.pieces.threads = threads;
    return buffers;
}

// The options of letters as on the command line: s, m, z.
convert::ConvertOptions options_of(std::string_view flags) {
    convert::ConvertOptions options;
    options.safe_approach = flags.find('s') != std::string_view::npos;
    options.motion_approach = flags.find('m') != std::string_view::npos;
    options.work_top = flags.find('z') != std::string_view::npos;
    return options;
}

// The output of a program as converted where no memory runs out.
std::string converted(const std::string& program, const convert::ConvertOptions& options) {
    const Spared all;
    SparedPlatform system;
    system.read_block = 1 << 16;
    system.files["p.nc"] = program;
    driver::FileBuffers buffers;
    EXPECT_EQ(driver::convert_file("p.nc", system, buffers, options), platform::IoStatus::ok);
    return system.files["p済.ncd"];
}

// The small file converted after one that ran out, with the same buffers.
const std::string next_program = "N0G00X1.Y1.\nN10G00Z1.\nN20G01Z-1.F100\nN30G01X2.\nN40G00Z5.\nN50G00X1.Y1.\nN60G01Z-0.5F100\n";

// A plunge at each of n positions on a grid, none of them the same, with nothing between them
// that ends what the proof knows of the cuts before.
std::string plunge_field(int n) {
    std::string program = "%\nO0001\nG90G17\n";
    for (int k = 0; k < n; ++k) {
        const std::string x = std::to_string(k % 200) + "." + std::to_string(k / 200 % 10);
        const std::string y = std::to_string(k / 2000) + "." + std::to_string(k / 200 % 10);
        program += "G00X" + x + "Y" + y + "\nG00Z1.\nG01Z-1.F100\nG01X" + x + "Y" + y + "\nG00Z5.\n";
    }
    return program + "M30\n%\n";
}

// Every file there is: a temporary output left would be one more.
std::set<std::string> names_of(const testing::RecordingPlatform& system) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : system.files) names.insert(name);
    return names;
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
    struct Run {
        const char* flags;
        unsigned processors;
        std::size_t from;
    };
    // In turn from the start, and on one processor; the run in pieces where its first pieces are
    // out; with the proof, whose plan and proof threads run out beside the conversion's.
    const Run runs[] = {{"", 1, 1}, {"", 1, 4}, {"", 4, 1}, {"", 4, 4}, {"", 4, 12},
                        {"s", 1, 1}, {"s", 4, 6}, {"m", 1, 3}, {"mz", 4, 9}};
    for (const auto& [flags, processors, from] : runs) {
        SCOPED_TRACE(std::string("options ") + flags + ", " + std::to_string(processors) + " processors, failing from the " +
                     std::to_string(from) + "th");
        const convert::ConvertOptions options = options_of(flags);
        SparedPlatform system;
        system.processors = processors;
        system.read_block = 1 << 16;
        system.files["p.nc"] = program;
        system.files["p済.ncd"] = "an older output";
        driver::FileBuffers buffers = buffers_for(3);
        platform::IoStatus s;
        {
            const Failing failing(from, 1);
            s = driver::convert_file("p.nc", system, buffers, options);
        }
        ASSERT_EQ(s, platform::IoStatus::write_failed);
        EXPECT_EQ(s.failure.file, platform::IoFile::output);
        EXPECT_EQ(s.failure.reason, platform::IoReason::out_of_memory);
        EXPECT_TRUE(system.files["p済.ncd"] == "an older output");
        EXPECT_FALSE(system.output_left_open());
        // The buffers kept for the next file are whole again.
        const Spared test_thread;
        system.files["q.nc"] = next_program;
        ASSERT_EQ(driver::convert_file("q.nc", system, buffers, options), platform::IoStatus::ok);
        EXPECT_EQ(system.files["q済.ncd"], converted(next_program, options));
    }
}

// With -s and -m the program is read twice beside the conversion: the plan's reading, its lister
// and its words each on a thread of their own, the proof on another, and a large program's blocks
// read ahead and its output written behind on two more. Memory that runs out on any of them fails
// the file as on the conversion's own thread, or costs nothing; never the end of the program, a
// wait that does not end, or approach moves decided from part of the plan.
TEST(MemoryFailure, ProofThreadsThatRunOutFailTheFileOrWriteItWhole) {
    const Spared test_thread;  // the conversion's: only the threads beside it run out
    // A CAM job read ahead and written behind, whose plan and its words run out first; and one
    // span of many plunge positions, whose proof takes as many floors at once.
    const std::string programs[] = {testing::pockets(8000), plunge_field(50000)};
    ASSERT_GT(programs[0].size(), 1u << 20);
    for (const std::string& program : programs) {
        for (const char* flags : {"s", "m", "mz"}) {
            const convert::ConvertOptions options = options_of(flags);
            const std::string expected = converted(program, options);
            std::size_t failed = 0;
            // The n-th big allocation there and none after it, then from the n-th on every one.
            for (const std::size_t every : {std::size_t{1} << 20, std::size_t{1}}) {
                for (std::size_t from = 1; from <= 120; from += from < 16 ? 1 : from / 8) {
                    SCOPED_TRACE(std::string("program of ") + std::to_string(program.size()) + " bytes, options " + flags +
                                 ", failing from the " + std::to_string(from) + "th, every " + std::to_string(every));
                    SparedPlatform system;
                    system.read_block = 1 << 16;
                    system.files["p.nc"] = program;
                    system.files["p済.ncd"] = "an older output";
                    driver::FileBuffers buffers;
                    platform::IoStatus s;
                    std::size_t seen = 0;
                    {
                        // Down to the blocks read ahead and the words of a block, a quarter of a MiB.
                        const Failing failing(from, every, 256 << 10);
                        s = driver::convert_file("p.nc", system, buffers, options);
                        seen = big_seen.load();
                    }
                    if (seen < from) break;  // none failed: each has failed in a run before
                    if (s == platform::IoStatus::ok) {
                        EXPECT_TRUE(system.files["p済.ncd"] == expected);
                    } else {
                        ++failed;
                        EXPECT_EQ(s, platform::IoStatus::write_failed);
                        EXPECT_EQ(s.failure.reason, platform::IoReason::out_of_memory);
                        EXPECT_TRUE(system.files["p済.ncd"] == "an older output");
                    }
                    EXPECT_EQ(names_of(system), (std::set<std::string>{"p.nc", "p済.ncd"}));
                    EXPECT_FALSE(system.output_left_open());
                    system.files["q.nc"] = next_program;
                    ASSERT_EQ(driver::convert_file("q.nc", system, buffers, options), platform::IoStatus::ok);
                    EXPECT_EQ(system.files["q済.ncd"], converted(next_program, options));
                }
            }
            EXPECT_GT(failed, 0u) << "nothing ran out with options " << flags;
        }
    }
}

// With -r the report reads the output back on threads of its own as it is written, and draws it
// on more. Memory that runs out there fails the report as one that cannot be written: the output
// stays, complete, and the report is told as not written for want of memory, with no part of it
// left. Memory that runs out on the conversion's threads fails the file as without -r. Either way
// the run ends there, as after any failed file.
TEST(MemoryFailure, ReportThreadsThatRunOutFailTheReportOrTheFileAndLeaveNoPart) {
    const std::string program = testing::pockets(8000);
    const std::string failed_write = "ファイルの書き込みに失敗しました。\n";
    // The threads beside the conversion's only, then the conversion's too, which also makes the
    // report's tables and page.
    for (const bool spare_main : {true, false})
    for (const char* flags : {"", "m"}) {
        std::optional<Spared> test_thread;
        if (spare_main) test_thread.emplace();
        std::vector<std::string> args = {"-c", "-r", "p.nc"};
        if (*flags != '\0') args.push_back(std::string("-") + flags);
        SparedPlatform clean;
        clean.read_block = 1 << 16;
        clean.files["p.nc"] = program;
        ASSERT_EQ(driver::run_driver(args, clean), 0);
        const std::string expected = clean.files["p済.ncd"], page = clean.files["p済.html"];
        std::size_t reports_failed = 0;
        for (const std::size_t every : {std::size_t{1} << 20, std::size_t{1}}) {
            for (std::size_t from = 1; from <= 120; from += from < 16 ? 1 : from / 8) {
                SCOPED_TRACE(std::string("options -r ") + flags + (spare_main ? "" : ", on every thread") +
                             ", failing from the " + std::to_string(from) + "th, every " + std::to_string(every));
                SparedPlatform system;
                system.read_block = 1 << 16;
                system.files["p.nc"] = program;
                system.files["p済.ncd"] = "an older output";
                system.files["p済.html"] = "an older report";
                int status = 0;
                std::size_t seen = 0;
                {
                    const Failing failing(from, every, 256 << 10);
                    status = driver::run_driver(args, system);
                    seen = big_seen.load();
                }
                if (seen < from) break;
                EXPECT_EQ(names_of(system), (std::set<std::string>{"p.nc", "p済.ncd", "p済.html"}));
                EXPECT_FALSE(system.output_left_open());
                const std::string& console = system.console;
                if (status == 0) {
                    EXPECT_TRUE(system.files["p済.ncd"] == expected);
                    EXPECT_TRUE(system.files["p済.html"] == page);
                } else if (console.ends_with(failed_write + "  p済.html: メモリが足りません\n")) {
                    ++reports_failed;
                    EXPECT_EQ(status, -1);
                    EXPECT_TRUE(system.files["p済.ncd"] == expected);
                    EXPECT_TRUE(system.files["p済.html"] == "an older report");
                } else {
                    EXPECT_EQ(status, -1);
                    EXPECT_TRUE(console.ends_with(failed_write + "  p済.ncd: メモリが足りません\n")) << console;
                    EXPECT_TRUE(system.files["p済.ncd"] == "an older output");
                    EXPECT_TRUE(system.files["p済.html"] == "an older report");
                }
            }
        }
        EXPECT_GT(reports_failed, 0u) << "no report ran out with options -r " << flags;
    }
}

}  // namespace
}  // namespace kestrune
