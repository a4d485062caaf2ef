// The lines shown with -s, with -m and with -m -z after a converted file's name, from the file's
// counts.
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

// The distance is rounded half up at its first decimal and the time to whole seconds, each once,
// from the file's totals; minutes go on past 59, and seconds always show two digits.
TEST(MotionApproachReport, MovesFeedAndTime) {
    struct Row {
        const char* name;
        std::uint64_t moves;
        double feed;
        double seconds;
        std::string text;
    };
    const Row rows[] = {
        {"nothing inserted", 0, 0.0, 0.0, "  接近移動 0 件、早送りにした送り 0.0 (約 0 分 00 秒)\n"},
        {"one plunge 5.95 shorter at F100", 1, 5.95, 3.57, "  接近移動 1 件、早送りにした送り 6.0 (約 0 分 04 秒)\n"},
        // Exact halves in binary, which a printf rounding to even would write as 0.2 and 1.2.
        {"a half rounds up", 1, 0.25, 0.15, "  接近移動 1 件、早送りにした送り 0.3 (約 0 分 00 秒)\n"},
        {"another half rounds up", 2, 1.25, 0.5, "  接近移動 2 件、早送りにした送り 1.3 (約 0 分 01 秒)\n"},
        {"just under a half", 2, 1.2499, 0.4999, "  接近移動 2 件、早送りにした送り 1.2 (約 0 分 00 秒)\n"},
        {"a minute from 59.5 s", 3, 20.0, 59.5, "  接近移動 3 件、早送りにした送り 20.0 (約 1 分 00 秒)\n"},
        {"just under a minute", 3, 20.0, 59.49, "  接近移動 3 件、早送りにした送り 20.0 (約 0 分 59 秒)\n"},
        {"hours as minutes", 10'439, 132'395.1, 270.0 * 60 + 27.2,
         "  接近移動 10439 件、早送りにした送り 132395.1 (約 270 分 27 秒)\n"},
        // Feed whose rate is not known takes no time: the distance stands alone.
        {"no known rate", 1, 12.0, 0.0, "  接近移動 1 件、早送りにした送り 12.0 (約 0 分 00 秒)\n"},
        {"counts past 32 bits", 5'000'000'000, 1e9, 7205.0,
         "  接近移動 5000000000 件、早送りにした送り 1000000000.0 (約 120 分 05 秒)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        convert::ConvertCounts counts;
        counts.approach_moves = row.moves;
        counts.feed_removed = row.feed;
        counts.feed_seconds = row.seconds;
        EXPECT_EQ(driver::messages::motion_approach_report(counts), row.text);
    }
}

// The line after a failure's message, for every reason: the file as named, and the reason's words.
TEST(FailureDetail, EveryReason) {
    using platform::IoFile;
    using platform::IoReason;
    struct Row {
        platform::IoFailure failure;
        std::string text;
    };
    const Row rows[] = {
        {{IoFile::input, IoReason::not_found, 2}, "  f: 見つかりません\n"},
        {{IoFile::input, IoReason::folder, 21}, "  f: フォルダです\n"},
        {{IoFile::input, IoReason::read_denied, 13}, "  f: 読み取りが許可されていません\n"},
        {{IoFile::output, IoReason::write_denied, 13}, "  f: 書き込みが許可されていません\n"},
        {{IoFile::output, IoReason::read_only, 0}, "  f: 読み取り専用です\n"},
        {{IoFile::output, IoReason::in_use, 32}, "  f: ほかのプログラムが使っています\n"},
        {{IoFile::output, IoReason::disk_full, 28}, "  f: ディスクがいっぱいです\n"},
        {{IoFile::output, IoReason::other, 27}, "  f: エラー 27\n"},
        {{IoFile::input, IoReason::content_after_ctrl_z, 5'000'000'000}, "  f: 5000000000 行目の Ctrl-Z の後にも内容があります\n"},
        {{IoFile::output, IoReason::output_written_before, 0}, "  f: この実行で先に書いた出力と同じ名前です\n"},
        {{IoFile::output, IoReason::out_of_memory, 0}, "  f: メモリが足りません\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(driver::messages::failure_detail("f", row.failure), row.text);
}

// With -m -z, after the -m line, always: how many of the moves only the top of the work allows.
TEST(WorkTopReport, MovesOnTheTop) {
    const std::pair<std::uint64_t, std::string> rows[] = {
        {0, "  うちワーク上面を Z0 と仮定したもの 0 件\n"},
        {1, "  うちワーク上面を Z0 と仮定したもの 1 件\n"},
        {3062, "  うちワーク上面を Z0 と仮定したもの 3062 件\n"},
        {5'000'000'000, "  うちワーク上面を Z0 と仮定したもの 5000000000 件\n"},
    };
    for (const auto& [moves, text] : rows) {
        SCOPED_TRACE(moves);
        convert::ConvertCounts counts;
        counts.approach_moves = moves + 7;
        counts.approaches_on_work_top = moves;
        EXPECT_EQ(driver::messages::work_top_report(counts), text);
    }
}

}  // namespace
}  // namespace kestrune
