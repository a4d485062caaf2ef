// Inputs no CAM system writes but a user can drop on the program: very long lines, lines at the
// old 255-byte piece boundary, every byte value, floods of empty lines, N-words of 40 digits.
// Each is converted whole and also fed in small blocks, so a line crossing block ends shows.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "convert.hpp"
#include "proven_buffer.hpp"

namespace {

namespace convert = kestrune::convert;
namespace proof = kestrune::proof;

const std::string header = "(Kestrune Ver 1.13)\r\n";

std::string convert_in_blocks(std::string_view in, std::size_t block) {
    convert::ConvertStream stream;
    std::string out;
    convert::convert_begin(stream, out);
    for (std::size_t at = 0; at < in.size(); at += block) convert::convert_feed(stream, in.substr(at, block), out);
    convert::convert_finish(stream, out);
    return out;
}

void expect_conversion(std::string_view in, const std::string& expected) {
    EXPECT_EQ(proof::convert_buffer(in), expected);
    for (std::size_t block : {1u, 255u, 256u, 4093u}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        EXPECT_EQ(convert_in_blocks(in, block), expected);
    }
}

// A rapid XY move whose words stand after a comment of the given length: with a line cut into
// pieces, the pattern would fall in a later piece and the approach move would land inside the
// line. Held whole, the line gains its approach move after its own end.
TEST(HostileInput, LongLinesAreHeldWholeByTheMoveRules) {
    for (std::size_t length : {255u, 256u, 257u, 511u, 65536u}) {
        SCOPED_TRACE("line of " + std::to_string(length) + " bytes");
        const std::string words = "G00X1.0Y1.0";
        const std::string line = "(" + std::string(length - words.size() - 2, 'A') + ")" + words;
        ASSERT_EQ(line.size(), length);
        const std::string in = "%\n" + line + "\nG01Z-1.0F100\nG01X2.0\nM30\n%\n";
        expect_conversion(in, header + "%\r\n" + line + "\r\nG00 Z0.250000\r\nG01Z-1.0F100\r\nG01X2.0\r\nM30\r\n%\r\n");
    }
}

TEST(HostileInput, LongLineWithoutLineEndComesThroughUnchanged) {
    const std::string line(1 << 20, 'G');
    expect_conversion(line, header + line);
    expect_conversion("%\n" + line, header + "%\r\n" + line);
}

// Every byte but LF, CR and Ctrl-Z is an ordinary byte of a line (NUL included); CR bytes are
// dropped and the first Ctrl-Z ends the program.
TEST(HostileInput, EveryByteValue) {
    std::string ordinary;
    for (int b = 0; b < 256; ++b)
        if (b != '\n' && b != '\r' && b != 0x1a) ordinary += static_cast<char>(b);
    std::string in;
    std::string expected = header;
    for (int k = 0; k < 4; ++k) {
        in += ordinary + "\n";
        expected += ordinary + "\r\n";
    }
    in += "\r" + ordinary + "\r\r\n";  // lone CRs anywhere in a line
    expected += ordinary + "\r\n";
    in += ordinary + "\x1a" + ordinary + "\n";
    expected += ordinary;
    expect_conversion(in, expected);
}

TEST(HostileInput, FloodOfEmptyLines) {
    const std::size_t count = 1'000'000;
    std::string in;
    std::string expected = header;
    for (std::size_t k = 0; k < count; ++k) {
        in += (k % 2 ? "\r\n" : "\n");
        expected += "\r\n";
    }
    EXPECT_EQ(proof::convert_buffer(in), expected);
    EXPECT_EQ(convert_in_blocks(in, 4093), expected);
}

// N-words of 40 digits are read modulo 2^32: 4294967296e30 is 0, a restart; 1e39 + 25 is 25;
// 1e40 - 1 is 4294967295. The whole run of digits goes when a line is rewritten.
TEST(HostileInput, BlockNumbersOfFortyDigits) {
    const std::string restart = "N4294967296" + std::string(30, '0') + "G00X1";
    const std::string twenty_five = "N1" + std::string(37, '0') + "25X2";
    const std::string all_nines = "N" + std::string(40, '9') + "X3";
    const std::string in = "N10G90\nN20X1\n" + restart + "\n" + twenty_five + "\n" + all_nines + "\nN5X4\nM05\nM30\n%\n";
    expect_conversion(in, header + "N10G90\r\nN20X1\r\nN30G00X1\r\n" + twenty_five + "\r\n" + all_nines +
                              "\r\nN35X4\r\nM05\r\nM30\r\n%\r\n");
}

}  // namespace
