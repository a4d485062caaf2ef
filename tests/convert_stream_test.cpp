// The conversion pass over bytes: the header, the text-stream byte rules, the four-line window,
// and identical output however the input is split into blocks.
#include <gtest/gtest.h>

#include <random>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using proof::convert_buffer;

const std::string header = "(Kestrune Ver 1.13)\r\n";

std::string convert_in_blocks(std::string_view in, std::size_t block) {
    convert::ConvertStream stream;
    std::string out;
    convert::convert_begin(stream, out);
    for (std::size_t pos = 0; pos < in.size(); pos += block) convert::convert_feed(stream, in.substr(pos, block), out);
    convert::convert_finish(stream, out);
    return out;
}

struct ByteRow {
    const char* name;
    std::string in;
    std::string out;  // after the header
};

// Inputs short enough that no line reaches the line step: only the byte rules act.
const ByteRow byte_rows[] = {
    {"empty input", "", ""},
    {"one line", "G00X1Y1\n", "G00X1Y1\r\n"},
    {"two lines, the last without line end", "G00X1Y1\nG01Z-1", "G00X1Y1\r\nG01Z-1"},
    {"three lines are copied unchanged", "N0X1\nG00Z5\nG01Z-1\n", "N0X1\r\nG00Z5\r\nG01Z-1\r\n"},
    {"CR LF reads as LF", "%\r\nM30\r\n", "%\r\nM30\r\n"},
    {"a lone CR disappears", "G0\r1X\r\r\n", "G01X\r\n"},
    {"only CR bytes make no line", "\r\r\r", ""},
    {"Ctrl-Z ends the input", "%\nM30\n\x1a" "G00X1\n", "%\r\nM30\r\n"},
    {"Ctrl-Z inside a line ends it there", "M30\nM0\x1a" "5\n", "M30\r\nM0"},
    {"empty lines are lines", "\n\n", "\r\n\r\n"},
    {"NUL bytes are ordinary bytes", std::string("(\0)\n\0\n", 6), std::string("(\0)\r\n\0\r\n", 8)},
    {"every other byte passes", "\x01\x7f\x80\xff\x1b\t\v\f\n", "\x01\x7f\x80\xff\x1b\t\v\f\r\n"},
};

TEST(ConvertStream, ByteRulesAndShortInputs) {
    for (const auto& row : byte_rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(convert_buffer(row.in), header + row.out);
        EXPECT_EQ(convert_in_blocks(row.in, 1), header + row.out);
    }
}

// The line the Ctrl-Z stands on, for the driver's message when the program goes on after it: one
// more than the line ends before it, however the input is split into blocks, CR bytes and a line
// longer than a block included.
TEST(ConvertStream, TheCtrlZLineCountsTheLineEndsBeforeIt) {
    const std::string input = "%\n\n\r\nG00X1\rY1\n" + std::string(5000, 'X') + "\n(" + "\x1a" + ")\nM30\n";
    for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{64}, input.size()}) {
        SCOPED_TRACE(block);
        convert::ConvertStream stream;
        std::string out;
        convert::convert_begin(stream, out);
        for (std::size_t at = 0; at < input.size() && !stream.input_ended; at += block)
            convert::convert_feed(stream, std::string_view(input).substr(at, block), out);
        EXPECT_EQ(stream.ctrl_z_line, 6u);
        convert::convert_finish(stream, out);
        EXPECT_EQ(stream.ctrl_z_line, 6u);
    }
}

TEST(ConvertStream, LastThreeLinesAreWrittenAsRead) {
    // Every line would be renumbered or gain an approach move if it went through the line step.
    const std::string in = "N10X1\nN0G00X1Y1\nG01Z-1F100\nG01X2Y2\n";
    EXPECT_EQ(convert_buffer(in), header + "N10X1\r\nN0G00X1Y1\r\nG01Z-1F100\r\nG01X2Y2\r\n");
    // One more line, and the second line goes through the line step.
    EXPECT_EQ(convert_buffer("N20X1\n" + in.substr(6) + "M30\n"),
              header + "N20X1\r\nN30G00X1Y1\r\nG00 Z0.250000\r\nG01Z-1F100\r\nG01X2Y2\r\nM30\r\n");
}

TEST(ConvertStream, LastLineWithoutLineEndCountsAsReadAhead) {
    EXPECT_EQ(convert_buffer("G00X1Y1\nG01Z-1F100\nG01X2\nM30"),
              header + "G00X1Y1\r\nG00 Z0.250000\r\nG01Z-1F100\r\nG01X2\r\nM30");
}

TEST(ConvertStream, LongLinesAreHeldWhole) {
    // A rule must never act on a piece of a line, and the line must reach the output in one piece.
    const std::string comment(300'000, 'C');
    const std::string in = "(" + comment + ")G00X1Y1\nG01Z-1F100\nG01X2\nM05\nM30\n%\n";
    const std::string expected = header + "(" + comment + ")G00X1Y1\r\nG00 Z0.250000\r\n" +
                                 "G01Z-1F100\r\nG01X2\r\nM05\r\nM30\r\n%\r\n";
    EXPECT_EQ(convert_buffer(in), expected);
    EXPECT_EQ(convert_in_blocks(in, 4093), expected);
    for (std::size_t n : {254u, 255u, 256u, 65536u}) {
        const std::string line(n, 'X');
        EXPECT_EQ(convert_buffer(line + "\n" + line), header + line + "\r\n" + line) << n;
    }
}

TEST(ConvertStream, AnySplitGivesTheSameOutput) {
    std::string in;
    for (int pass = 1; pass <= 40; ++pass) {
        in += "N" + std::to_string(pass * 10 % 70) + "G00X1.0Y2.0\r\n";
        in += "G01Z-" + std::to_string(pass % 4) + ".5F100\n";
        in += pass % 3 ? "G01X5.0Y1.0\n" : "G00Z5.0\n";
        in += "G00Z5.0\r\nG1Z-2\n(\r\r)\n";
    }
    in += "%";
    const std::string whole = convert_buffer(in);
    for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 1000u}) EXPECT_EQ(convert_in_blocks(in, block), whole) << block;

    std::mt19937 rng(12345);
    for (int round = 0; round < 50; ++round) {
        convert::ConvertStream stream;
        std::string out;
        convert::convert_begin(stream, out);
        for (std::size_t pos = 0; pos < in.size();) {
            std::size_t n = std::uniform_int_distribution<std::size_t>(0, 40)(rng);
            convert::convert_feed(stream, std::string_view(in).substr(pos, n), out);
            pos += n;
        }
        convert::convert_finish(stream, out);
        ASSERT_EQ(out, whole) << "round " << round;
    }
}

TEST(ConvertStream, EachFileStartsAfresh) {
    // One stream reused for two files, as the driver does: no state leaks from the first.
    convert::ConvertStream stream;
    std::string first;
    convert::convert_begin(stream, first);
    convert::convert_feed(stream, "N50X1\nN60G00X1Y1\nG01Z-3F100\nG01X2\nM30\n%\nleft", first);
    std::string second;
    convert::convert_begin(stream, second);
    convert::convert_feed(stream, "N5G00X1Y1\nG01Z-1F100\nG01X2\nM30\n%\n", second);
    convert::convert_finish(stream, second);
    EXPECT_EQ(second, header + "N5G00X1Y1\r\nG00 Z0.250000\r\nG01Z-1F100\r\nG01X2\r\nM30\r\n%\r\n");
}

}  // namespace
}  // namespace kestrune
