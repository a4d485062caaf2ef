// The move rules through the real conversion pass: which lines gain an approach move, which
// retracts are blanked, and the levels they leave behind.
#include <gtest/gtest.h>

#include <cstring>

#include "move_rules.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using testing::crlf;
using testing::trace_pass;

struct RuleRow {
    const char* line;
    const char* written;  // LF line ends; CR LF expected in the output
    float level;
    float prior_level;
};

// A pocket in two passes, a second feature at the same depth, a shallower one, a blanked retract,
// a level note and a three-axis rapid with no descent after it.
const std::vector<std::string> worked_file = {
    "N10G90\n",
    "N20G00Z5.000\n",
    "N30G00X10.000Y10.000\n",
    "N40G01Z-0.500F100\n",
    "N50G01X20.000Y10.000F300\n",
    "N60G00Z5.000\n",
    "N70G00X10.000Y10.000\n",
    "N80G01Z-1.000F100\n",
    "N90G01X20.000Y10.000F300\n",
    "N100G00Z5.000\n",
    "N110G00X30.000Y10.000\n",
    "N120G01Z-1.000F100\n",
    "N130G01X40.000Y10.000F300\n",
    "N140G00Z5.000\n",
    "N150G00X50.000Y10.000\n",
    "N160G01Z-0.500F100\n",
    "N170G01X60.000Y10.000\n",
    "N180G00Z5.000\n",
    "N190G01Z-0.800F100\n",
    "N200G01X70.000Y10.000\n",
    "N210G01X80.000Y10.000\n",
    "N220G01Z-1.200F100\n",
    "N230G01X90.000Y10.000\n",
    "N240G00X0.000Y0.000Z5.000\n",
    "N250M05\n",
    "N260M30\n",
    "%\n",
};

const RuleRow worked_rows[] = {
    // deeper than the start level 0.05: the surface approach
    {"N30G00X10.000Y10.000\n", "N30G00X10.000Y10.000\nG00 Z0.250000\n", -0.5f, 0.05f},
    // deeper pass: 0.05 above the level just cut
    {"N70G00X10.000Y10.000\n", "N70G00X10.000Y10.000\nG00 Z-0.450000\n", -1.0f, -0.5f},
    // same level again: 0.05 above the level cut before it
    {"N110G00X30.000Y10.000\n", "N110G00X30.000Y10.000\nG00 Z-0.450000\n", -1.0f, -0.5f},
    // shallower: a new feature starts from the surface
    {"N150G00X50.000Y10.000\n", "N150G00X50.000Y10.000\nG00 Z0.250000\n", -0.5f, 0.05f},
    // retract directly before a plunge: blanked
    {"N180G00Z5.000\n", "\n", -0.8f, 0.05f},
    // a feed move into a plunge and a cut: the level follows, nothing inserted
    {"N210G01X80.000Y10.000\n", "N210G01X80.000Y10.000\n", -1.2f, 0.05f},
    // three-axis rapid with no descent after it: written as it stands, the levels stay
    {"N240G00X0.000Y0.000Z5.000\n", "N240G00X0.000Y0.000Z5.000\n", -1.2f, 0.05f},
};

TEST(MoveRules, WorkedFileThroughThePass) {
    const auto steps = trace_pass(worked_file);
    ASSERT_EQ(steps.size(), worked_file.size() - 3);
    std::size_t acted = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line_read);
        const RuleRow* row = nullptr;
        for (const auto& r : worked_rows)
            if (step.line_read == r.line) row = &r;
        if (row == nullptr) {
            EXPECT_EQ(step.written, crlf(step.line_read)) << "no rule should act on this line";
            continue;
        }
        ++acted;
        EXPECT_EQ(step.written, crlf(row->written));
        EXPECT_EQ(step.state_after.level, row->level);
        EXPECT_EQ(step.state_after.prior_level, row->prior_level);
    }
    EXPECT_EQ(acted, std::size(worked_rows));
}

struct CaseRow {
    const char* name;
    convert::ConversionState before;
    const char* current;
    const char* next;
    const char* third;
    const char* written;
    float plunge_depth;
    float level;
    float prior_level;
};

convert::ConversionState levels(float level, float prior, float depth = 0.0f) {
    convert::ConversionState s = convert::start_state();
    s.level = level;
    s.prior_level = prior;
    s.plunge_depth = depth;
    return s;
}

const CaseRow cases[] = {
    {"drill: approach from the surface, level reset, depth not read", levels(-1.0f, -0.5f, -1.0f),
     "G00X10.000Y10.000\n", "G01Z-2.000F80\n", "G00Z5.000\n", "G00X10.000Y10.000\nG00 Z0.250000\n", -1.0f, 0.05f,
     -0.5f},
    {"drill wins over a cut when the third line holds both", levels(-1.0f, -0.5f), "G00X1Y1\n", "G01Z-2F80\n",
     "G00Z5G01X2\n", "G00X1Y1\nG00 Z0.250000\n", 0.0f, 0.05f, -0.5f},
    {"blanks between words: not a rapid XY, only a level note", convert::start_state(), "G00 X10.0 Y10.0\n",
     "G01Z-1.0F100\n", "G01X20.0\n", "G00 X10.0 Y10.0\n", -1.0f, -1.0f, 0.05f},
    {"level note keeps a deeper level", levels(-2.0f, 0.05f), "G01X1Y1\n", "G1Z-1.0\n", "G1X2\n", "G01X1Y1\n", -1.0f,
     -2.0f, 0.05f},
    {"G1Z- is a plunge, G2Y a cut", levels(-0.5f, 0.05f), "G00Y5\n", "G1Z-1.0\n", "G2Y6\n", "G00Y5\nG00 Z-0.450000\n",
     -1.0f, -1.0f, -0.5f},
    {"rapid XY, plunge, but no cut or retract after: nothing", convert::start_state(), "G00X1Y1\n", "G01Z-1.0\n",
     "M05\n", "G00X1Y1\n", 0.0f, 0.05f, 0.05f},
    {"three-axis rapid followed by G00: no rule", convert::start_state(), "G00X1Y1Z5\n", "G00X2\n", "G01X3\n",
     "G00X1Y1Z5\n", 0.0f, 0.05f, 0.05f},
    {"three-axis rapid before a rotary move: no descent, no rule", levels(-1.2f, 0.05f, -1.2f),
     "G00X1Y1Z5\n", "A-75.0C140.3\n", "G01Z-1.0F100\n", "G00X1Y1Z5\n", -1.2f, -1.2f, 0.05f},
    {"three-axis rapid before a Z feed upwards: no descent, no rule", levels(-1.2f, 0.05f, -1.2f),
     "G00X1Y1Z5\n", "G01Z0.4F100\n", "G01X3\n", "G00X1Y1Z5\n", -1.2f, -1.2f, 0.05f},
    {"spaced three-axis rapid into a spaced plunge keeps its approach", convert::start_state(),
     "G00 X10 Y10 Z5\n", "G01 Z-1 F100\n", "G01 X20\n", "G00 X10 Y10 Z5\nG00 Z0.250000\n", -1.0f, -1.0f,
     0.05f},
    {"a retract that moves X and Y into a plunge is a three-axis rapid, not blanked", levels(-0.5f, 0.05f),
     "G00Z5X1Y1\n", "G01Z-1.0F100\n", "G01X3\n", "G00Z5X1Y1\nG00 Z-0.450000\n", -1.0f, -1.0f, -0.5f},
    {"spaced three-axis rapid into a ramp reads the Z word", levels(-0.5f, 0.05f), "G00 X1 Y1 Z5\n",
     "G01X-5.0Y-3.0Z-1.0F100\n", "G01X3\n", "G00 X1 Y1 Z5\nG00 Z-0.450000\n", -1.0f, -1.0f, -0.5f},
    {"the depth is the Z word's, not the first negative number's", levels(0.05f, 0.05f), "G00Z5\n",
     "X-5.0G01Z-1.0F100\n", "G01X3\n", "\n", -1.0f, -1.0f, 0.05f},
    {"deeper pass below -0.05 keeps the sign of a tiny negative height", levels(-0.05f, 0.05f), "G00X1Y1\n",
     "G01Z-0.1F100\n", "G01X2\n", "G00X1Y1\nG00 Z-0.000000\n", -0.1f, -0.1f, -0.05f},
    {"deeper pass below -1.2", levels(-1.2f, 0.05f), "G00X1Y1\n", "G01Z-2.0F100\n", "G01X2\n",
     "G00X1Y1\nG00 Z-1.150000\n", -2.0f, -2.0f, -1.2f},
    {"a plunge without a number keeps the old depth", levels(-1.0f, -0.5f, -1.0f), "G00X1Y1\n", "G01Z-F100\n",
     "G01X2\n", "G00X1Y1\nG00 Z-0.450000\n", -1.0f, -1.0f, -0.5f},
    {"INF is not a depth", levels(-1.0f, -0.5f, -1.0f), "G00X1Y1\n", "G01Z-INF\n", "G01X2\n",
     "G00X1Y1\nG00 Z-0.450000\n", -1.0f, -1.0f, -0.5f},
    {"a depth too large for a float is not read", levels(-1.0f, -0.5f, -1.0f), "G00X1Y1\n", "G01Z-1e39\n", "G01X2\n",
     "G00X1Y1\nG00 Z-0.450000\n", -1.0f, -1.0f, -0.5f},
    {"exponent form is read", levels(0.05f, 0.05f), "G00X1Y1\n", "G01Z-1.5e0F100\n", "G01X2\n",
     "G00X1Y1\nG00 Z0.250000\n", -1.5f, -1.5f, 0.05f},
    {"patterns are case-sensitive", convert::start_state(), "g00x1y1\n", "g01z-1\n", "g01x2\n", "g00x1y1\n", 0.0f,
     0.05f, 0.05f},
};

// The tool high above the work in G90, where every rule may act: approaches go down, a rapid Z
// goes up.
const convert::ToolAround high_in_g90{{0.0, true}, {100.0, true}, true};

TEST(MoveRules, Cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        convert::ConversionState state = c.before;
        std::string current = c.current;
        convert::apply_move_rules_to_text(current, c.next, c.third, state, high_in_g90);
        EXPECT_EQ(current, c.written);
        EXPECT_EQ(state.plunge_depth, c.plunge_depth);
        EXPECT_EQ(state.level, c.level);
        EXPECT_EQ(state.prior_level, c.prior_level);
    }
}

struct RetractRow {
    const char* line;
    bool blanked;
};

// Retracts directly before a plunge (every line holds "G00Z"): only those that hold nothing but
// the retract are blanked.
const RetractRow retracts[] = {
    {"G00Z5.000", true},
    {"N180G00Z5.000", true},
    {"N180 G00Z 5.000 ", true},
    {"\tG00Z\t5.000\t", true},
    {"G00Z5.000(RETRACT)", true},
    {"(RETRACT)N180G00Z5.000", true},
    {"G00Z5.000 (RETRACT, NO CLOSE X10", true},
    {"G00Z5.000;RETRACT X10", true},
    {"G00Z5.(A;B)", true},  // a ";" inside a comment is comment text
    {"G00Z+5", true},
    {"G00Z-5", true},
    {"G00Z.5", true},
    {"G00Z5.", true},
    {"G00Z5.X10.", false},
    {"G00Z5.F300", false},
    {"G00Z5.000 M09", false},
    {"G00Z5.000(A)X10", false},  // a word after a closed comment still counts
    {"G90G00Z5.000", false},
    {"G00Z5.5.5", false},
    {"G00Z.", false},
    {"G00Z", false},
    {"G00Z+-5", false},
    {"G00Z5)", false},
    {"NG00Z5.000", false},  // "N" without a number
    {"n180G00Z5.000", false},
    {"G00Z5.f300", false},
};

TEST(MoveRules, RetractsAreBlankedOnlyWhenTheyHoldNothingElse) {
    for (const auto& r : retracts) {
        SCOPED_TRACE(r.line);
        // The level note would keep the deeper level -2; the retract rule sets it to the plunge's.
        convert::ConversionState state = levels(-2.0f, 0.05f);
        std::string current = std::string(r.line) + "\n";
        convert::apply_move_rules_to_text(current, "G01Z-1.000F100\n", "G01X2\n", state, high_in_g90);
        EXPECT_EQ(current, r.blanked ? "\n" : std::string(r.line) + "\n");
        EXPECT_EQ(state.plunge_depth, -1.0f);
        EXPECT_EQ(state.level, -1.0f);
        EXPECT_EQ(state.prior_level, 0.05f);
    }
}

TEST(MoveRules, RetractIsJudgedAsWrittenAfterRenumbering) {
    // "N0N" restarts the numbering; the whole run "N0N" gives way to "N20", so the line is written
    // as a bare retract and blanked, though as read its N-word is malformed.
    const auto steps = trace_pass({"N10G90G00Z1.000\n", "N0NG00Z5.000\n", "N1G01Z-1.000F100\n", "N2G00Z5.000F300\n",
                                   "N3G01Z-2.000\n", "N4G01X2\n", "M05\n", "M30\n", "%\n"});
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[1].written, "\r\n");
    EXPECT_EQ(steps[2].written, "N21G01Z-1.000F100\r\n");
    EXPECT_EQ(steps[3].written, "N22G00Z5.000F300\r\n");
    EXPECT_EQ(steps[3].state_after.level, -2.0f);
}

TEST(MoveRules, NulBytesAreSeenByThePatterns) {
    // A NUL byte inside a line does not hide the words after it.
    const std::string current("(\0)G00X1Y1\n", 11);
    const auto steps = trace_pass({current, "G01Z-1.0F100\n", "G01X2\n", "M05\n", "M30\n", "%\n"});
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].written, crlf(current + "G00 Z0.250000\n"));
}

}  // namespace
}  // namespace kestrune
