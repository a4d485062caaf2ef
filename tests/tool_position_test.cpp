// The move rules ask where the tool is, in the program as it is written: nothing under G91, no
// approach move that would take the tool up, no blanked rapid that brings it down, and the levels
// start afresh where a program starts or ends. Whole programs through the conversion, with and
// without -s, and with -m for the subprogram that the main program's cuts must not prove.
#include <gtest/gtest.h>

#include <string>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

// The output without its header, with LF line ends.
std::string converted(const std::string& program, const convert::ConvertOptions& options = {}) {
    std::string out = proof::convert_buffer(program, options);
    out.erase(0, convert::header_line().size() + 1);
    std::string lf;
    for (char c : out)
        if (c != '\r') lf += c;
    return lf;
}

// The output is the input with these lines in place of the input's lines that hold `from`.
struct PositionRow {
    const char* name;
    std::string program;
    std::string expected;  // LF line ends
    std::string expected_safe;  // with -s; empty: as without
};

const std::string tail = "M05\nM30\n%\n";

const PositionRow position_rows[] = {
    // G91 after the rapid, or after the plunge: a height written would be a step down from
    // wherever the tool is.
    {"G91 on the rapid",
     "G90G00Z5.\nG91G00X10.Y10.\nG01Z-1.F100\nG01X10.F300\nG00Z1.\n" + tail,
     "G90G00Z5.\nG91G00X10.Y10.\nG01Z-1.F100\nG01X10.F300\nG00Z1.\n" + tail, ""},
    {"G91 on the plunge",
     "G90G00Z5.\nG00X10.Y10.\nG91G01Z-1.F100\nG01X10.F300\nG00Z1.\n" + tail,
     "G90G00Z5.\nG00X10.Y10.\nG91G01Z-1.F100\nG01X10.F300\nG00Z1.\n" + tail, ""},
    {"a drill approach under G91",
     "G91\nG00X10.Y10.\nG01Z-2.F80\nG00Z2.\n" + tail,
     "G91\nG00X10.Y10.\nG01Z-2.F80\nG00Z2.\n" + tail, ""},
    {"a retract under G91 is a step, not blanked",
     "G90G00Z5.\nG01Z-1.F100\nG91G00Z1.\nG01Z-2.F100\nG01X1.F300\n" + tail,
     "G90G00Z5.\nG01Z-1.F100\nG91G00Z1.\nG01Z-2.F100\nG01X1.F300\n" + tail, ""},
    {"an unknown distance mode: after a subprogram call",
     "G90G00Z5.\nM98P1001\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\n" + tail,
     "G90G00Z5.\nM98P1001\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\n" + tail, ""},
    // A depth read under G91 is no level: after it the levels start afresh, and the deeper pass
    // back in G90 rapids to the surface height, not to 0.05 above Z-1.
    {"levels start afresh under G91",
     "G90G00Z5.\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\nG00Z5.\nG91G01X1.Y1.\nG01Z-6.F100\nG01X1.F300\n"
     "G90G00Z5.\nG00X10.Y10.\nG01Z-2.F100\nG01X20.F300\nG00Z5.\n" + tail,
     "G90G00Z5.\nG00X10.Y10.\nG00 Z0.250000\nG01Z-1.F100\nG01X20.F300\nG00Z5.\nG91G01X1.Y1.\nG01Z-6.F100\n"
     "G01X1.F300\nG90G00Z5.\nG00X10.Y10.\nG00 Z0.250000\nG01Z-2.F100\nG01X20.F300\nG00Z5.\n" + tail, ""},
    // An approach that would go up: the rapid already ends at Z0.05, below Z0.25.
    {"an approach that would raise the tool",
     "G90G00Z5.\nG00X3.4Y8.9431Z0.05\nG01Z-0.1F100\nG01X4.F300\nG00Z5.\n" + tail,
     "G90G00Z5.\nG00X3.4Y8.9431Z0.05\nG01Z-0.1F100\nG01X4.F300\nG00Z5.\n" + tail, ""},
    {"an approach to exactly where the tool is",
     "G90G00Z0.25\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\nG00Z5.\n" + tail,
     "G90G00Z0.25\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\nG00Z5.\n" + tail, ""},
    {"from an unknown Z the approach is written",
     "G90\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\nG00Z5.\n" + tail,
     "G90\nG00X10.Y10.\nG00 Z0.250000\nG01Z-1.F100\nG01X20.F300\nG00Z5.\n" + tail, ""},
    // A rapid Z before a plunge: blanked where it lifts the tool after a cut, written where it
    // brings the tool down to a feed height (the style of hand-written programs), or where Z
    // before it is not known (after G43 with its H word).
    {"a retract after a cut",
     "G90G00Z5.\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\nG00Z5.\nG01Z-2.F100\nG01X10.F300\nG00Z5.\n" + tail,
     "G90G00Z5.\nG00X10.Y10.\nG00 Z0.250000\nG01Z-1.F100\nG01X20.F300\n\nG01Z-2.F100\nG01X10.F300\nG00Z5.\n" + tail,
     ""},
    {"a descent to the feed height",
     "G90G00Z100.\nG00Z10.\nG01Z-5.F100\nG01X10.F300\nG00Z100.\n" + tail,
     "G90G00Z100.\nG00Z10.\nG01Z-5.F100\nG01X10.F300\nG00Z100.\n" + tail, ""},
    {"a descent after the tool length",
     "G90G54G00X0Y0\nG43Z100.0H01\nS1000M03\nG00Z10.0\nG01Z-5.0F100\nG01X10.F300\nG00Z100.\n" + tail,
     "G90G54G00X0Y0\nG43Z100.0H01\nS1000M03\nG00Z10.0\nG01Z-5.0F100\nG01X10.F300\nG00Z100.\n" + tail, ""},
    {"a rapid Z from where nothing is known",
     "G00Z5.\nG01Z-1.F100\nG01X10.F300\n" + tail,
     "G00Z5.\nG01Z-1.F100\nG01X10.F300\n" + tail, ""},
    // A new program in the file starts from the surface: the subprogram's first plunge rapids to
    // Z0.25, not to 0.05 above the main program's level.
    {"levels start afresh at a new program",
     "%\nO0001\nG90G00Z5.\nG00X10.Y10.\nG01Z-1.F100\nG01X20.F300\nG00Z5.\nM30\n%\n%\nO1001\nG90G00Z5.\n"
     "G00X30.Y10.\nG01Z-2.F100\nG01X40.F300\nG00Z5.\nM99\n%\n",
     "%\nO0001\nG90G00Z5.\nG00X10.Y10.\nG00 Z0.250000\nG01Z-1.F100\nG01X20.F300\nG00Z5.\nM30\n%\n%\nO1001\n"
     "G90G00Z5.\nG00X30.Y10.\nG00 Z0.250000\nG01Z-2.F100\nG01X40.F300\nG00Z5.\nM99\n%\n",
     ""},
    // With -s an approach below the surface that is not proven is raised to Z0.25; where the tool
    // is already at or below Z0.25 the raised approach would go up, and it is left out.
    {"-s leaves out a raised approach that would go up",
     "G90G00Z5.\nG00X50.Y50.\nG01Z-.5F100\nG01X60.F300\nG00Z5.\nG00X10.Y10.Z0.2\nG01Z-1.F100\nG01X20.F300\n"
     "G00Z5.\n" + tail,
     "G90G00Z5.\nG00X50.Y50.\nG00 Z0.250000\nG01Z-.5F100\nG01X60.F300\nG00Z5.\nG00X10.Y10.Z0.2\nG00 Z-0.450000\n"
     "G01Z-1.F100\nG01X20.F300\nG00Z5.\n" + tail,
     "G90G00Z5.\nG00X50.Y50.\nG00 Z0.250000\nG01Z-.5F100\nG01X60.F300\nG00Z5.\nG00X10.Y10.Z0.2\n"
     "G01Z-1.F100\nG01X20.F300\nG00Z5.\n" + tail},
};

TEST(ToolPosition, RulesActOnlyWhereTheToolAllows) {
    for (const PositionRow& row : position_rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(converted(row.program), row.expected);
        EXPECT_EQ(converted(row.program, {.safe_approach = true}),
                  row.expected_safe.empty() ? row.expected : row.expected_safe);
    }
}

TEST(ToolPosition, ALeftOutApproachIsNoApproachMove) {
    const PositionRow& row = position_rows[std::size(position_rows) - 1];
    convert::ConvertStream plain, safe;
    proof::convert_buffer(row.program, {}, plain);
    proof::convert_buffer(row.program, {.safe_approach = true}, safe);
    EXPECT_EQ(plain.counts.approach_moves, 2u);
    EXPECT_EQ(safe.counts.approach_moves, 1u);
    EXPECT_EQ(safe.counts.approaches_raised, 0u);
    EXPECT_TRUE(safe.counts.raised_lines.empty());
}

// A main program and its subprogram in one file, as hand-written programs hold them, in either
// order: each runs when it runs, not where it is written, so the cut of one at X10 Y10 proves
// nothing inside the other. Without options the later one starts from the surface, as a file does.
struct ProgramsRow {
    const char* name;
    std::string file;
    const char* unproven;  // the approach a proof from the other program's cut would give
    const char* later;     // where the later program starts
    const char* from_surface;  // its first plunge, after an approach from the surface
};

const ProgramsRow programs_rows[] = {
    {"subprogram after the main program",
     "%\nO0001(MAIN)\nG90G54G00X0Y0\nG43Z100.H01\nS1000M03\nG00Z10.\nM98P1001\nG90G00X10.Y10.\nG01Z-5.F100\n"
     "G01X20.F300\nG00Z10.\nM30\n%\n%\nO1001(SUB)\nG90G00X10.Y10.\nG01Z-6.F100\nG01X20.F300\nG00Z10.\nM99\n%\n",
     "G00 Z-4.950000", "O1001(SUB)", "G90G00X10.Y10.\nG00 Z0.250000\nG01Z-6.F100"},
    {"subprogram before the main program",
     "%\nO1001(SUB)\nG90G00X10.Y10.\nG01Z-6.F100\nG01X20.F300\nG00Z10.\nM99\n%\n%\nO0001(MAIN)\nG90G54G00X0Y0\n"
     "G43Z100.H01\nS1000M03\nG00Z10.\nG00X10.Y10.\nG01Z-7.F100\nG01X20.F300\nG00Z10.\nM98P1001\nM30\n%\n",
     "G00 Z-5.950000", "O0001(MAIN)", "G00X10.Y10.\nG00 Z0.250000\nG01Z-7.F100"},
};

TEST(ToolPosition, OneProgramIsNotProvenByAnotherInTheSameFile) {
    for (const ProgramsRow& row : programs_rows) {
        SCOPED_TRACE(row.name);
        for (const bool motion : {false, true}) {
            SCOPED_TRACE(motion ? "-m" : "-s");
            convert::ConvertStream stream;
            const std::string out =
                proof::convert_buffer(row.file, {.safe_approach = !motion, .motion_approach = motion}, stream);
            EXPECT_EQ(out.find(row.unproven), std::string::npos) << out;
        }
        const std::string plain = converted(row.file);
        const std::size_t later = plain.find(row.later);
        ASSERT_NE(later, std::string::npos);
        EXPECT_NE(plain.find(row.from_surface, later), std::string::npos) << plain;
    }
}

}  // namespace
}  // namespace kestrune
