// Approach moves read from the motion: which plunges gain a rapid down to just above the floor
// already cut, or with -z to just above the top of the work, and the feed distance and time those
// rapids save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "convert_file.hpp"
#include "split_feed.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using testing::crlf;

const std::string header = "(Kestrune Ver 1.13)\r\n";
// Every program ends with these, which are written as read and never lead to a move.
const std::string ending = "M5\nM30\n%\n";

struct Inserted {
    std::size_t after;  // input line (from 0) the move follows
    const char* height;
};

struct MotionRow {
    const char* name;
    std::vector<std::string> lines;  // without line ends; the ending follows them
    std::vector<Inserted> moves;
    double feed_removed;
    double feed_seconds;
};

std::string program_of(const std::vector<std::string>& lines) {
    std::string in;
    for (const std::string& line : lines) in += line + "\n";
    return in + ending;
}

std::string expected_of(const std::vector<std::string>& lines, const std::vector<Inserted>& moves) {
    std::string out = header;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += crlf(lines[i] + "\n");
        for (const Inserted& move : moves)
            if (move.after == i) out += std::string("G00 Z") + move.height + "\r\n";
    }
    return out + crlf(ending);
}

std::string expected_of(const MotionRow& row) { return expected_of(row.lines, row.moves); }

// A pocket cut in three passes at growing depth, in the modal spaced style most posts write.
const std::vector<std::string> spaced_pocket = {
    "G90 G21 G17",          // 0
    "G0 Z5.",               // 1
    "G0 X10. Y10.",         // 2
    "G1 Z-1. F100",         // 3: first pass: nothing below it yet
    "X30.",                 // 4
    "Y20.",                 // 5
    "X10.",                 // 6
    "Y10.",                 // 7
    "G0 Z5.",               // 8
    "G0 X10. Y10.",         // 9
    "G1 Z-2. F100",         // 10: the first pass cut to -1 here
    "X30.",                 // 11
    "Y20.",                 // 12
    "X10.",                 // 13
    "Y10.",                 // 14
    "G0 Z5.",               // 15
    "X10. Y10.",            // 16: a modal rapid
    "G1 Z-3.",              // 17: the second pass cut to -2 here; F100 is still in force
    "X30.",                 // 18
};

const std::vector<std::string> compact_pocket = {
    "N10G90G21G17", "N20G00Z5.", "N30G00X10.Y10.", "N40G01Z-1.F100", "N50G01X30.",    "N60G01Y20.",
    "N70G01X10.",   "N80G01Y10.", "N90G00Z5.",     "N100G00X10.Y10.", "N110G01Z-2.F100", "N120G01X30.",
};

const MotionRow rows[] = {
    {"a spaced pocket: the second and third passes rapid down to 0.05 above the pass before",
     spaced_pocket,
     {{9, "-0.950000"}, {16, "-1.950000"}},
     5.95 + 6.95,
     (5.95 + 6.95) / 100 * 60},
    {"a compact pocket", compact_pocket, {{9, "-0.950000"}}, 5.95, 5.95 / 100 * 60},
    {"a plunge where an earlier cut line crossed, in the middle of the line",
     {"G0 Z5.", "G0 X0. Y10.", "G1 Z-1. F200", "G1 X40.", "G0 Z5.", "G0 X20. Y10.", "G1 Z-2.", "G1 X25."},
     {{5, "-0.950000"}},
     5.95,
     5.95 / 200 * 60},
    {"0.002 beside the earlier cut line: nothing is known there",
     {"G0 Z5.", "G0 X0. Y10.", "G1 Z-1. F200", "G1 X40.", "G0 Z5.", "G0 X20. Y10.002", "G1 Z-2.", "G1 X25."},
     {},
     0.0,
     0.0},
    {"the same place after a tool change: what the old tool cut is forgotten",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G0 Z5.", "T2 M6", "G0 X10. Y10.", "G1 Z-2. F100",
      "G1 X20."},
     {},
     0.0,
     0.0},
    {"the line before the plunge leaves G1 in force: a rapid there would change what it moves",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G1 Z5.", "G1 X10.", "G1 Z-2.", "G1 X20."},
     {},
     0.0,
     0.0},
    {"a plunge under a modal G0 is itself a rapid",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G0 Z5.", "X10.", "Z-2.", "G1 X20."},
     {},
     0.0,
     0.0},
    {"incremental moves: the inserted line would be read as a move by its value",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G0 Z5.", "G91", "G0 X-10.", "G1 Z-7. F100",
      "G1 X10."},
     {},
     0.0,
     0.0},
    {"a drilled hole proves a later plunge at its place",
     {"G0 Z10.", "G81 X10. Y10. Z-3. R1. F100", "G80", "G0 Z10.", "G0 X10. Y10.", "G1 Z-2. F100", "G1 X20."},
     {{4, "-1.950000"}},
     11.95,
     11.95 / 100 * 60},
    {"a saving of exactly 0.25 is worth a line",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G0 Z-0.7", "G0 X10.", "G1 Z-1.5", "G1 X20."},
     {{5, "-0.950000"}},
     0.25,
     0.25 / 100 * 60},
    {"a saving just under 0.25 is not",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G0 Z-0.701", "G0 X10.", "G1 Z-1.5", "G1 X20."},
     {},
     0.0,
     0.0},
    {"a feed given in inverse time is no rate, even back in G94",
     {"G0 Z5.", "G0 X10. Y10.", "G93 G1 Z-1. F30", "G94", "G1 X20.", "G0 Z5.", "G0 X10.", "G1 Z-2.", "G1 X20."},
     {{6, "-0.950000"}},
     5.95,
     0.0},
    {"no feed given at all: the distance counts, the time does not",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1.", "G1 X20.", "G0 Z5.", "G0 X10.", "G1 Z-2.", "G1 X20."},
     {{5, "-0.950000"}},
     5.95,
     0.0},
    {"the plunge's own feed rate counts",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G0 Z5.", "G0 X10.", "G1 Z-2. F300", "G1 X20."},
     {{5, "-0.950000"}},
     5.95,
     5.95 / 300 * 60},
    {"a controller command behind a block number that renumbering rewrites: it is read as written, with its"
     " N-word, so the cut the rest of its text would seem to make proves nothing",
     {"G0 X0. Y0. Z5.", "N3 G1 Z-1. F100", "N1.$G1 X0.", "G0 Z5.", "G1 Z-2.", "G1 X10."},
     {},
     0.0,
     0.0},
    {"a cut from Z1e17 ends at Z0.1, not at the 0 that 1e17 + (0.1 - 1e17) rounds to, which would let the"
     " rapid into the stock left",
     {"G0 X0. Y0. Z100000000000000000.", "G1 Z0.1 F100", "G0 Z5.", "G1 Z-1.", "G1 X10."},
     {{2, "0.150000"}},
     4.85,
     4.85 / 100 * 60},
    {"a plunge that stops above the floor rapids to 0.05 above its own end",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-3. F100", "G1 X20.", "G0 Z5.", "G0 X10.", "G1 Z-1.", "G1 X20."},
     {{5, "-0.950000"}},
     5.95,
     5.95 / 100 * 60},
};

TEST(MotionApproach, ProgramTable) {
    convert::ConvertOptions options;
    options.motion_approach = true;
    for (const MotionRow& row : rows) {
        SCOPED_TRACE(row.name);
        convert::ConvertStream stream;
        const std::string out = proof::convert_buffer(program_of(row.lines), options, stream);
        EXPECT_EQ(out, expected_of(row));
        EXPECT_EQ(stream.counts.approach_moves, row.moves.size());
        EXPECT_NEAR(stream.counts.feed_removed, row.feed_removed, 1e-9);
        EXPECT_NEAR(stream.counts.feed_seconds, row.feed_seconds, 1e-9);
    }
}

TEST(MotionApproach, APlungeAmongTheLastThreeLinesIsReadAsWritten) {
    // The last three lines are not renumbered: "N1NG1" stays a jump there, though renumbered it
    // would be "N41G1", a plunge over the cut at X0 Y0.
    const std::string in = "G0 X0. Y0. Z5.\nN30 G1 Z-1. F100\nG0 Z5.\nN0 G0 X0. Y0.\nN1NG1 Z-2.\nM30\n%\n";
    convert::ConvertOptions options;
    options.motion_approach = true;
    EXPECT_EQ(proof::convert_buffer(in, options),
              header + crlf("G0 X0. Y0. Z5.\nN30 G1 Z-1. F100\nG0 Z5.\nN40 G0 X0. Y0.\nN1NG1 Z-2.\nM30\n%\n"));
}

// A plunge on a line renumbering rewrites is a plunge only where it is one as written, with its
// new N-word: the restart at N0 has "N1N" replaced by "N41". The lines read as read would plunge
// to Z-2 over the cut at X10 Y10, and so gain an approach to Z-0.95; written they are a command
// to the controller or a deleted block, and are fed as they stand. A line that reads as a jump
// as read, but is written as a feed move, is a cut like any other.
struct RenumberedPlungeRow {
    const char* name;
    std::string in, out;
};

const RenumberedPlungeRow renumbered_plunge_rows[] = {
    {"\"N41$\" is a command to the controller",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nG1 X20.\nG0 Z5.\nN0 G0 X10. Y10.\nN1N$G01Z-2.\nG1 X20.\n",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nG1 X20.\nG0 Z5.\nN40 G0 X10. Y10.\nN41$G01Z-2.\nG1 X20.\n"},
    {"\"N41/\" is a deleted block",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nG1 X20.\nG0 Z5.\nN0 G0 X10. Y10.\nN1N/G01Z-2.\nG1 X20.\n",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nG1 X20.\nG0 Z5.\nN40 G0 X10. Y10.\nN41/G01Z-2.\nG1 X20.\n"},
    {"\"N41G1\" is a cut, not a jump that would forget what was cut at X15",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nN0 G1 X20.\nN1NG1 X10.\nG0 Z5.\nG0 X15. Y10.\nG1 Z-2.\nG1 X20.\n",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nN40 G1 X20.\nN41G1 X10.\nG0 Z5.\nG0 X15. Y10.\nG00 Z-0.950000\nG1 Z-2.\n"
     "G1 X20.\n"},
    // After a command to the controller the tool's height is not known, and the rapid after it
    // names none: the plunge may start anywhere. Read as read, or without its new N-word, the line
    // would be a feed move at Z5, the plunge one from Z5.
    {"\"N41.$\" is a command to the controller: where the plunge after it starts is not known",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nN0 G0 Z5.\nN1N.$G1X10.\nG0 X10. Y10.\nG1 Z-2.\nG1 X20.\n",
     "G0 X10. Y10. Z5.\nN30 G1 Z-1. F100\nN40 G0 Z5.\nN41.$G1X10.\nG0 X10. Y10.\nG1 Z-2.\nG1 X20.\n"},
};

TEST(MotionApproach, APlungeOnARenumberedLineIsReadAsWritten) {
    convert::ConvertOptions options;
    options.motion_approach = true;
    for (const RenumberedPlungeRow& row : renumbered_plunge_rows) {
        SCOPED_TRACE(row.name);
        const std::string in = row.in + ending;
        const std::string expected = header + crlf(row.out + ending);
        EXPECT_EQ(proof::convert_buffer(in, options), expected);
        // The same through the driver, with the proof on its own thread, read in small blocks.
        testing::RecordingPlatform system;
        system.files["p.nc"] = in;
        driver::FileBuffers buffers;
        EXPECT_EQ(driver::convert_file("p.nc", system, buffers, options), platform::IoStatus::ok);
        EXPECT_EQ(system.files["p済.ncd"], expected);
        // The same proven as it is written, as the driver proves without a thread for the proof,
        // fed in pieces with the plan read ahead in others.
        fuzz::SplitSizes sizes{fuzz::seed_of(in)};
        EXPECT_EQ(fuzz::SplitFeed{}.convert(in, options, sizes), expected);
    }
}

TEST(MotionApproach, RulesGiveWayButRenumberingStays) {
    // Without options the rules blank the retract before the plunge and add their own moves;
    // with -m neither happens, and the restart at N0 is still continued.
    const std::string in = "N10G00Z5.\nN20G00X10.Y10.\nN30G01Z-1.F100\nN40G01X20.\nN50G00Z5.\nN0G00X10.Y10.\n"
                           "N1G01Z-2.F100\nN2G01X20.\nM30\n%\n";
    convert::ConvertOptions options;
    options.motion_approach = true;
    EXPECT_EQ(proof::convert_buffer(in, options),
              header + crlf("N10G00Z5.\nN20G00X10.Y10.\nN30G01Z-1.F100\nN40G01X20.\nN50G00Z5.\nN60G00X10.Y10.\n"
                            "G00 Z-0.950000\nN61G01Z-2.F100\nN2G01X20.\nM30\n%\n"));
    // -s changes nothing beside -m.
    options.safe_approach = true;
    EXPECT_EQ(proof::convert_buffer(in, options), proof::convert_buffer(in, {false, true}));
}

// With -z the top of the work is at Z0: every plunge -m could shorten gets a rapid to 0.25 above
// it, or to 0.05 above the plunge's end where that is higher, unless the floor cut there allows
// lower, and as for -m only where that saves at least 0.25 of feed.
struct WorkTopRow {
    const char* name;
    std::vector<std::string> lines;  // without line ends; the ending follows them
    std::vector<Inserted> moves;
    std::uint64_t on_work_top;  // of the moves, those only the top of the work allows
    double feed_removed;
    double feed_seconds;
};

// A hand-written Fanuc-style program as taught in Japanese schools: the tool comes down from Z100
// to a feed height, then plunges at feed.
const std::vector<std::string> hand_written = {
    "O1000",         // 0
    "G90G54",        // 1
    "G00X0Y0",       // 2
    "G43Z100.0H01",  // 3
    "S1000M03",      // 4
    "G00Z10.0",      // 5: the descent to the feed height
    "G01Z-5.0F100",  // 6: nothing cut below it
    "G01X20.0",      // 7
    "G00Z100.0",     // 8
};

const WorkTopRow work_top_rows[] = {
    {"a first pass: nothing cut below it, so it rapids to 0.25 above the top",
     {"G90", "G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "X30."},
     {{2, "0.250000"}},
     1,
     4.75,
     4.75 / 100 * 60},
    {"the hand-written style: after the descent to Z10 the plunge feeds 5.25, not 15",
     hand_written,
     {{5, "0.250000"}},
     1,
     9.75,
     9.75 / 100 * 60},
    {"a plunge that ends above the top rapids to 0.05 above its own end",
     {"G0 Z10.", "G0 X10. Y10.", "G1 Z2. F100", "G1 X20."},
     {{1, "2.050000"}},
     1,
     7.95,
     7.95 / 100 * 60},
    {"a plunge that ends just above the top still rapids to 0.25",
     {"G0 Z10.", "G0 X10. Y10.", "G1 Z0.1 F100", "G1 X20."},
     {{1, "0.250000"}},
     1,
     9.75,
     9.75 / 100 * 60},
    {"a floor proven below the top: the second pass rapids to 0.05 above it, as with -m",
     {"G0 Z5.", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20.", "G0 Z5.", "G0 X10.", "G1 Z-2.", "G1 X20."},
     {{1, "0.250000"}, {5, "-0.950000"}},
     1,
     4.75 + 5.95,
     (4.75 + 5.95) / 100 * 60},
    {"a floor proven above the top: the top at Z0 is lower, so the rapid goes to 0.25",
     {"G0 Z10.", "G0 X10. Y10.", "G1 Z2. F100", "G1 X20.", "G0 Z10.", "G0 X10.", "G1 Z-1.", "G1 X20."},
     {{1, "2.050000"}, {5, "0.250000"}},
     2,
     7.95 + 9.75,
     (7.95 + 9.75) / 100 * 60},
    {"a floor proven just under the surface height: 0.05 above it is lower than 0.25",
     {"G0 Z10.", "G0 X10. Y10.", "G1 Z0.1 F100", "G1 X20.", "G0 Z10.", "G0 X10.", "G1 Z-1.", "G1 X20."},
     {{1, "0.250000"}, {5, "0.150000"}},
     1,
     9.75 + 9.85,
     (9.75 + 9.85) / 100 * 60},
    {"a floor 0.05 under the surface height gives the same height: proven, not assumed",
     {"G0 Z10.", "G0 X10. Y10.", "G1 Z0.2 F100", "G1 X20.", "G0 Z10.", "G0 X10.", "G1 Z-1.", "G1 X20."},
     {{1, "0.250000"}, {5, "0.250000"}},
     1,
     9.75 + 9.75,
     (9.75 + 9.75) / 100 * 60},
    {"a saving of exactly 0.25 is worth a line",
     {"G0 Z0.5", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20."},
     {{1, "0.250000"}},
     1,
     0.25,
     0.25 / 100 * 60},
    {"a saving under 0.25 is not",
     {"G0 Z0.4", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20."},
     {},
     0,
     0.0,
     0.0},
    {"a plunge from below the surface height over nothing cut is fed as written",
     {"G0 Z0.2", "G0 X10. Y10.", "G1 Z-1. F100", "G1 X20."},
     {},
     0,
     0.0,
     0.0},
    {"every plunge of every span, each after a tool change and with nothing cut anywhere",
     {"T1 M6", "G0 X10. Y10. Z5.", "G1 Z-1. F100", "G1 X20.", "G0 Z5.", "T2 M6", "G0 X30. Y10. Z5.", "G1 Z-2. F100",
      "G1 X40.", "G0 Z5."},
     {{1, "0.250000"}, {6, "0.250000"}},
     2,
     4.75 + 4.75,
     (4.75 + 4.75) / 100 * 60},
    {"a long span with no plunge before the first one",
     {"T1 M6", "G0 X0. Y0. Z5.", "G1 X1. F100", "G1 X2.", "G1 X3.", "G0 Z5.", "T2 M6", "G0 X30. Y10. Z5.",
      "G1 Z-2. F100", "G1 X40.", "G0 Z5."},
     {{7, "0.250000"}},
     1,
     4.75,
     4.75 / 100 * 60},
    {"the other conditions of -m still hold: Z not known after the tool length changes",
     {"G0 X10. Y10. Z20.", "G43 H1", "G1 Z-1. F100", "G1 X20."},
     {},
     0,
     0.0,
     0.0},
    {"the other conditions of -m still hold: Z not known at the start of the file",
     {"G0 X10. Y10.", "G1 Z-1. F100", "G1 X20."},
     {},
     0,
     0.0,
     0.0},
    {"the other conditions of -m still hold: incremental moves",
     {"G0 X10. Y10. Z5.", "G91", "G0 X10.", "G1 Z-7. F100", "G1 X10."},
     {},
     0,
     0.0,
     0.0},
    {"the other conditions of -m still hold: a plunge under a modal G0 is itself a rapid",
     {"G0 X10. Y10. Z5.", "Z-2.", "G1 X20. F100"},
     {},
     0,
     0.0,
     0.0},
    {"the other conditions of -m still hold: a plunge that also moves in X",
     {"G0 X10. Y10. Z5.", "G1 X12. Z-2. F100", "G1 X20."},
     {},
     0,
     0.0,
     0.0},
};

convert::ConvertOptions work_top_options() {
    convert::ConvertOptions options;
    options.motion_approach = true;
    options.work_top = true;
    return options;
}

TEST(WorkTopApproach, ProgramTable) {
    for (const WorkTopRow& row : work_top_rows) {
        SCOPED_TRACE(row.name);
        convert::ConvertStream stream;
        const std::string out = proof::convert_buffer(program_of(row.lines), work_top_options(), stream);
        EXPECT_EQ(out, expected_of(row.lines, row.moves));
        EXPECT_EQ(stream.counts.approach_moves, row.moves.size());
        EXPECT_EQ(stream.counts.approaches_on_work_top, row.on_work_top);
        EXPECT_NEAR(stream.counts.feed_removed, row.feed_removed, 1e-9);
        EXPECT_NEAR(stream.counts.feed_seconds, row.feed_seconds, 1e-9);
    }
}

// Fed in pieces of a few bytes, with the plan read ahead in others as the driver reads it, each
// program gives the same bytes and counts, and so does each with -m alone.
TEST(WorkTopApproach, FedInPiecesWritesTheSameBytes) {
    fuzz::SplitFeed split;
    for (const bool work_top : {true, false}) {
        convert::ConvertOptions options = work_top_options();
        options.work_top = work_top;
        for (const WorkTopRow& row : work_top_rows) {
            SCOPED_TRACE(std::string(row.name) + (work_top ? " -m -z" : " -m"));
            const std::string in = program_of(row.lines);
            convert::ConvertStream stream;
            const std::string whole = proof::convert_buffer(in, options, stream);
            for (std::uint64_t seed : {1u, 2u, 3u}) {
                fuzz::SplitSizes sizes{seed};
                EXPECT_EQ(split.convert(in, options, sizes), whole);
                EXPECT_EQ(split.pieces.counts.approach_moves, stream.counts.approach_moves);
                EXPECT_EQ(split.pieces.counts.approaches_on_work_top, stream.counts.approaches_on_work_top);
            }
        }
    }
}

// -z without -m changes nothing: not the plain run, not -s.
TEST(WorkTopApproach, WithoutMotionApproachNothingChanges) {
    for (const WorkTopRow& row : work_top_rows) {
        SCOPED_TRACE(row.name);
        const std::string in = program_of(row.lines);
        EXPECT_EQ(proof::convert_buffer(in, {.work_top = true}), proof::convert_buffer(in));
        EXPECT_EQ(proof::convert_buffer(in, {.safe_approach = true, .work_top = true}),
                  proof::convert_buffer(in, {.safe_approach = true}));
    }
    const std::string in = program_of(hand_written);
    convert::ConvertStream stream;
    proof::convert_buffer(in, {.safe_approach = true, .work_top = true}, stream);
    EXPECT_EQ(stream.counts.approaches_on_work_top, 0u);
}

// A move of -m alone is one of -m -z at the same height or lower; below the surface height, as
// every move of the -m table is, at the same height, after the same line.
TEST(WorkTopApproach, EveryMoveOfMotionAloneBelowTheSurfaceStaysAsItIs) {
    convert::ConvertOptions motion;
    motion.motion_approach = true;
    for (const MotionRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string in = program_of(row.lines);
        const std::string top = proof::convert_buffer(in, work_top_options());
        for (const Inserted& move : row.moves)
            EXPECT_NE(top.find(crlf(row.lines[move.after] + "\nG00 Z" + move.height + "\n")), std::string::npos)
                << "after line " << move.after;
    }
}

}  // namespace
}  // namespace kestrune
