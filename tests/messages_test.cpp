// The lines shown with -s after a converted file's name, from the file's counts.
#include <gtest/gtest.h>

#include "convert.hpp"
#include "messages.hpp"

namespace kestrune {
namespace {

std::vector<std::uint64_t> numbers_from(std::uint64_t first, std::size_t n) {
    std::vector<std::uint64_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(first + 5 * i);
    return v;
}

TEST(SafeApproachReport, CountsAndRaisedLines) {
    struct Row {
        const char* name;
        std::uint64_t moves;
        std::uint64_t raised;
        std::vector<std::uint64_t> lines;
        std::string text;
    };
    const std::string twenty = "3, 8, 13, 18, 23, 28, 33, 38, 43, 48, 53, 58, 63, 68, 73, 78, 83, 88, 93, 98";
    const Row rows[] = {
        {"nothing inserted", 0, 0, {}, "  接近移動 0 件、うち Z0.250000 に上げたもの 0 件\n"},
        {"none raised", 7, 0, {}, "  接近移動 7 件、うち Z0.250000 に上げたもの 0 件\n"},
        {"some raised", 4, 2, {16, 21}, "  接近移動 4 件、うち Z0.250000 に上げたもの 2 件\n  上げた行: 16, 21\n"},
        {"exactly as many as are kept", 25, 20, numbers_from(3, 20),
         "  接近移動 25 件、うち Z0.250000 に上げたもの 20 件\n  上げた行: " + twenty + "\n"},
        {"one more than are kept", 21, 21, numbers_from(3, 20),
         "  接近移動 21 件、うち Z0.250000 に上げたもの 21 件\n  上げた行: " + twenty + ", ...\n"},
        {"counts past 32 bits", 5'000'000'000, 4'999'999'999, numbers_from(3, 20),
         "  接近移動 5000000000 件、うち Z0.250000 に上げたもの 4999999999 件\n  上げた行: " + twenty + ", ...\n"},
    };
    static_assert(convert::raised_lines_kept == 20);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        convert::ConvertCounts counts;
        counts.approach_moves = row.moves;
        counts.approaches_raised = row.raised;
        counts.raised_lines = row.lines;
        EXPECT_EQ(driver::messages::safe_approach_report(counts), row.text);
    }
}

}  // namespace
}  // namespace kestrune
