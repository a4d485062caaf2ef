// Block renumbering through the real conversion pass: N-numbers keep rising across restarts at N0.
#include <gtest/gtest.h>

#include "output_writer.hpp"
#include "renumber.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using testing::crlf;
using testing::trace_pass;

struct NumberRow {
    const char* read;
    const char* written;
    std::uint32_t block_number;
    std::uint32_t last_block_number;
    std::uint32_t block_offset;
};

// The three lines after the rows end the file and are never renumbered.
const std::vector<std::string> tail = {"N0M05\n", "N1M30\n", "%\n"};

void expect_rows(const std::vector<NumberRow>& rows) {
    std::vector<std::string> lines;
    for (const auto& r : rows) lines.emplace_back(r.read);
    lines.insert(lines.end(), tail.begin(), tail.end());
    const auto steps = trace_pass(lines);
    ASSERT_EQ(steps.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].read);
        EXPECT_EQ(steps[i].written, crlf(rows[i].written));
        EXPECT_EQ(steps[i].state_after.block_number, rows[i].block_number);
        EXPECT_EQ(steps[i].state_after.last_block_number, rows[i].last_block_number);
        EXPECT_EQ(steps[i].state_after.block_offset, rows[i].block_offset);
    }
}

TEST(Renumber, TwoRestartsThroughThePass) {
    expect_rows({
        {"N10G90\n", "N10G90\n", 10, 10, 0},
        {"N20G00Z5.0\n", "N20G00Z5.0\n", 20, 20, 0},
        {"N30M03\n", "N30M03\n", 30, 30, 0},
        // renumbered, then given its approach move: the next lines are a plunge and a cut
        {"N0G00X1.0Y1.0\n", "N40G00X1.0Y1.0\nG00 Z0.250000\n", 40, 30, 40},
        {"N1G01Z-1.0F100\n", "N41G01Z-1.0F100\n", 41, 41, 40},
        {"N2G01X5.0\n", "N42G01X5.0\n", 42, 42, 40},
        {"N0G00Z5.0\n", "N52G00Z5.0\n", 52, 42, 52},
        {"N100G00X0Y0\n", "N100G00X0Y0\n", 100, 100, 52},
        {"G00Z5.0\n", "G00Z5.0\n", 100, 100, 52},
    });
}

TEST(Renumber, FallingNumbersAndOddForms) {
    expect_rows({
        {"N30X1\n", "N30X1\n", 30, 30, 0},
        {"N5X1\n", "N5X1\n", 5, 5, 0},  // falls before any restart: rewritten to itself
        {"N6X1\n", "N6X1\n", 6, 6, 0},
        {"N0020X1\n", "N0020X1\n", 20, 20, 0},
        {"N0010X1\n", "N10X1\n", 10, 10, 0},  // leading zeros go with a rewrite
        {"N 5X1\n", "N5 5X1\n", 5, 5, 0},     // the blank is skipped for reading, kept in the rest
        {"N10N20X1\n", "N10N20X1\n", 10, 10, 0},
        {"N3N20X1\n", "N3X1\n", 3, 3, 0},  // a second N-word goes with the first
        {" N1X1\n", " N1X1\n", 3, 3, 0},   // not at the start of the line
        {"(N1)X1\n", "(N1)X1\n", 3, 3, 0},
        {"NX1\n", "NX1\n", 3, 3, 0},  // no digits: the number before stays
    });
}

TEST(Renumber, FirstLineN0IsNoRestart) {
    expect_rows({
        {"N0G90\n", "N0G90\n", 0, 0, 0},
        {"N10X1\n", "N10X1\n", 10, 10, 0},
        {"N0X1\n", "N20X1\n", 20, 10, 20},
        {"N10X1\n", "N10X1\n", 10, 10, 20},  // a short first block: not below 10, taken over unchanged
        {"N5X1\n", "N25X1\n", 25, 25, 20},
    });
}

TEST(Renumber, Limit) {
    expect_rows({
        {"N9999990X1\n", "N9999990X1\n", 9999990, 9999990, 0},
        {"N0X1\n", "N0X1\n", 0, 0, 0},  // 10,000,000 falls back to N0 and resets the fields
        {"N9999999X1\n", "N9999999X1\n", 9999999, 9999999, 0},
        {"N0X1\n", "N0X1\n", 0, 0, 0},
        {"N1X1\n", "N1X1\n", 1, 1, 0},
    });
}

TEST(Renumber, SignsAndDigitsBeyond32Bits) {
    expect_rows({
        {"N50X1\n", "N50X1\n", 50, 50, 0},
        {"N+7X1\n", "N7+7X1\n", 7, 7, 0},  // "+" is read as a sign, but only N and digits are removed
        {"N-5X1\n", "N-5X1\n", 4294967291u, 4294967291u, 0},  // modulo 2^32: not below the last
        // 2^32 + 3 is 3 modulo 2^32; the whole run of digits goes with the rewrite
        {"N4294967299X1\n", "N3X1\n", 3, 3, 0},
        {"N0X1\n", "N13X1\n", 13, 3, 13},
        // 40 digits, taken modulo 2^32; not below the last number, so the line stays as it is
        {"N1234567890123456789012345678901234567890X1\n", "N1234567890123456789012345678901234567890X1\n",
         3460238034u, 3460238034u, 13},
    });
}

TEST(Renumber, OnlyLinesStartingWithN) {
    convert::ConversionState state = convert::start_state();
    state.last_block_number = 30;
    for (const char* text : {"G00X1\n", " N5X1\n", "n5X1\n", "\n", ""}) {
        std::string line = text;
        EXPECT_FALSE(convert::renumber_block(line, state)) << text;
        EXPECT_EQ(line, text);
    }
    EXPECT_EQ(state.last_block_number, 30u);
}

// Whether the bytes a new N-word replaces are "N" and digits only: only then does a renumbered
// line read as motion the same as it was read.
TEST(Renumber, ReplacedPrefixIsNumberOnly) {
    struct Row {
        const char* line;
        std::size_t length;
        bool number_only;
        std::uint32_t block_number;  // as read or renumbered; 30 before every row
    };
    for (const Row& r : std::vector<Row>{
             {"N5G1X1", 2, true, 5},
             {"N00000012G1X1", 9, true, 12},  // eight digits, read at once
             {"N5", 2, true, 5},             // the digits run to the end of the line
             {"N5NG1", 3, false, 5},         // "N5N" goes: "NG1" was a jump, "N40G1" a feed move
             {"N5N6G1", 4, false, 5},
             {"N 5X1", 1, false, 5},  // the number read past a blank: only the "N" goes
             {"N40G1", 0, true, 40},  // kept as it is
             {"G1X1", 0, true, 30},
             // Lines long enough to be read from one load past the "N"
             {"N7G01X1.000Y2.000", 2, true, 7},
             {"N0000029G1X1.0", 8, true, 29},  // seven digits, the most one load holds with a byte after
             {"N9999999G1X1.0", 0, true, 9999999},
             {"N0G00X1.000", 2, true, 40},  // a restart at N0: 10 above the last number
             {"N5N6G1X1.000", 4, false, 5},
             {"N5NG1X1.0000", 3, false, 5},
             {"N5 G1 X1.000", 2, true, 5},
             {"N 5X1.000000", 1, false, 5},
             {"NX1.000000", 0, true, 30},  // no digits: the number before stays, not below the last
             {"N12345678901G1X1", 0, true, 3755744309u},  // eleven digits, modulo 2^32: not below 30
         }) {
        convert::ConversionState state = convert::start_state();
        state.last_block_number = 30;
        state.block_number = 30;
        const convert::ReplacedPrefix replaced = convert::renumbered_prefix(r.line, state);
        EXPECT_EQ(replaced.length, r.length) << r.line;
        EXPECT_EQ(replaced.number_only, r.number_only) << r.line;
        EXPECT_EQ(state.block_number, r.block_number) << r.line;
    }
}

// The writer formats an N-word where it writes it: the same text as format_block_word for every
// count of digits, including where the gathered bytes fill up and reach the output in between.
TEST(Renumber, WrittenBlockWordIsTheFormattedOne) {
    std::vector<std::uint32_t> numbers = {0, 1, 9, 10, 99, 100, 12345678, 99999999, 100000000, 4294967295u};
    for (std::uint32_t n = 7; n < 4000000000u; n = n * 3 + 1) numbers.push_back(n);
    std::string expected;
    std::string out;
    {
        convert::OutputWriter writer(out, convert::OutputDrain{});
        for (int round = 0; round < 200; ++round) {
            for (std::uint32_t n : numbers) {
                char word[convert::block_word_max];
                expected += convert::format_block_word(word, n);
                expected += "G1\r\n";
                writer.put_block_word(n);
                writer.put_line("G1");
            }
        }
    }
    EXPECT_EQ(out, expected);
}

// A renumbered line is written in one piece: its N-word, the rest and CR LF where an LF ended it.
// The rest's length moves where each piece ends across the gathered bytes' end.
TEST(Renumber, NumberedLineIsWordRestAndLineEnd) {
    const std::vector<std::uint32_t> numbers = {0, 7, 10, 99999999, 100000000, 4294967295u};
    const std::string text = "G01X572.758Y425.978F300G01X572.758Y425.978F300";
    std::string expected;
    std::string out;
    {
        convert::OutputWriter writer(out, convert::OutputDrain{});
        for (int round = 0; round < 2000; ++round) {
            const std::uint32_t n = numbers[static_cast<std::size_t>(round) % numbers.size()];
            const std::string_view rest = std::string_view(text).substr(0, static_cast<std::size_t>(round) % text.size());
            const bool ends_line = round % 7 != 0;
            char word[convert::block_word_max];
            expected += convert::format_block_word(word, n);
            expected += rest;
            if (ends_line) expected += "\r\n";
            writer.put_numbered_line(n, rest, ends_line);
        }
    }
    EXPECT_EQ(out, expected);
}

// Lines numbered in turn through one writer, begun afresh, are written with the N-words
// format_block_word gives.
void expect_words_formatted(const std::vector<std::uint32_t>& numbers) {
    std::string expected;
    std::string out;
    {
        convert::OutputWriter writer(out, convert::OutputDrain{});
        for (std::uint32_t n : numbers) {
            char word[convert::block_word_max];
            expected += convert::format_block_word(word, n);
            expected += "G1\r\n";
            writer.put_numbered_line(n, "G1", true);
        }
    }
    EXPECT_EQ(out, expected) << "from " << numbers.front();
}

// Blocks numbered in a steady step have their digits added to the last ones: every step and
// every count of digits, a digit more at 9, 99, ..., 9999999, a step that changes, a number that
// falls back, steps down, and 10^8 and more, which are formatted whole.
TEST(Renumber, SteadyStepsWriteTheFormattedWord) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t step : {1u, 2u, 5u, 10u, 99u, 100u, 12345u, 9999999u, 99999999u}) {
        for (std::uint32_t start : {0u, 1u, 7u, 95u, 99999u - 3 * step % 99999u, 99999999u - 4 * step}) {
            for (std::uint32_t k = 0; k < 12; ++k) numbers.push_back(start + k * step);
        }
    }
    for (std::uint32_t n = 9; n < 200; n += 10) numbers.push_back(n);  // steps of 10, then of 1
    for (std::uint32_t n = 180; n < 220; ++n) numbers.push_back(n);
    for (std::uint32_t n : {5u, 99999999u, 100000000u, 100000010u, 100000020u, 4294967295u, 9u, 19u, 29u}) numbers.push_back(n);
    for (std::uint32_t n = 90; n >= 10; n -= 10) numbers.push_back(n);  // a steady step down
    expect_words_formatted(numbers);
}

// A writer begun afresh, as one is for each block of input fed, has no step yet: numbers that fall
// by one, which wrap the step past 2^32, are formatted whole.
TEST(Renumber, AFreshWriterFormatsNumbersThatFallByOne) {
    const std::vector<std::vector<std::uint32_t>> runs = {
        {3, 2}, {100, 99, 98, 97}, {20, 19, 20, 19}, {0, 4294967295u, 4294967294u}, {7, 6, 16, 26, 25}};
    for (const auto& numbers : runs) expect_words_formatted(numbers);
}

// The N-number read from one load past the "N" is the one the general reading gives, whatever
// bytes follow the digits (letters, blanks, points, bytes above 0x7f) and however many digits.
TEST(Renumber, QuickPrefixReadsAsTheGeneralOne) {
    const std::string after = "GX .N-+/:0\x80\xbf\xff\x1a";
    for (std::size_t digits = 0; digits <= 9; ++digits) {
        for (char first : after) {
            for (char second : after) {
                std::string line = "N";
                for (std::size_t k = 0; k < digits; ++k) line += static_cast<char>('0' + (k * 7 + 3) % 10);
                line += first;
                line += second;
                line += "1X1.0Y2.0";
                for (std::uint32_t last : {0u, 5u, 1000000u}) {
                    convert::ConversionState quick = convert::start_state();
                    quick.last_block_number = last;
                    quick.block_offset = last / 2;
                    convert::ConversionState general = quick;
                    const convert::ReplacedPrefix a = convert::renumbered_prefix(line, quick);
                    const convert::ReplacedPrefix b = convert::renumbered_prefix_of_n_line(line, general);
                    EXPECT_EQ(a.length, b.length) << line;
                    EXPECT_EQ(a.number_only, b.number_only) << line;
                    EXPECT_EQ(quick.block_number, general.block_number) << line;
                    EXPECT_EQ(quick.last_block_number, general.last_block_number) << line;
                    EXPECT_EQ(quick.block_offset, general.block_offset) << line;
                }
            }
        }
    }
}

TEST(Renumber, RenumberedLineAlsoGainsItsApproachMove) {
    const auto steps = trace_pass({"N10G90\n", "N0G00X10.0Y10.0\n", "N1G01Z-1.0F100\n", "N2G01X20.0F300\n",
                                   "N3M05\n", "N4M30\n", "%\n"});
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[1].written, crlf("N20G00X10.0Y10.0\nG00 Z0.250000\n"));
}

}  // namespace
}  // namespace kestrune
