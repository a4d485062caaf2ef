// Option -s through the whole conversion: small compact programs converted with and without it.
// An approach move below the surface is kept only where the tool centre has already been, during
// a feed move since the last tool or offset change, within 0.001 of its XY at or below its
// height; every other one is raised to Z0.25, and no other byte of the output changes.
#include <gtest/gtest.h>

#include <charconv>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "convert_file.hpp"
#include "split_feed.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using testing::split_lines;

const std::string start = "%\nG90G17\nG00Z5.\n";
const std::string end = "M05\nM30\n%\n";
const std::string raised = "G00 Z0.250000\r\n";

// A rapid to `at`, a plunge to `depth`, a cut along `cut` and a retract: the compact form that
// gains an approach move after the rapid.
std::string pass(std::string_view at, std::string_view depth, std::string_view cut) {
    return "G00" + std::string(at) + "\nG01Z" + std::string(depth) + "F100\n" + std::string(cut) + "F300\nG00Z5.\n";
}

bool is_approach(std::string_view line) { return line.substr(0, 5) == "G00 Z" && line.find(' ', 5) == line.npos; }

std::vector<std::string> heights_of(const std::vector<std::string>& lines) {
    std::vector<std::string> heights;
    for (const std::string& line : lines)
        if (is_approach(line)) heights.push_back(line.substr(5, line.size() - 7));
    return heights;
}

std::vector<std::string> texts_of(const std::vector<double>& heights) {
    std::vector<std::string> texts;
    for (double h : heights) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, h, std::chars_format::fixed, 6);
        texts.emplace_back(buf, r.ptr);
    }
    return texts;
}

// The program through the driver, read in blocks of 7 bytes: the plan is then read ahead span by
// span from a second read of the file, not held whole.
std::string convert_through_driver(const std::string& program) {
    testing::RecordingPlatform system;
    system.files["p.nc"] = program;
    driver::FileBuffers buffers;
    convert::ConvertOptions options;
    options.safe_approach = true;
    EXPECT_EQ(driver::convert_file("p.nc", system, buffers, options), platform::IoStatus::ok);
    return system.files["p済.ncd"];
}

// Converts with and without -s: the approach heights are as expected in each, and the outputs
// differ only in approach lines raised to Z0.25 from below it. The driver proves the lines apart
// from the conversion, on a thread of its own; without a thread it proves each line as it writes
// it, which a stream fed in pieces, its plan read ahead in others, does too: the same bytes.
void check_program(const std::string& program, const std::vector<double>& plain_heights,
                   const std::vector<double>& safe_heights) {
    convert::ConvertOptions options;
    options.safe_approach = true;
    convert::ConvertStream stream;
    const std::string plain_out = proof::convert_buffer(program);
    const std::string safe_out = proof::convert_buffer(program, options, stream);
    const auto plain = split_lines(plain_out), safe = split_lines(safe_out);
    EXPECT_EQ(heights_of(plain), texts_of(plain_heights));
    EXPECT_EQ(heights_of(safe), texts_of(safe_heights));
    ASSERT_EQ(plain.size(), safe.size());
    std::vector<std::uint64_t> differing;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == safe[i]) continue;
        EXPECT_TRUE(is_approach(plain[i]) && plain[i] < "G00 Z0.25" && safe[i] == raised)
            << "line " << i + 1 << ": " << plain[i] << " became " << safe[i];
        differing.push_back(i + 1);
    }
    EXPECT_EQ(stream.counts.approaches_raised, differing.size());
    EXPECT_EQ(stream.counts.raised_lines, differing);
    EXPECT_EQ(convert_through_driver(program), safe_out);
    fuzz::SplitSizes sizes{fuzz::seed_of(program)};
    EXPECT_EQ(fuzz::SplitFeed{}.convert(program, options, sizes), safe_out);
}

struct QueryRow {
    const char* name;
    std::string before;  // after the start; holds one approach at the surface and a level at -0.5
    const char* query;   // the rapid before a plunge to -1, whose approach is asked for at -0.45
    bool kept;
};

// Every row cuts once at Z-0.5 (an approach at Z0.25), then rapids to the query position and
// plunges to Z-1: a deeper pass, so the approach there is 0.05 above the level, Z-0.45.
const std::string cut_at_10 = pass("X10.Y10.", "-.5", "G01X30.Y10.");
const std::string level_elsewhere = pass("X50.Y50.", "-.5", "G01X60.Y50.");
const QueryRow query_rows[] = {
    {"the plunge of the pass before", cut_at_10, "X10.Y10.", true},
    {"the middle of an earlier cut", cut_at_10, "X20.Y10.", true},
    {"the end of an earlier cut", cut_at_10, "X30.Y10.", true},
    {"0.001 beside the cut", cut_at_10, "X20.Y10.001", true},
    {"0.001 beyond the end of the cut", cut_at_10, "X30.001Y10.", true},
    {"0.0011 beside the cut", cut_at_10, "X20.Y10.0011", false},
    {"0.002 beside the cut", cut_at_10, "X20.Y9.998", false},
    {"0.0008 beyond the end in X and in Y", cut_at_10, "X30.0008Y10.0008", false},
    {"uncut XY", cut_at_10, "X40.Y10.", false},
    // Z is linear along a cut: only where it is still 0.05 below the approach height it proves it.
    {"a rising cut where it is still low", pass("X10.Y10.", "-.5", "G01X30.Y10.Z.5"), "X10.5Y10.", true},
    {"a rising cut where it has risen", pass("X10.Y10.", "-.5", "G01X30.Y10.Z.5"), "X12.Y10.", false},
    // Arcs from (10,0) to (0,10): the quarter circle around the origin, its other three quarters,
    // or the quarter around (10,10).
    {"ccw I/J arc, on it", pass("X10.Y0.", "-.5", "G03X0.Y10.I-10.J0."), "X7.071068Y7.071068", true},
    {"ccw I/J arc, on the other side", pass("X10.Y0.", "-.5", "G03X0.Y10.I-10.J0."), "X-10.Y0.", false},
    {"cw I/J arc goes the long way", pass("X10.Y0.", "-.5", "G02X0.Y10.I-10.J0."), "X-10.Y0.", true},
    {"cw I/J arc, not on the short side", pass("X10.Y0.", "-.5", "G02X0.Y10.I-10.J0."), "X7.071068Y7.071068",
     false},
    {"ccw R arc", pass("X10.Y0.", "-.5", "G03X0.Y10.R10."), "X7.071068Y7.071068", true},
    {"cw R arc centres on the other side", pass("X10.Y0.", "-.5", "G02X0.Y10.R10."), "X2.928932Y2.928932", true},
    {"cw R arc is not the ccw one", pass("X10.Y0.", "-.5", "G02X0.Y10.R10."), "X7.071068Y7.071068", false},
    {"negative R takes the long way", pass("X10.Y0.", "-.5", "G02X0.Y10.R-10."), "X0.Y-10.", true},
    {"full circle by I/J", pass("X10.Y0.", "-.5", "G02X10.Y0.I-10.J0."), "X-10.Y0.", true},
    {"half circle by R, its end", pass("X10.Y0.", "-.5", "G02X0.Y10.R7.0711"), "X0.Y10.", true},
    {"impossible R: not even its end", pass("X10.Y0.", "-.5", "G02X0.Y10.R5."), "X0.Y10.", false},
    {"R arc ending where it starts", pass("X10.Y0.", "-.5", "G02X10.Y0.R5."), "X5.Y5.", false},
    {"arc in G18", pass("X10.Y0.", "-.5", "G18G02X0.Y10.I-10.J0.") + "G17\n", "X0.Y10.", false},
    // Incremental moves, and an approach asked for while G91 is still in force.
    {"G91 cut", pass("X10.Y10.", "-.5", "G91G01X20.") + "G90\n", "X25.Y10.", true},
    // What forgets the evidence, and what only makes the position unknown.
    {"tool change", cut_at_10 + "T2M06\n", "X20.Y10.", false},
    {"T word alone", cut_at_10 + "T2\n", "X20.Y10.", false},
    {"work offset", cut_at_10 + "G54\n", "X20.Y10.", false},
    {"tool length", cut_at_10 + "G43H2Z5.\n", "X20.Y10.", false},
    {"rotary axis", cut_at_10 + "A90.\n", "X20.Y10.", false},
    // After a tool change, a new unit or offset, or a tool length, a feed move that does not give
    // every axis again starts from a position the program no longer knows.
    {"feed on after a tool change", level_elsewhere + "G00X10.Y10.\nG01Z-.6F100\nT2M06\nG01X30.\nG00Z5.\n",
     "X20.Y10.", false},
    {"feed on after a unit change", level_elsewhere + "G00X10.Y10.\nG01Z-.6F100\nG20\nG01X30.\nG00Z5.\n", "X20.Y10.",
     false},
    {"feed on after an offset is set",
     level_elsewhere + "G00X10.Y10.\nG01Z-.6F100\nG10L20P1X0Y0\nG01X30.\nG00Z5.\n", "X20.Y10.", false},
    {"feed on after a tool length", level_elsewhere + "G00X10.Y10.\nG01Z-.6F100\nG43H2\nG01X30.\nG00Z5.\n",
     "X20.Y10.", false},
    {"feed on after a tool is only selected",
     level_elsewhere + "G00X10.Y10.\nG01Z-.6F100\nT2\nG01X30.\nG00Z5.\n", "X20.Y10.", true},
    {"G28 keeps what was cut", cut_at_10 + "G28\n", "X20.Y10.", true},
    {"after G28 only X is given", cut_at_10 + "G28\n", "X20.", false},
    // Cutter compensation: no query while it is on, no evidence from its moves, and where it ends
    // the evidence from before counts again.
    {"under G41", cut_at_10 + "G41D1\n", "X20.Y10.", false},
    {"after G40", cut_at_10 + "G41D1\nG40\n", "X20.Y10.", true},
    {"cut under G41", pass("X10.Y10.", "-.5", "G41G01X30.Y10.D1") + "G40\n", "X20.Y10.", false},
    // A drilling cycle drills at each position down to its Z; a Z alone changes the depth only.
    {"drilled hole", level_elsewhere + "G98G81X10.Y10.Z-1.R1.F100\nX20.\nG80\n", "X20.Y10.", true},
    {"position after G80", level_elsewhere + "G98G81X10.Y10.Z-1.R1.F100\nG80\nX30.\n", "X30.Y10.", false},
    {"shallower hole after a Z alone", level_elsewhere + "G98G81X10.Y10.Z-1.R1.F100\nZ-.3\nX20.\nG80\n",
     "X20.Y10.", false},
    {"Z alone drills nothing", level_elsewhere + "G98G81X10.Y10.Z-.3R1.F100\nZ-1.\nG80\n", "X10.Y10.", false},
    {"deleted depth in a cycle", level_elsewhere + "G98G81X10.Y10.Z-1.R1.F100\n/Z-.3\nX20.\nG80\n", "X20.Y10.",
     false},
    // Under G16 X is a radius and Y an angle: the hole is at (0,10), not at (10,90).
    {"hole in polar coordinates", level_elsewhere + "G16\nG98G81X10.Y90.Z-1.R1.F100\nG80G15\n", "X10.Y90.", false},
    {"cycle in G91", level_elsewhere + "G00X0.Y0.\nG91G81X10.Y10.Z-1.R1.F100\nG80G90\n", "X10.Y10.", false},
    // A line that may be skipped proves nothing; a variable is not a position.
    {"block delete", pass("X10.Y10.", "-.5", "/G01X30.Y10."), "X20.Y10.", false},
    {"block delete after a block number", pass("X10.Y10.", "-.5", "N5/G01X30.Y10."), "X20.Y10.", false},
    {"variable X", pass("X10.Y10.", "-.5", "G01X#1Y10."), "X5.Y10.", false},
};

TEST(ApproachProof, AnApproachIsKeptOnlyWhereTheToolHasCutThatDeep) {
    for (const QueryRow& row : query_rows) {
        SCOPED_TRACE(row.name);
        const std::string program = start + row.before + pass(row.query, "-1.", "G01X0.Y0.") + end;
        check_program(program, {0.25, -0.45}, {0.25, row.kept ? -0.45 : 0.25});
    }
}

struct ProgramRow {
    const char* name;
    std::string program;
    std::vector<double> plain, safe;
};

const ProgramRow program_rows[] = {
    {"pocket in three passes at one XY",
     start + cut_at_10 + pass("X10.Y10.", "-1.", "G01X30.Y10.") + pass("X10.Y10.", "-1.5", "G01X30.Y10.") + end,
     {0.25, -0.45, -0.95},
     {0.25, -0.45, -0.95}},
    {"a second feature at the level being cut",
     start + cut_at_10 + pass("X10.Y10.", "-1.", "G01X30.Y10.") + pass("X50.Y10.", "-1.", "G01X60.Y10.") + end,
     {0.25, -0.45, -0.45},
     {0.25, -0.45, 0.25}},
    // A three-axis rapid gains an approach moved to where the next line ramps from: the ramp is
    // read from the height written, Z0.25 once raised, not from Z-0.45 nor from the Z5 before.
    // At X15 it reached only Z-0.375; at X19, Z-0.875.
    {"a ramp from a raised approach",
     start + level_elsewhere + "G00X10.Y10.Z5.\nG01X20.Y10.Z-1.F100\nG00Z5.\n" + pass("X15.Y10.", "-1.", "G01X16.Y10.") +
         pass("X19.Y10.", "-1.", "G01X19.5Y10.") + end,
     {0.25, -0.45, -0.45, -0.45},
     {0.25, 0.25, 0.25, -0.45}},
    // A feed move taken for a three-axis rapid (its comment holds G00) leaves the tool at Z-1: an
    // approach to Z-0.45 would take it up, and is not written.
    {"a feed line that the rules take for a rapid",
     start + level_elsewhere + "G01X10.Y10.Z-1.F100(G00)\nG01X20.Y10.Z-1.\nG00Z5.\n" + end,
     {0.25},
     {0.25}},
    // Under G91 the rules write no height: the pass asked about runs in G91.
    {"approach in G91", start + level_elsewhere + pass("X10.Y10.", "-.5", "G91G01X20.") + pass("X-5.", "-1.", "G01X0.") + end,
     {0.25, 0.25},
     {0.25, 0.25}},
    // A subroutine written before the program: after its keyword lines the modes are not known, so
    // the rules write nothing, and its cut proves nothing for the program after it.
    {"subroutine body",
     start + "o100 sub\nG01X10.Y10.Z-1.F100\nG01X30.Y10.\no100 endsub\n" + level_elsewhere +
         pass("X20.Y10.", "-1.", "G01X0.Y0.") + end,
     {},
     {}},
    // Each renumbered N-word is rewritten in the output; the motion is read as written.
    {"renumbered blocks",
     "N10G90G17\nN20G00Z5.\nN0G00X10.Y10.\nN10G01Z-.5F100\nN20G01X30.Y10.F300\nN30G00Z5.\nN40G00X20.Y10.\n"
     "N50G01Z-1.F100\nN60G01X0.Y0.F300\nN70G00Z5.\nM05\nM30\n%\n",
     {0.25, -0.45},
     {0.25, -0.45}},
    // A blanked retract moves nothing: the plunge after it ramps on from the floor of the pass
    // before, at X11 already down to Z-0.975 (from Z5 it would be at Z-0.7 there).
    {"blanked retract before a ramping plunge",
     start + "G00X10.Y10.\nG01Z-.5F100\nG01X30.Y10.F300\nG00Z5.\nG01Z-1.X10.F100\nG00Z5.\n" +
         pass("X11.Y10.", "-1.5", "G01X12.Y10.") + end,
     {0.25, -0.95},
     {0.25, -0.95}},
    // Nothing is proven before the first motion code: the moves go where they say, but the mode
    // they run in is not known.
    {"no motion code before the first cut",
     "%\nG90G17\nZ5.\nX10.Y10.\nZ-.5\nX30.\nZ5.\n" + level_elsewhere + pass("X20.Y10.", "-1.", "G01X25.Y10.") + end,
     {0.25, -0.45},
     {0.25, 0.25}},
};

TEST(ApproachProof, WholePrograms) {
    for (const ProgramRow& row : program_rows) {
        SCOPED_TRACE(row.name);
        check_program(row.program, row.plain, row.safe);
    }
}

// A line renumbering rewrites is proven as it is written, with its new N-word: a run of "N" and
// digits with a further "N", a sign after the "N", or a point and "$" after the digits reads
// otherwise once the run is replaced. Each line stands after a plunge to Z-0.5 at X10 Y10; the
// restart at N0 before it has it renumbered. Written as a feed move to X0 it cuts through X5 at
// Z-0.5, and the deeper pass at X5 keeps its approach to Z-0.45; written as a command to the
// controller it cuts nothing there, and that approach is raised.
struct RenumberedRow {
    const char* name;
    const char* line;
    bool kept;
};

const RenumberedRow renumbered_rows[] = {
    // Read as read, "N1NG1" is a keyword: a jump, which forgets every cut before it.
    {"N1NG1 is N31G1, a cut", "N1NG1X0.", true},
    // Read as read, "N+0$" is a command to the controller; written "N50+0$G1X0." it is a cut.
    {"N+0$ is a restart and a cut behind it", "N+0$G1X0.", true},
    // Only its digits are replaced: "N31.$G1X0." stays a command. Without its N-word, ".$G1X0."
    // would be a cut.
    {"N1.$ stays a command to the controller", "N1.$G1X0.", false},
    // "N31.$G1X0.": a command. Read as read, or without its N-word, a cut.
    {"N1N.$ becomes a command to the controller", "N1N.$G1X0.", false},
};

TEST(ApproachProof, ARenumberedLineIsProvenAsWritten) {
    for (const RenumberedRow& row : renumbered_rows) {
        SCOPED_TRACE(row.name);
        const std::string program = "N10G90G17\nN20G00Z5.\nN0G00X10.Y10.\nN10G01Z-.5F100\n" + std::string(row.line) +
                                    "\nN20G00Z5.\nN30G00X5.Y10.\nN40G01Z-1.F100\nN50G01X0.Y0.F300\nN60G00Z5.\n" + end;
        check_program(program, {0.25, -0.45}, {0.25, row.kept ? -0.45 : 0.25});
    }
}

// The second read of a file is only where the approaches are asked about and where words are
// read ahead: the proof reads every line as the conversion reads it. Here the copy read second
// cuts through X50 at Z-1 on its third pass, the file converted does not, and its approach at X50
// is raised all the same.
TEST(ApproachProof, AFileChangedBetweenItsReadsIsProvenAsConverted) {
    const std::string program = start + cut_at_10 + pass("X10.Y10.", "-1.", "G01X30.Y10.") +
                                pass("X10.Y10.", "-1.", "G01X35.Y10.") + pass("X50.Y10.", "-1.", "G01X60.Y10.") + end;
    std::string changed = program;
    const std::size_t cut = changed.find("G01X35.Y10.");
    ASSERT_NE(cut, std::string::npos);
    changed.replace(cut, 11, "G01X50.Y10.");
    ASSERT_EQ(heights_of(split_lines(proof::convert_buffer(program, {.safe_approach = true}))),
              texts_of({0.25, -0.45, -0.45, 0.25}));
    ASSERT_EQ(heights_of(split_lines(proof::convert_buffer(changed, {.safe_approach = true}))),
              texts_of({0.25, -0.45, -0.45, -0.45}));

    for (const bool motion_approach : {false, true}) {
        SCOPED_TRACE(motion_approach ? "-m" : "-s");
        const convert::ConvertOptions options{.safe_approach = !motion_approach, .motion_approach = motion_approach};
        testing::RecordingPlatform system;
        system.files["p.nc"] = program;
        system.second_reads["p.nc"] = changed;
        driver::FileBuffers buffers;
        EXPECT_EQ(driver::convert_file("p.nc", system, buffers, options), platform::IoStatus::ok);
        EXPECT_EQ(system.files["p済.ncd"], proof::convert_buffer(program, options));
        EXPECT_NE(system.files["p済.ncd"], proof::convert_buffer(changed, options));
    }
}

}  // namespace
}  // namespace kestrune
