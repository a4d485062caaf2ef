// Programs that jump to block numbers: which lines are such a jump, and that a program holding one
// keeps every N-word as read in every mode, while one without is renumbered as before.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "block_jump.hpp"
#include "convert.hpp"
#include "proven_buffer.hpp"

namespace kestrune {
namespace {

TEST(BlockJump, LinesThatJumpToABlockNumber) {
    struct Row {
        const char* line;
        bool jump;
    };
    const Row rows[] = {
        {"N50IF[#100LT3]GOTO10", true},
        {"GOTO 10", true},
        {"goto10", true},
        {"GoTo#1", true},
        {"GOTO[#1+10]", true},
        {"N10GOTO", true},  // followed by anything, even nothing
        {"/GOTO10", true},
        {"(NOTE)GOTO10", true},  // a closed comment ends before it
        {"(GOTO10)", false},
        {"(NOTE GOTO10", false},  // a comment not closed runs to the line end
        {"G00Z5.;GOTO10", false},
        {"G0T0", false},  // zeros, not the letter O
        {"G OTO10", false},
        {"M99P10", true},
        {"m99 p10", true},
        {"M 99 P 10", true},
        {"P10M99", true},
        {"M099P10", true},
        {"M99.0P10", true},
        {"M97P100", true},
        {"M99P#1", true},
        {"M99", false},
        {"M99(P10)", false},
        {"M98P1001", false},  // a call of a program by its number
        {"M99.5P10", false},
        {"M9P10", false},
        {"M99#1P10", false},  // M99# is no plain code
        {"G04P500", false},
        {"T1M06", false},
        {"(POCKET 20X10 IN THREE PASSES)", false},
        {"M99 PRINT", false},  // a P followed by a letter starts no word
    };
    for (const Row& row : rows) EXPECT_EQ(convert::holds_block_jump(row.line), row.jump) << row.line;
}

// A main program, then one appended with its numbers starting again at N0: renumbered, its N10
// becomes N60. The row's line stands after that N10, or elsewhere as the row says.
std::string program_with(std::string_view line, std::string_view where) {
    std::string p = "%\nO1000\nN10G90G00X0Y0\nN20G00Z5.\n";
    if (where == "before the restart") p += std::string(line) + "\n";
    p += "N30G01Z-1.F100\nN40G00Z5.\nN0(SUB FOLLOWS)\nN10G00X10.Y10.\nN20G01Z-2.F100\n";
    if (where == "after it") p += std::string(line) + "\n";
    p += "N30G00Z5.\nN40G00X20.Y10.\nN50G01Z-1.F100\nN60M30\n%\n";
    if (where == "on the last line") p += line;  // without a line end
    return p;
}

struct ProgramRow {
    const char* name;
    std::string program;
    bool jump;  // kept: every N-word as read
};

TEST(BlockJump, AProgramThatJumpsKeepsItsNumbersInEveryMode) {
    const ProgramRow rows[] = {
        {"GOTO after a restart", program_with("N45IF[#100LT3]GOTO10", "after it"), true},
        {"goto in lower case, with a blank", program_with("N45 goto 10", "after it"), true},
        {"a computed GOTO", program_with("N45GOTO[#1+10]", "after it"), true},
        {"GOTO on a deleted block", program_with("/N45GOTO10", "after it"), true},
        {"GOTO before the restart", program_with("N25GOTO10", "before the restart"), true},
        {"GOTO on the last line", program_with("GOTO10", "on the last line"), true},
        {"M99 with a P word", program_with("N45M99P10", "after it"), true},
        {"m97 with a p word", program_with("N45m97p10", "after it"), true},
        {"GOTO in a comment", program_with("N45(GOTO10)", "after it"), false},
        {"GOTO after a semicolon", program_with("N45M05;GOTO10", "after it"), false},
        {"M99 without a P word", program_with("N45M99", "after it"), false},
        {"M98 with a P word", program_with("N45M98P1001", "after it"), false},
        {"N0 restarts and no jump", program_with("", "nowhere"), false},
    };
    convert::ConvertOptions modes[3];
    modes[1].safe_approach = true;
    modes[2].motion_approach = true;
    for (const ProgramRow& row : rows) {
        for (const convert::ConvertOptions& mode : modes) {
            SCOPED_TRACE(std::string(row.name) + (mode.safe_approach ? ", -s" : mode.motion_approach ? ", -m" : ""));
            convert::ConvertStream stream;
            const std::string out = proof::convert_buffer(row.program, mode, stream);
            EXPECT_EQ(stream.block_jump, row.jump);
            if (row.jump) {
                EXPECT_NE(out.find("\nN10G00X10.Y10.\r\n"), std::string::npos);
                EXPECT_EQ(stream.counts.blocks_renumbered, 0u);
                EXPECT_GT(stream.counts.blocks_kept, 4u);  // the lines from N0 on, the last three never
                convert::ConvertOptions keep = mode;
                keep.keep_block_numbers = true;
                EXPECT_EQ(out, proof::convert_buffer(row.program, keep));
            } else {
                EXPECT_NE(out.find("\nN60G00X10.Y10.\r\n"), std::string::npos);
                EXPECT_EQ(stream.counts.blocks_kept, 0u);
            }
        }
    }
}

// A program that jumps and renumbering would not change: converted as it always was, and nothing
// is counted as kept, so no note is due. A number that falls to its own value is no change.
TEST(BlockJump, AProgramThatJumpsAndNeedsNoRenumberingIsConvertedAsBefore) {
    const std::string programs[] = {
        "%\nN10G00X1.Y1.\nN20G01Z-1.F100\nN30G01X2.Y1.\nN40IF[#1LT3]GOTO10\nN50G00Z5.\nN60M30\n%\n",
        "%\nN30G00X1.Y1.\nN5G01Z-1.F100\nN6G01X2.Y1.\nN7M99P30\nN8G00Z5.\nN9M30\n%\n",
    };
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        convert::ConvertStream stream;
        const std::string out = proof::convert_buffer(program, {}, stream);
        convert::ConvertStream plain;
        std::string once;
        convert::convert_begin(plain, once);
        convert::convert_feed(plain, program, once);
        convert::convert_finish(plain, once);
        EXPECT_TRUE(stream.block_jump);
        EXPECT_EQ(out, once);
        EXPECT_EQ(stream.counts.blocks_kept, 0u);
    }
}

// However the lines fall against the blocks fed (a line held over a block end, a CR in the middle
// of a line, a Ctrl-Z), the jump is seen on the same lines.
TEST(BlockJump, TheJumpIsSeenWhateverTheBlocksFed) {
    struct Row {
        const char* name;
        std::string program;
        bool jump;
    };
    const Row rows[] = {
        {"a jump in the middle", program_with("N45GO\rTO10", "after it"), true},
        {"a jump on the last line", program_with("M99P10", "on the last line"), true},
        {"a jump after a Ctrl-Z", program_with("", "nowhere") + "\x1a" + "GOTO10\n", false},
        {"a long line holding a jump", program_with("N45(" + std::string(5000, 'X') + ")GOTO10", "after it"), true},
    };
    for (const Row& row : rows) {
        for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(row.name) + ", blocks of " + std::to_string(block));
            convert::ConvertStream stream;
            std::string out;
            convert::convert_begin(stream, out);
            for (std::size_t at = 0; at < row.program.size(); at += block)
                convert::convert_feed(stream, std::string_view(row.program).substr(at, block), out);
            convert::convert_finish(stream, out);
            EXPECT_EQ(stream.block_jump, row.jump);
            EXPECT_EQ(convert::must_keep_block_numbers(stream), row.jump);
        }
    }
}

}  // namespace
}  // namespace kestrune
