// Option -m over every real NC program: the output is the plain one with approach moves added and
// nothing else changed, every approach move stands where a scan of every feed move of the output
// as written proves its floor, at the height that scan gives, and the corpus saves what it saved
// when its totals were first measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "convert.hpp"
#include "motion_check.hpp"
#include "split_feed.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(MotionCorpus, RealProgramsGainOnlyProvenApproachMoves) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    const std::vector<fs::path> files = testing::real_programs(root);
    if (files.empty()) GTEST_SKIP() << "no real NC programs at " << root;
    convert::ConvertOptions options;
    options.motion_approach = true;
    std::uint64_t moves = 0, boundary_cases = 0;
    double feed_removed = 0.0, feed_seconds = 0.0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string in = testing::read_file(file.string());
        convert::ConvertStream stream;
        const std::string out = convert::convert_buffer(in, options, stream);
        const fuzz::MotionCheck check = fuzz::check_motion_output(in, convert::convert_buffer(in), out, stream.counts);
        ASSERT_EQ(check.failure, nullptr) << check.failure << " at " << ::testing::PrintToString(check.at);
        moves += stream.counts.approach_moves;
        feed_removed += stream.counts.feed_removed;
        feed_seconds += stream.counts.feed_seconds;
        boundary_cases += check.boundary_cases;
    }
    EXPECT_GT(files.size(), 10u);
    EXPECT_EQ(moves, 10437u);
    EXPECT_EQ(std::round(feed_removed * 10) / 10, 132389.1);
    EXPECT_NEAR(feed_seconds / 60, 270.44, 0.005);
    std::cout.precision(10);
    std::cout << "[ -m       ] " << files.size() << " programs, " << moves << " approach moves, " << feed_removed
              << " of feed, " << feed_seconds / 60 << " min, " << boundary_cases << " near a boundary\n";
}

// The driver lists the lines of -s and -m as they will be written, proves them on a thread of its
// own and writes them once proven; a stream that proves as it writes, fed in small pieces with its
// plan read ahead in others, must give the same bytes and the same counts.
TEST(MotionCorpus, ProvingApartWritesWhatProvingAsItWritesDoes) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    const std::vector<fs::path> files = testing::real_programs(root);
    if (files.empty()) GTEST_SKIP() << "no real NC programs at " << root;
    fuzz::SplitFeed combined;
    for (const bool motion_approach : {false, true}) {
        const convert::ConvertOptions options{.safe_approach = !motion_approach, .motion_approach = motion_approach};
        for (const fs::path& file : files) {
            SCOPED_TRACE(file.string() + (motion_approach ? " -m" : " -s"));
            const std::string in = testing::read_file(file.string());
            convert::ConvertStream stream;
            const std::string apart = convert::convert_buffer(in, options, stream);
            fuzz::SplitSizes sizes{fuzz::seed_of(in)};
            EXPECT_EQ(combined.convert(in, options, sizes), apart);
            const convert::ConvertCounts& a = stream.counts;
            const convert::ConvertCounts& b = combined.pieces.counts;
            EXPECT_EQ(b.lines, a.lines);
            EXPECT_EQ(b.approach_moves, a.approach_moves);
            EXPECT_EQ(b.approaches_raised, a.approaches_raised);
            EXPECT_EQ(b.raised_lines, a.raised_lines);
            EXPECT_EQ(b.retracts_blanked, a.retracts_blanked);
            EXPECT_EQ(b.blocks_renumbered, a.blocks_renumbered);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(b.feed_removed), std::bit_cast<std::uint64_t>(a.feed_removed));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(b.feed_seconds), std::bit_cast<std::uint64_t>(a.feed_seconds));
        }
    }
}

}  // namespace
}  // namespace kestrune
