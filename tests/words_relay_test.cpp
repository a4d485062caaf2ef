// The words of a line kept for the readings that follow: taken back they are the words read from
// the text, bit for bit, only the very text of the very line is taken, and the lines read ahead
// are the lines the conversion reads, counted as it counts them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "gcode_words.hpp"
#include "line_words.hpp"
#include "same_words.hpp"
#include "test_support.hpp"
#include "words_relay.hpp"

namespace kestrune {
namespace {

using namespace motion;

using testing::same_words;

// The real NC programs, read beside the lines of the tests' own. On CI none is a failure; elsewhere
// the tests go on with their own lines alone.
std::vector<std::filesystem::path> real_programs() {
    std::vector<std::filesystem::path> files = testing::real_programs(KESTRUNE_REAL_CORPUS);
    if (files.empty() && testing::real_programs_required()) ADD_FAILURE() << testing::no_real_programs(KESTRUNE_REAL_CORPUS);
    return files;
}

std::vector<std::string> sample_lines() {
    std::vector<std::string> lines = {
        "", "%", "N10", "O1000(PART)", "G01X-0.000Y123456.789Z.5F100", "/G00X1.", "G1X", "G90.1G91.1G17",
        "T1M06", "(G00X1.)X2.", "#1=SIN[30]", "G1 x 1.5 y-2 z 3", "G2X1Y1I.5J0R1P2", "G98G81X1.Y2.Z-3.R1.F100",
        "A1B2C3D4E5F6H7I8J9K10L11P12Q13R14S15T16U17V18W19X20Y21Z22", std::string(relayed_text_max - 2, ' ') + "X1",
        "G01X1.Y" + std::string(relayed_text_max - 7, '9')};
    for (const auto& path : real_programs())
        for (std::string line : testing::split_lines(testing::read_file(path.string()))) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            lines.push_back(line);
        }
    return lines;
}

TEST(WordsRelay, WordsComeBackBitForBit) {
    const std::vector<std::string> lines = sample_lines();
    WordsRecords records;
    for (std::size_t i = 0; i < lines.size(); ++i) put_words(records, 2 * i, lines[i], read_words(lines[i]));
    WordsCursor cursor = cursor_of(records);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineWords words;
        ASSERT_EQ(take_words(cursor, 2 * i, lines[i], words), Taken::words) << lines[i];
        EXPECT_TRUE(same_words(words, read_words(lines[i]))) << lines[i];
    }
    LineWords words;
    EXPECT_EQ(take_words(cursor, 2 * lines.size(), "", words), Taken::ended);
}

TEST(WordsRelay, OnlyTheSameTextOfTheSameLineIsTaken) {
    const std::string too_long(relayed_text_max + 1, 'X');
    WordsRecords records;
    for (const auto& [line, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {3, "G01X1."}, {5, "G01X2."}, {6, too_long}, {7, "G01X3."}, {9, "G01X4."}})
        put_words(records, line, text, read_words(text));
    struct Ask {
        std::uint64_t line;
        std::string text;
        Taken taken;
    };
    const Ask asks[] = {
        {1, "G01X1.", Taken::missing},  // no record of line 1: the record of line 3 stays
        {3, "G01X1.", Taken::words},
        {4, "G01X2.", Taken::missing},  // the text of line 5 is not that of line 4
        {5, "G01X2.0", Taken::missing},  // the file changed between the reads
        {6, too_long, Taken::missing},  // too long to be kept
        {9, "G01X4.", Taken::words},    // line 7 passed over
        {10, "", Taken::ended},
    };
    WordsCursor cursor = cursor_of(records);
    for (const Ask& ask : asks) {
        LineWords words;
        EXPECT_EQ(take_words(cursor, ask.line, ask.text, words), ask.taken) << "line " << ask.line;
        if (ask.taken == Taken::words) {
            EXPECT_TRUE(same_words(words, read_words(ask.text)));
        }
    }
}

// However the input is cut into blocks: CR bytes anywhere, CR LF, empty lines (not kept: nothing to
// read), a line too long to keep, and a Ctrl-Z ending the program in the middle of a line.
TEST(LineWords, LinesAreSplitAndCountedAsTheConversionReadsThem) {
    std::vector<std::string> inputs = {"G01X1.\r\nG01X2.\rY3.\r\n\r\n\nG00 Z5\r\r\n%\n" + std::string(relayed_text_max + 1, 'X') +
                                       "\nG01X4.\nG01X5.\x1aG01X6.\n"};
    // Line ends and CR bytes at every offset of the 64-byte chunks they are found in, a CR LF split
    // across two of them included.
    std::string aligned;
    for (std::size_t n = 0; n < 200; ++n) {
        std::string line = "G01X" + std::string(n % 71, '1');
        if (n % 5 == 2) line.insert(line.size() / 2, "\r");
        if (n % 3 != 0) line += '\r';
        aligned += line + '\n';
    }
    inputs.push_back(aligned);
    for (const auto& path : real_programs())
        inputs.push_back(testing::read_file(path.string()));
    for (const std::string& in : inputs) {
        const std::vector<std::string> lines = fuzz::lines_as_read(in);
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
            SCOPED_TRACE(block);
            proof::LineWordsReader reader;
            WordsRecords records;
            for (std::size_t at = 0; at < in.size(); at += block)
                proof::read_line_words(reader, std::string_view(in).substr(at, block), records);
            WordsCursor cursor = cursor_of(records);
            std::size_t k = 0;
            for (; k < lines.size() && lines[k].back() == '\n'; ++k) {
                const std::string_view text = std::string_view(lines[k]).substr(0, lines[k].size() - 1);
                LineWords words;
                const Taken taken = take_words(cursor, k, text, words);
                const bool kept = !text.empty() && text.size() <= relayed_text_max;
                ASSERT_EQ(taken == Taken::words, kept) << "line " << k;
                if (taken == Taken::words) {
                    ASSERT_TRUE(same_words(words, read_words(text))) << "line " << k;
                }
            }
            LineWords words;
            EXPECT_EQ(take_words(cursor, k, "", words), Taken::ended);  // a last line without LF is kept by no one
        }
    }
}

}  // namespace
}  // namespace kestrune
