// Approach moves read from the motion: which plunges gain a rapid down to just above the floor
// already cut, and the feed distance and time those rapids save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert.hpp"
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

std::string expected_of(const MotionRow& row) {
    std::string out = header;
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
        out += crlf(row.lines[i] + "\n");
        for (const Inserted& move : row.moves)
            if (move.after == i) out += std::string("G00 Z") + move.height + "\r\n";
    }
    return out + crlf(ending);
}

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
        const std::string out = convert::convert_buffer(program_of(row.lines), options, stream);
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
    EXPECT_EQ(convert::convert_buffer(in, options),
              header + crlf("G0 X0. Y0. Z5.\nN30 G1 Z-1. F100\nG0 Z5.\nN40 G0 X0. Y0.\nN1NG1 Z-2.\nM30\n%\n"));
}

TEST(MotionApproach, RulesGiveWayButRenumberingStays) {
    // Without options the rules blank the retract before the plunge and add their own moves;
    // with -m neither happens, and the restart at N0 is still continued.
    const std::string in = "N10G00Z5.\nN20G00X10.Y10.\nN30G01Z-1.F100\nN40G01X20.\nN50G00Z5.\nN0G00X10.Y10.\n"
                           "N1G01Z-2.F100\nN2G01X20.\nM30\n%\n";
    convert::ConvertOptions options;
    options.motion_approach = true;
    EXPECT_EQ(convert::convert_buffer(in, options),
              header + crlf("N10G00Z5.\nN20G00X10.Y10.\nN30G01Z-1.F100\nN40G01X20.\nN50G00Z5.\nN60G00X10.Y10.\n"
                            "G00 Z-0.950000\nN61G01Z-2.F100\nN2G01X20.\nM30\n%\n"));
    // -s changes nothing beside -m.
    options.safe_approach = true;
    EXPECT_EQ(convert::convert_buffer(in, options), convert::convert_buffer(in, {false, true}));
}

}  // namespace
}  // namespace kestrune
