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
#include "proven_buffer.hpp"
#include "motion_check.hpp"
#include "split_feed.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(MotionCorpus, RealProgramsGainOnlyProvenApproachMoves) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    const std::vector<fs::path> files = testing::real_programs(root);
    if (files.empty()) KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root);
    convert::ConvertOptions options;
    options.motion_approach = true;
    std::uint64_t moves = 0, boundary_cases = 0;
    double feed_removed = 0.0, feed_seconds = 0.0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string in = testing::read_file(file.string());
        convert::ConvertStream stream;
        const std::string out = proof::convert_buffer(in, options, stream);
        const fuzz::MotionCheck check = fuzz::check_motion_output(in, proof::convert_buffer(in), out, stream.counts);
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

// With -z as well, over every real NC program: checked as -m is, with the top of the work at Z0;
// every move of -m alone is made as low or lower, and the corpus saves what it saved when its
// totals were first measured. The files that gain most are shown.
TEST(MotionCorpus, WorkTopGainsWhereNothingIsCutBelow) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    const std::vector<fs::path> files = testing::real_programs(root);
    if (files.empty()) KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root);
    struct Figures {
        std::uint64_t moves = 0, on_work_top = 0;
        double feed = 0.0, seconds = 0.0;
    };
    struct Gain {
        std::string file;
        Figures motion, top;
    };
    std::vector<Gain> gains;
    Figures motion_total, top_total;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string in = testing::read_file(file.string());
        const std::string plain = proof::convert_buffer(in);
        convert::ConvertOptions options;
        options.motion_approach = true;
        convert::ConvertStream motion_stream;
        const std::string motion_out = proof::convert_buffer(in, options, motion_stream);
        options.work_top = true;
        convert::ConvertStream stream;
        const std::string out = proof::convert_buffer(in, options, stream);
        const fuzz::MotionCheck motion = fuzz::check_motion_output(in, plain, motion_out, motion_stream.counts);
        ASSERT_EQ(motion.failure, nullptr) << motion.failure << " at " << ::testing::PrintToString(motion.at);
        const fuzz::MotionCheck top = fuzz::check_motion_output(in, plain, out, stream.counts, true);
        ASSERT_EQ(top.failure, nullptr) << top.failure << " at " << ::testing::PrintToString(top.at);
        const fuzz::InsertedMove* not_as_low = fuzz::move_not_made_as_low(motion.inserted, top.inserted);
        ASSERT_EQ(not_as_low, nullptr) << "a move of -m after input line " << not_as_low->after
                                       << " that -m -z does not make as low";
        const auto figures = [](const convert::ConvertCounts& c) {
            return Figures{c.approach_moves, c.approaches_on_work_top, c.feed_removed, c.feed_seconds};
        };
        gains.push_back({file.filename().string(), figures(motion_stream.counts), figures(stream.counts)});
        const auto add = [](Figures& sum, const Figures& f) {
            sum.moves += f.moves;
            sum.on_work_top += f.on_work_top;
            sum.feed += f.feed;
            sum.seconds += f.seconds;
        };
        add(motion_total, gains.back().motion);
        add(top_total, gains.back().top);
    }
    EXPECT_EQ(top_total.moves, 13499u);
    EXPECT_EQ(top_total.on_work_top, 3062u);
    EXPECT_EQ(std::round(top_total.feed * 10) / 10, 141088.4);
    EXPECT_NEAR(top_total.seconds / 60, 378.35, 0.005);
    std::sort(gains.begin(), gains.end(), [](const Gain& a, const Gain& b) {
        return a.top.seconds - a.motion.seconds > b.top.seconds - b.motion.seconds;
    });
    std::cout.precision(10);
    std::cout << "[ -m -z    ] " << files.size() << " programs, " << top_total.moves << " approach moves ("
              << top_total.on_work_top << " on the top of the work), " << top_total.feed << " of feed, "
              << top_total.seconds / 60 << " min; -m " << motion_total.moves << " moves, " << motion_total.feed
              << " of feed, " << motion_total.seconds / 60 << " min\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(5, gains.size()); ++i) {
        const Gain& g = gains[i];
        std::cout << "[ gain     ] " << g.file << ": moves " << g.motion.moves << " -> " << g.top.moves << " ("
                  << g.top.on_work_top << " on the top), feed " << g.motion.feed << " -> " << g.top.feed << ", min "
                  << g.motion.seconds / 60 << " -> " << g.top.seconds / 60 << "\n";
    }
}

// The driver lists the lines of -s, -m and -m -z as they will be written, proves them on a thread
// of its own and writes them once proven; a stream that proves as it writes, fed in small pieces
// with its plan read ahead in others, must give the same bytes and the same counts.
TEST(MotionCorpus, ProvingApartWritesWhatProvingAsItWritesDoes) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    const std::vector<fs::path> files = testing::real_programs(root);
    if (files.empty()) KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root);
    fuzz::SplitFeed combined;
    const convert::ConvertOptions runs[] = {
        {.safe_approach = true}, {.motion_approach = true}, {.motion_approach = true, .work_top = true}};
    for (const convert::ConvertOptions& options : runs) {
        for (const fs::path& file : files) {
            SCOPED_TRACE(file.string() + (options.safe_approach ? " -s" : options.work_top ? " -m -z" : " -m"));
            const std::string in = testing::read_file(file.string());
            convert::ConvertStream stream;
            const std::string apart = proof::convert_buffer(in, options, stream);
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
            EXPECT_EQ(b.approaches_on_work_top, a.approaches_on_work_top);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(b.feed_removed), std::bit_cast<std::uint64_t>(a.feed_removed));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(b.feed_seconds), std::bit_cast<std::uint64_t>(a.feed_seconds));
        }
    }
}

}  // namespace
}  // namespace kestrune
