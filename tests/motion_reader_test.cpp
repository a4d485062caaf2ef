// The program read as motion: the words of a line, the modes and positions a line leaves, the
// feed moves it hands on as evidence, and the lowest height a move reaches near a point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <numbers>
#include <random>
#include <sstream>

#include "evidence.hpp"
#include "gcode_words.hpp"
#include "motion_reader.hpp"
#include "same_words.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using namespace motion;

constexpr double pi = std::numbers::pi;

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", std::fabs(v) < 1e-12 ? 0.0 : v);  // no "-0", no rounding noise
    return buf;
}

// The words of a line in one text: flags, the motion code in tenths, the codes, then every letter
// given with its value ("?" when it is not a plain number).
std::string describe(const LineWords& w) {
    static const char* const code_names[] = {
        "rapid", "line", "arc_cw", "arc_ccw", "cycle_cancel", "cycle", "other_motion", "absolute", "incremental",
        "centres_absolute", "centres_relative", "plane_xy", "plane_other", "return_initial", "return_r",
        "axes_as_data", "axes_unknown", "leaves_unknown", "forgets", "comp_start", "comp_end", "rotation_start",
        "rotation_end", "scaling_start", "scaling_end", "mirror_start", "mirror_end", "inverse_time", "per_minute",
        "per_revolution", "z_unknown", "polar_start", "polar_end", "call", "return", "program_end", "jump_code"};
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    if (w.percent) add("percent");
    if (w.program_number) add("program");
    if (w.empty) return out.empty() ? "empty" : out + " empty";
    if (w.controller) add("controller");
    if (w.block_delete) add("/");
    if (w.jump) add("jump");
    if (w.bad_code) add("bad_code");
    if (w.motion_code >= 0) add("motion:" + std::to_string(w.motion_code));
    for (std::size_t bit = 0; bit < std::size(code_names); ++bit)
        if (w.codes & (1ull << bit)) add(code_names[bit]);
    for (char c = 'A'; c <= 'Z'; ++c) {
        const LetterWord& word = w[c];
        if (word.given) add(std::string(1, c) + "=" + (word.plain ? number(word.value) : "?"));
    }
    return out.empty() ? "-" : out;
}

struct WordsRow {
    const char* line;
    const char* words;
};

const WordsRow words_rows[] = {
    {"G01X10.Y-2.5Z-.5F100", "motion:10 line F=100 X=10 Y=-2.5 Z=-0.5"},
    {"g1 x 10 y+2 z - 1", "motion:10 line X=10 Y=2 Z=?"},  // blanks go before the sign, not after it
    {"N10 (G00 X5) G01 X1 ; Y7", "motion:10 line X=1"},
    {"G00X1(unclosed Y5", "motion:0 rapid X=1"},
    {"N20", "empty"},
    {"%", "percent empty"},
    {" % (tape end)", "percent empty"},
    {"%G1X1", "motion:10 line X=1"},
    {"O1001", "program empty"},
    {"O1001(SUB)G0X1", "program motion:0 rapid X=1"},
    {"M30", "forgets program_end"},
    {"M2", "forgets program_end"},
    {"M97P20", "jump jump_code P=20"},
    {"M99P20", "jump leaves_unknown forgets return P=20"},
    {"(a comment)", "empty"},
    {"  ", "empty"},
    {"#1=5.", "empty"},
    {"X1X2Y3", "X=1 Y=3"},  // of a letter given twice, the first counts
    {"G0G1", "motion:10 rapid line"},
    {"X.5Y5.Z-0", "X=0.5 Y=5 Z=0"},
    {"X#1 Y[1+2] Z1.2.3 I5# J-", "I=? J=? X=? Y=? Z=?"},
    // Numbers of seven and eight bytes, longer ones, one that ends the line; a point at either end.
    {"X123456.Y-.123456Z12.3456I1234567J-1.5", "I=1.235e+06 J=-1.5 X=1.235e+05 Y=-0.1235 Z=12.35"},
    {"X1234567.Y-.1234567Z12.34567F7", "F=7 X=1.235e+06 Y=-0.1235 Z=12.35"},
    {"X12345678Y1234.5678Z.12345678I-9.", "I=-9 X=1.235e+07 Y=1235 Z=0.1235"},
    {"X0.0012I5.5.J1234567#K.5[", "I=? J=? K=? X=0.0012"},
    {"X243.306", "X=243.3"},
    {"X.", "X=?"},
    // Codes of one or two digits and what may follow them.
    {"G01", "motion:10 line"},
    {"G1.X1", "motion:10 line X=1"},
    {"G02X1.", "motion:20 arc_cw X=1"},
    {"G3 X1", "motion:30 arc_ccw X=1"},
    {"G17.0M05", "plane_xy"},
    {"G010", "axes_as_data axes_unknown forgets"},  // G10, three digits
    {"G1#", "bad_code absolute incremental centres_absolute centres_relative plane_xy plane_other return_initial "
            "return_r comp_start rotation_start scaling_start mirror_start inverse_time per_minute per_revolution "
            "polar_start"},
    {"G1.05", "-"},  // no such code
    // A G code by variable could be any: every mode it could set is in doubt.
    {"G#1X1",
     "bad_code absolute incremental centres_absolute centres_relative plane_xy plane_other return_initial return_r "
     "comp_start rotation_start scaling_start mirror_start inverse_time per_minute per_revolution polar_start X=1"},
    {"M[6]", "bad_code"},
    // Words that change where the program goes, or a controller command.
    {"GOTO10", "jump"},
    {"o100 sub", "jump"},
    {"IF[#1GT0]GOTO5", "jump"},
    {"#1=SIN[30]", "jump"},
    {"$H", "controller"},
    {"/G01X5.", "/ motion:10 line X=5"},
    {" /G00Z5.", "/ motion:0 rapid Z=5"},
    {"N10/G01X5.", "/ motion:10 line X=5"},  // a block number before the slash
    {"N10 n20 /X1", "/ X=1"},
    {"G1/X1", "motion:10 line X=1"},
    {"N10$H", "controller"},
    {"N123456789012G1X1", "motion:10 line X=1"},  // a block number longer than eight digits
    {"N1234567.5G0X1", "motion:0 rapid X=1"},
    // Codes by what they do to the reading.
    {"G90G91.1G17G98", "absolute centres_relative plane_xy return_initial"},
    {"G91G90.1G19G99", "incremental centres_absolute plane_other return_r"},
    {"G93G94G95", "inverse_time per_minute per_revolution"},
    {"G98G81X1.Y2.Z-3.R1.F100", "motion:810 cycle return_initial F=100 R=1 X=1 Y=2 Z=-3"},
    {"G73G74G76G82G83G84G85G86G87G88G89", "motion:890 cycle"},
    {"G80", "motion:800 cycle_cancel"},
    {"G38.2Z-5.", "motion:382 other_motion Z=-5"},
    {"G5.1G33G12.1G13.1", "motion:131 other_motion"},
    {"G4P1.", "axes_as_data P=1"},
    {"G41D1", "comp_start D=1"},
    {"G42G40", "comp_start comp_end"},
    {"G68X0Y0R45.", "axes_as_data rotation_start R=45 X=0 Y=0"},
    {"G69G50G50.1", "rotation_end scaling_end mirror_end"},
    {"G68.2X0Y0Z0I0J45K0", "axes_as_data rotation_start I=0 J=45 K=0 X=0 Y=0 Z=0"},
    {"G16", "polar_start"},
    {"G15", "polar_end"},
    {"G51P2.G51.1X0", "axes_as_data scaling_start mirror_start P=2 X=0"},
    {"G28G91Z0", "incremental leaves_unknown Z=0"},
    {"G27G29G30G53G65G66", "leaves_unknown call"},
    {"M98P100", "leaves_unknown call P=100"},
    {"M198", "leaves_unknown call"},
    {"M99", "leaves_unknown forgets return"},
    {"T2M06", "axes_unknown forgets T=2"},
    {"T2", "forgets T=2"},
    {"A90.B0C1U2V3W4", "forgets A=90 B=0 C=1 U=2 V=3 W=4"},
    {"G54", "axes_unknown forgets"},
    {"G54.1P2", "axes_unknown forgets P=2"},
    {"G59.3", "axes_unknown forgets"},
    {"G92X0Y0", "axes_as_data axes_unknown forgets X=0 Y=0"},
    {"G92.1", "axes_as_data axes_unknown forgets"},
    {"G52X10.", "axes_as_data axes_unknown forgets X=10"},
    {"G10L20P1X0", "axes_as_data axes_unknown forgets L=20 P=1 X=0"},
    {"G20", "axes_unknown forgets"},
    {"G21", "axes_unknown forgets"},
    {"G43H1Z5.", "forgets z_unknown H=1 Z=5"},
    {"G44G49", "forgets z_unknown"},
    {"H2", "forgets z_unknown H=2"},
};

TEST(GcodeWords, WordsOfALine) {
    for (const WordsRow& row : words_rows) EXPECT_EQ(describe(read_words(row.line)), row.words) << row.line;
}

// A line of a few hundred bytes or more is read where it lies, a shorter one from a copy of it:
// both ways give the same words.
TEST(GcodeWords, ALongLineReadsLikeItsShortForm) {
    const std::string comment = "(" + std::string(300, 'x') + ")";
    for (const WordsRow& row : words_rows)
        EXPECT_EQ(describe(read_words(std::string(row.line) + comment)), row.words) << row.line;
}

// The number after a letter, read alone as the rules read a line's Z, is the one its line gives: a
// short number is read from a copy of its first bytes, and one that runs to the copy's end or past
// it, or has blanks or a bad byte after it, reads the same.
TEST(GcodeWords, AWordNumberReadsAsInItsLine) {
    std::vector<std::string> numbers = {"5.000", "-0.500", "+1", ".5", "-.", "-", "", "1.2.3", "5#", "5[", "  7.25",
                                        "\t-3", "123456789012345.5", "1234567890123456789012", "-0.0", "9."};
    // Lengths about the bytes copied, sixteen: the digits end before, at and after them.
    for (std::size_t zeros = 8; zeros <= 20; ++zeros) {
        numbers.push_back("-" + std::string(zeros, '0') + "1.5");
        numbers.push_back(std::string(zeros, '0') + "25");
        numbers.push_back(std::string(zeros, ' ') + "-2.5");
    }
    for (const std::string& number : numbers) {
        for (const char* after : {"", "F100", " X1", ";c", "(x)", "0", ".", "#1", "E5"}) {
            const std::string text = number + after;
            const LetterWord word = read_word_number(text);
            const LineWords line = read_words("Z" + text);
            constexpr std::uint32_t z = 1u << ('Z' - 'A');
            ASSERT_EQ(word.plain, (line.plain & z) != 0) << text;
            if (word.plain) {
                ASSERT_EQ(word.value, line.values['Z' - 'A']) << text;
                ASSERT_EQ(std::signbit(word.value), std::signbit(line.values['Z' - 'A'])) << text;
            }
        }
    }
}

using testing::same_words;

// A number read where its line lies (a long line, a word's number alone) may end at any of the
// eight bytes read at once, or before them, with the line: it reads as from the copy of a short
// line, whose end is followed by zero bytes. Every length up to nine bytes, a point at each place,
// and after it the line's end or a byte that is no digit, high bytes among them.
TEST(GcodeWords, ANumberEndingWithItsLineReadsAsInACopy) {
    std::vector<std::string> numbers;
    for (std::size_t length = 0; length <= 9; ++length) {
        std::string digits;
        for (std::size_t k = 0; k < length; ++k) digits += static_cast<char>('9' - k % 10);
        for (const char* sign : {"", "-", "+"}) {
            numbers.push_back(sign + digits);
            for (std::size_t at = 0; at <= length; ++at)
                numbers.push_back(sign + digits.substr(0, at) + "." + digits.substr(at));
        }
    }
    const std::string comment = "(" + std::string(300, 'x') + ")";
    const std::string afters[] = {"", "\x80", "\x8a" "5", "\xff" "1", std::string(1, '\0') + "7", ".9", "#", "[1]", " Y2", "F1"};
    for (const std::string& number : numbers)
        for (const std::string& after : afters) {
            const std::string text = number + after;
            const LineWords copied = read_words("X" + text);
            ASSERT_TRUE(same_words(read_words(comment + "X" + text), copied)) << text;
            const LetterWord alone = read_word_number(text);
            ASSERT_EQ(alone.plain, copied.plain_number('X')) << text;
            if (alone.plain) {
                std::uint64_t x, y;
                std::memcpy(&x, &alone.value, sizeof x);
                std::memcpy(&y, &copied.values['X' - 'A'], sizeof y);
                ASSERT_EQ(x, y) << text;
            }
        }
}

// Records the evidence a reading hands on, in order.
struct Recorder {
    std::vector<std::string> events;

    static std::string point(const Point3& p) { return number(p.x) + " " + number(p.y) + " " + number(p.z); }
    static void segment(void* context, const Segment& m) {
        auto& events = static_cast<Recorder*>(context)->events;
        if (m.from.x == m.to.x && m.from.y == m.to.y && m.from.z == m.to.z)
            events.push_back("point " + point(m.to));
        else
            events.push_back("line " + point(m.from) + " > " + point(m.to));
    }
    static void arc(void* context, const Arc& a) {
        static_cast<Recorder*>(context)->events.push_back(
            "arc c " + number(a.cx) + " " + number(a.cy) + " from " + number(a.start_angle) + " sweep " +
            number(a.sweep) + " r " + number(a.start_radius) + " " + number(a.end_radius) + " z " + number(a.start_z) +
            " " + number(a.end_z));
    }
    static void forget(void* context) { static_cast<Recorder*>(context)->events.push_back("forget"); }
    EvidenceSink sink() { return {this, &segment, &arc, &forget}; }
};

// The positions after the reading, and where an approach may be asked about.
std::string describe(const MotionState& s) {
    auto axis = [](char name, const Axis& a) { return std::string(1, name) + "=" + (a.known ? number(a.value) : "?"); };
    std::string out = axis('X', s.x) + " " + axis('Y', s.y) + " " + axis('Z', s.z);
    double x, y;
    if (approach_position(s, x, y)) out += " query";
    return out;
}

struct ReadingRow {
    const char* name;
    const char* program;  // lines separated by LF
    std::vector<std::string> evidence;
    const char* state;
};

const ReadingRow reading_rows[] = {
    // Feed moves, rapids and what is known of their ends.
    {"feed line", "G0X1Y2Z3\nG1X4F100", {"line 1 2 3 > 4 2 3"}, "X=4 Y=2 Z=3 query"},
    {"rapids prove nothing", "G0X1Y2Z3\nX4Y5Z-1", {}, "X=4 Y=5 Z=-1 query"},
    {"unknown start: the end point", "G1X1Y2Z3", {"point 1 2 3"}, "X=1 Y=2 Z=3 query"},
    {"unknown start and Z", "G1X1Y2", {}, "X=1 Y=2 Z=? query"},
    {"no motion code yet", "X1Y2Z3\nX4", {}, "X=4 Y=2 Z=3 query"},
    {"lines without axis words", "G0X1Y2Z3\nG1F100\nM8\nS1000", {}, "X=1 Y=2 Z=3 query"},
    {"G91 from a known position", "G0X1Y1Z1\nG91G1X1Y1Z-1", {"line 1 1 1 > 2 2 0"}, "X=2 Y=2 Z=0"},
    {"G91 from unknown", "G91G0X1\nG90", {}, "X=? Y=? Z=?"},
    {"variable", "G0X1Y1Z1\nG1X#1Y2", {}, "X=? Y=2 Z=1"},
    {"G80 leaves no feed mode", "G0X0Y0Z0\nG81X1Y1Z-1R1\nG80\nX5", {"point 1 1 -1"}, "X=5 Y=1 Z=0 query"},
    // Canned cycles: one point at each position, at the cycle's depth.
    {"drilling in G98",
     "G0X0Y0Z5\nG98G81X1Y1Z-2R1F100\nX2\nZ-3\nY2\nG80\nX5",
     {"point 1 1 -2", "point 2 1 -2", "point 2 2 -3"},
     "X=5 Y=2 Z=5 query"},
    {"drilling in G99 ends at R", "G0X0Y0Z5\nG99G81X1Y1Z-2R1F100", {"point 1 1 -2"}, "X=1 Y=1 Z=1 query"},
    {"a cycle's Z alone on its own line drills", "G0X1Y1Z5\nG81Z-2R1", {"point 1 1 -2"}, "X=1 Y=1 Z=5 query"},
    {"a cycle without depth", "G0X0Y0Z5\nG81X1Y1R1", {}, "X=1 Y=1 Z=5 query"},
    {"a cycle in G91", "G0X0Y0Z5\nG91G81X1Y1Z-2R1", {}, "X=? Y=? Z=?"},
    // A deleted block in a cycle may or may not change its depth or its R level.
    {"deleted depth in a cycle", "G0X0Y0Z5\nG81X1Y1Z-2R1\n/Z-.5\nX2", {"point 1 1 -2"}, "X=2 Y=1 Z=5 query"},
    {"deleted R in a cycle", "G0X0Y0Z5\nG99G81X1Y1Z-2R1\n/R3\nX2", {"point 1 1 -2", "point 2 1 -2"},
     "X=2 Y=1 Z=? query"},
    {"a variable position in a cycle", "G0X0Y0Z5\nG81X1Y1Z-2R1\nX#1", {"point 1 1 -2"}, "X=? Y=1 Z=5"},
    // What forgets, before the line's own move, and what only leaves the position unknown.
    {"tool selected", "G0X1Y1Z1\nT2", {"forget"}, "X=1 Y=1 Z=1 query"},
    // A tool change may move the machine, a new unit or offset changes the numbers of the position,
    // a tool length moves the point the program steers.
    {"tool change", "G0X1Y1Z1\nT2M6", {"forget"}, "X=? Y=? Z=?"},
    {"unit change", "G0X1Y1Z1\nG20", {"forget"}, "X=? Y=? Z=?"},
    {"unit change with a move", "G0X1Y1Z1\nG21G0X2Y2", {"forget"}, "X=2 Y=2 Z=? query"},
    {"offset set", "G0X1Y1Z1\nG10L20P1X0Y0", {"forget"}, "X=? Y=? Z=?"},
    {"tool length", "G0X1Y1Z1\nG43H2", {"forget"}, "X=1 Y=1 Z=? query"},
    {"tool length with a Z", "G0X1Y1Z1\nG43H2Z5", {"forget"}, "X=1 Y=1 Z=? query"},
    {"tool length on a feed move", "G0X1Y1Z1\nG43H2G1X2Z-1", {"forget"}, "X=2 Y=1 Z=? query"},
    {"tool length cancelled", "G0X1Y1Z1\nG49", {"forget"}, "X=1 Y=1 Z=? query"},
    {"forgetting comes before the move", "G0X1Y1Z1\nG1X2T3", {"forget", "line 1 1 1 > 2 1 1"}, "X=2 Y=1 Z=1 query"},
    {"work offset with a move", "G0X1Y1Z1\nG54G0X2Y2", {"forget"}, "X=2 Y=2 Z=? query"},
    {"G92 sets, not moves", "G0X1Y1Z1\nG92X0Y0", {"forget"}, "X=? Y=? Z=?"},
    {"G28", "G0X1Y1Z1\nG28", {}, "X=? Y=? Z=?"},
    {"G53 move", "G0X1Y1Z1\nG53G1X5Z-3", {}, "X=? Y=? Z=?"},
    {"subprogram call", "G0X1Y1Z1\nM98P100", {}, "X=? Y=? Z=?"},
    {"dwell", "G0X1Y1Z1\nG1\nG4X5", {}, "X=1 Y=1 Z=1 query"},
    // Lines between two jumps may not have run, or run later: what they cut is not carried on.
    // From the first jump on, the lines may run in any order: nothing they cut is evidence, and the
    // modes they run in are not known.
    {"jump", "G0X0Y0Z0\nGOTO5", {"forget"}, "X=? Y=? Z=?"},
    {"nothing after a jump is evidence", "G0X0Y0Z0\nGOTO5\nG90G0X0Y0Z0\nG1X1\nT1\nG0X0Y0Z0\nG1X1", {"forget", "forget"},
     "X=1 Y=0 Z=0 query"},
    {"modes after a jump", "G0X0Y0Z0\nIF[#1GT0]GOTO5\nG0X1Y1Z1", {"forget"}, "X=? Y=? Z=?"},
    {"M97 jumps", "G0X0Y0Z0\nM97P10\nG90G0X0Y0Z0\nG1X1", {"forget"}, "X=1 Y=0 Z=0 query"},
    {"M99 with P jumps", "G0X0Y0Z0\nM99P10\nG90G0X0Y0Z0\nG1X1", {"forget"}, "X=1 Y=0 Z=0 query"},
    {"subroutine body", "o100 sub\nG1X1Y1Z-1\nX2\no100 endsub\nG0X1Y1", {"forget", "forget"}, "X=? Y=? Z=?"},
    {"end of a subprogram", "G0X0Y0Z0\nG1X1\nM99", {"line 0 0 0 > 1 0 0", "forget"}, "X=? Y=? Z=?"},
    // A controller command is no jump: only the position is lost.
    {"controller command", "G0X0Y0Z0\nG1X1\n$H\nG0X0Y0Z0\nG1X1", {"line 0 0 0 > 1 0 0", "line 0 0 0 > 1 0 0"},
     "X=1 Y=0 Z=0 query"},
    // Programs one after another in a file: each starts and ends afresh, and one that follows
    // another runs when it is called, in its caller's modes.
    {"percent line", "G0X0Y0Z0\nG1X1\n%\nG1X2", {"line 0 0 0 > 1 0 0", "forget", "line 1 0 0 > 2 0 0"},
     "X=2 Y=0 Z=0 query"},
    {"first program number", "%\nO0001(MAIN)\nG0X0Y0Z0\nG1X1", {"forget", "forget", "line 0 0 0 > 1 0 0"},
     "X=1 Y=0 Z=0 query"},
    {"program number after words", "G0X0Y0Z0\nG1X1\nO1001\nG1X2", {"line 0 0 0 > 1 0 0", "forget"}, "X=? Y=0 Z=0"},
    {"program end", "G0X0Y0Z0\nG1X1\nM30\nG90G1X2", {"line 0 0 0 > 1 0 0", "forget", "line 1 0 0 > 2 0 0"},
     "X=2 Y=0 Z=0 query"},
    {"modes after a program end", "G0X0Y0Z0\nM02\nX1", {"forget"}, "X=? Y=0 Z=0"},
    {"modes after a call", "G0X0Y0Z0\nM98P100\nG0X1Y1Z1", {}, "X=? Y=? Z=?"},
    {"macro call", "G0X0Y0Z0\nG65P9010\nG0X1Y1Z1", {}, "X=? Y=? Z=?"},
    {"probing", "G0X0Y0Z0\nG38.2Z-5", {}, "X=0 Y=0 Z=? query"},
    // A code by variable: an M code may change the tool or call a subprogram, a G code may also
    // start cutter compensation, rotation, scaling, mirroring or polar coordinates.
    {"M code by variable", "G0X0Y0Z0\nM#1\nG90G0X1Y1Z1\nG1X2", {"forget", "line 1 1 1 > 2 1 1"}, "X=2 Y=1 Z=1 query"},
    {"G code by variable", "G0X0Y0Z0\nG#1\nG90G0X1Y1Z1\nG1X2", {"forget"}, "X=2 Y=1 Z=1"},
    {"G code by variable, then each mode ended", "G0X0Y0Z0\nG#1\nG40G69G50G50.1G15\nG90G17G0X1Y1Z1\nG1X2",
     {"forget", "line 1 1 1 > 2 1 1"}, "X=2 Y=1 Z=1 query"},
    // Modes in which the tool leaves the programmed path.
    {"under G41", "G0X0Y0Z0\nG41G1X1Y1D1\nG1X2", {}, "X=2 Y=1 Z=0"},
    {"G40 move: its end point", "G0X0Y0Z0\nG41G1X1Y1D1\nG40G1X3Y0", {"point 3 0 0"}, "X=3 Y=0 Z=0 query"},
    {"G40 alone", "G0X0Y0Z0\nG41\nG40", {}, "X=? Y=? Z=0"},
    {"G40 without G41", "G0X0Y0Z0\nG40", {}, "X=0 Y=0 Z=0 query"},
    {"rotation", "G0X0Y0Z0\nG68X0Y0R90\nG1X1\nG69", {}, "X=? Y=? Z=0"},
    {"scaling", "G0X0Y0Z0\nG51X0Y0Z0P2\nG1X1\nG50", {}, "X=? Y=? Z=?"},
    {"mirroring", "G0X0Y0Z0\nG51.1X0\nG1X1\nG50.1", {}, "X=? Y=? Z=?"},
    {"tilted plane", "G0X0Y0Z0\nG68.2X0Y0Z0I0J45K0\nG1X1\nG69", {}, "X=? Y=? Z=0"},
    {"polar coordinates", "G0X0Y0Z0\nG16\nG1X10Y90\nG15", {}, "X=? Y=? Z=0"},
    // A deleted block may or may not run.
    {"deleted feed move", "G0X0Y0Z0\nG1\n/X1\nY1", {}, "X=? Y=1 Z=0"},
    {"deleted motion code", "G0X0Y0Z0\n/G1\nX1", {}, "X=1 Y=0 Z=0 query"},
    {"deleted G91", "G0X0Y0Z0\n/G91\nX1", {}, "X=? Y=0 Z=0"},
    {"deleted G90", "G0X0Y0Z0\n/G90\nX1", {}, "X=? Y=0 Z=0"},
    {"deleted G41 may start", "G0X0Y0Z0\n/G41\nG1X1", {}, "X=1 Y=0 Z=0"},
    {"deleted G40 may not end", "G0X0Y0Z0\nG41\n/G40\nG1X1", {}, "X=1 Y=0 Z=0"},
    {"deleted tool change still forgets", "G0X0Y0Z0\n/T2M6", {"forget"}, "X=? Y=? Z=?"},
    {"deleted tool length", "G0X0Y0Z0\n/H2", {"forget"}, "X=0 Y=0 Z=? query"},
    {"deleted G28", "G0X0Y0Z0\n/G28", {}, "X=? Y=? Z=?"},
    {"deleted G18", "G0X1Y0Z0\n/G18\nG2X0Y1I-1", {}, "X=0 Y=1 Z=0 query"},
    {"deleted G91.1", "G0X1Y0Z0\n/G91.1\nG3X0Y1I-1J0", {}, "X=0 Y=1 Z=0 query"},
    // Arcs in G17.
    {"ccw quarter", "G0X1Y0Z0\nG3X0Y1I-1J0", {"arc c 0 0 from 0 sweep 1.571 r 1 1 z 0 0"}, "X=0 Y=1 Z=0 query"},
    {"cw three quarters", "G0X1Y0Z0\nG2X0Y1I-1", {"arc c 0 0 from 0 sweep -4.712 r 1 1 z 0 0"}, "X=0 Y=1 Z=0 query"},
    {"helical full circle", "G0X1Y0Z0\nG2X1Y0I-1Z-1", {"arc c 0 0 from 0 sweep -6.283 r 1 1 z 0 -1"},
     "X=1 Y=0 Z=-1 query"},
    {"full circle from I alone", "G0X1Y0Z0\nG1\nG2I-1", {"arc c 0 0 from 0 sweep -6.283 r 1 1 z 0 0"},
     "X=1 Y=0 Z=0 query"},
    {"three turns", "G0X1Y0Z0\nG3X1Y0I-1P3Z-3", {"arc c 0 0 from 0 sweep 18.85 r 1 1 z 0 -3"}, "X=1 Y=0 Z=-3 query"},
    {"spiral", "G0X1Y0Z0\nG3X0Y2I-1J0", {"arc c 0 0 from 0 sweep 1.571 r 1 2 z 0 0"}, "X=0 Y=2 Z=0 query"},
    {"G91 arc", "G0X1Y0Z0\nG91G3X-1Y1I-1J0", {"arc c 0 0 from 0 sweep 1.571 r 1 1 z 0 0"}, "X=0 Y=1 Z=0"},
    {"absolute centre", "G0X1Y0Z0\nG90.1G3X0Y1I0J0", {"arc c 0 0 from 0 sweep 1.571 r 1 1 z 0 0"}, "X=0 Y=1 Z=0 query"},
    {"ccw R", "G0X1Y0Z0\nG3X0Y1R1", {"arc c 0 0 from 0 sweep 1.571 r 1 1 z 0 0"}, "X=0 Y=1 Z=0 query"},
    {"cw R", "G0X1Y0Z0\nG2X0Y1R1", {"arc c 1 1 from -1.571 sweep -1.571 r 1 1 z 0 0"}, "X=0 Y=1 Z=0 query"},
    {"ccw negative R", "G0X1Y0Z0\nG3X0Y1R-1", {"arc c 1 1 from -1.571 sweep 4.712 r 1 1 z 0 0"},
     "X=0 Y=1 Z=0 query"},
    {"half circle R", "G0X1Y0Z0\nG2X-1Y0R1", {"arc c 0 0 from 0 sweep -3.142 r 1 1 z 0 0"}, "X=-1 Y=0 Z=0 query"},
    {"arc from an unknown start", "G3X0Y1Z0I-1J0", {"point 0 1 0"}, "X=0 Y=1 Z=0 query"},
    // Arcs whose words do not give one arc for certain: the tool ends at the end point, no evidence.
    {"R too small", "G0X1Y0Z0\nG3X-1Y0R0.5", {}, "X=-1 Y=0 Z=0 query"},
    {"R arc ending where it starts", "G0X1Y0Z0\nG2X1Y0R1", {}, "X=1 Y=0 Z=0 query"},
    {"no centre and no radius", "G0X1Y0Z0\nG2X0Y1", {}, "X=0 Y=1 Z=0 query"},
    {"centre and radius", "G0X1Y0Z0\nG2X0Y1I-1R1", {}, "X=0 Y=1 Z=0 query"},
    {"absolute centre without J", "G0X1Y0Z0\nG90.1G3X0Y1I0", {}, "X=0 Y=1 Z=0 query"},
    {"variable centre", "G0X1Y0Z0\nG3X0Y1I#1J0", {}, "X=0 Y=1 Z=0 query"},
    {"P not a whole number", "G0X1Y0Z0\nG3X1Y0I-1P1.5", {}, "X=1 Y=0 Z=0 query"},
    {"P zero", "G0X1Y0Z0\nG3X1Y0I-1P0", {}, "X=1 Y=0 Z=0 query"},
    {"G18 arc", "G0X1Y0Z0\nG18G2X0Z1I-1", {}, "X=0 Y=0 Z=1 query"},
    {"centre at the start", "G0X1Y0Z0\nG2X0Y1I0J0", {}, "X=0 Y=1 Z=0 query"},
};

std::vector<std::string> lines_of(std::string_view program) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(program)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(MotionReader, ModesPositionsAndEvidence) {
    for (const ReadingRow& row : reading_rows) {
        SCOPED_TRACE(row.name);
        MotionState state;
        Recorder recorder;
        for (const std::string& line : lines_of(row.program)) read_motion_line(state, line, recorder.sink());
        EXPECT_EQ(recorder.events, row.evidence);
        EXPECT_EQ(describe(state), row.state);
    }
}

// A moment in the reading at which the evidence sink is null: nothing is handed on, nothing breaks.
TEST(MotionReader, SinkFunctionsMayBeNull) {
    MotionState state;
    for (const std::string& line : lines_of("G0X1Y0Z0\nG1X2\nG3X0Y1I-1\nT1\nG81X1Y1Z-1R1"))
        read_motion_line(state, line, EvidenceSink{});
    EXPECT_EQ(describe(state), "X=1 Y=1 Z=0 query");
}

// A line that only moves goes straight to its move: for each line, of the tables' programs and of
// the real NC programs read one after another, the state, the effect and the evidence are those of
// the same words read past every check of flags and codes.
TEST(MotionReader, ALineThatOnlyMovesReadsAsPastEveryCheck) {
    std::vector<std::string> lines;
    for (const ReadingRow& row : reading_rows)
        for (const std::string& line : lines_of(row.program)) lines.push_back(line);
    for (const WordsRow& row : words_rows) lines.push_back(row.line);
    for (const auto& path : testing::real_programs(KESTRUNE_REAL_CORPUS))
        for (std::string line : testing::split_lines(testing::read_file(path.string()))) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            lines.push_back(line);
        }
    MotionState quick, checked;
    Recorder quick_events, checked_events;
    std::size_t moving = 0;
    for (const std::string& line : lines) {
        const LineWords words = read_words(line);
        LineWords every_check = words;
        every_check.moves_only = false;
        moving += words.moves_only ? 1 : 0;
        const LineEffect a = read_motion_words(quick, words, quick_events.sink());
        const LineEffect b = read_motion_words(checked, every_check, checked_events.sink());
        ASSERT_EQ(quick, checked) << line;
        ASSERT_TRUE(a.forgot == b.forgot && a.made_unknown == b.made_unknown && a.block_delete == b.block_delete &&
                    a.named_x == b.named_x && a.named_y == b.named_y && a.named_z == b.named_z)
            << line;
        ASSERT_EQ(quick_events.events.size(), checked_events.events.size()) << line;
    }
    EXPECT_EQ(quick_events.events, checked_events.events);
    EXPECT_GT(moving, lines.size() / 4);
}

struct SegmentRow {
    const char* name;
    Segment move;
    double x, y;
    bool found;
    double z;
};

const SegmentRow segment_rows[] = {
    {"on a level cut", {{0, 0, -1}, {10, 0, -1}}, 5, 0, true, -1},
    {"0.001 beside it", {{0, 0, -1}, {10, 0, -1}}, 5, 0.001, true, -1},
    {"0.0011 beside it", {{0, 0, -1}, {10, 0, -1}}, 5, 0.0011, false, 0},
    {"before its start", {{0, 0, -1}, {10, 0, -1}}, -0.001, 0, true, -1},
    {"round its end", {{0, 0, -1}, {10, 0, -1}}, 10.0007, 0.0007, true, -1},
    {"beyond the round end", {{0, 0, -1}, {10, 0, -1}}, 10.0008, 0.0008, false, 0},
    {"falling ramp: the far edge of reach", {{0, 0, 0}, {10, 0, -10}}, 5, 0, true, -5.001},
    {"rising ramp: the near edge of reach", {{0, 0, -10}, {10, 0, 0}}, 5, 0, true, -5.001},
    {"ramp, beside it", {{0, 0, 0}, {10, 0, -10}}, 5, 0.0006, true, -5.0008},
    {"diagonal ramp", {{0, 0, 0}, {3, 4, -5}}, 1.5, 2, true, -2.501},
    {"plunge", {{2, 2, 5}, {2, 2, -1}}, 2, 2.001, true, -1},
    {"beside a plunge", {{2, 2, 5}, {2, 2, -1}}, 2.0011, 2, false, 0},
    {"a point", {{2, 2, -3}, {2, 2, -3}}, 2, 2, true, -3},
    {"ramp ending within reach", {{0, 0, 0}, {10, 0, -10}}, 10.0005, 0, true, -10},
    // Far from the start of a long cut the reach is still 0.001, to within its noise allowance.
    {"far along a long cut, just outside", {{-300, 0.3, -1}, {1000, 0.3, -1}}, 700, 0.3 + 0.001 + 5e-9, false, 0},
    {"far along a long cut, just inside", {{-300, 0.3, -1}, {1000, 0.3, -1}}, 700, 0.3 + 0.001 - 5e-9, true, -1},
    {"a move from beyond a million", {{1.0345678901234567e19, 10, -0.5}, {30, 10, -0.5}}, 20, 1, false, 0},
    {"on a move from beyond a million", {{2e6, 0, -1}, {0, 0, -1}}, 10, 0, false, 0},
    // Z far beyond the work: 1e17 + (2 - 1e17) rounds to 0, two units below where the cut ended.
    {"plunge from Z1e17", {{0, 0, 1e17}, {0, 0, 2}}, 0, 0, true, 2},
    {"plunge up to Z1e17", {{0, 0, 2}, {0, 0, 1e17}}, 0, 0, true, 2},
    {"ramp from Z1e17, round its end", {{0, 0, 1e17}, {10, 0, 2}}, 10.0005, 0, true, 2},
};

TEST(Evidence, LowestNearASegment) {
    for (const SegmentRow& row : segment_rows) {
        SCOPED_TRACE(row.name);
        double z = 99;
        ASSERT_EQ(lowest_near(row.move, row.x, row.y, reach, z), row.found);
        if (row.found) {
            EXPECT_NEAR(z, row.z, 1e-7);
        }
    }
}

// How far Z has gone along a helix of radius r while it sweeps the 0.001 reach on either side.
double reach_angle(double r) { return std::asin(0.001 / r); }

struct ArcRow {
    const char* name;
    Arc move;
    double x, y;
    bool found;
    double z;
};

const double turn = 2 * pi;
const ArcRow arc_rows[] = {
    {"on a flat quarter", {0, 0, 0, pi / 2, 10, 10, -1, -1}, 7.071068, 7.071068, true, -1},
    {"0.001 outside it", {0, 0, 0, pi / 2, 10, 10, -1, -1}, 0, 10.001, true, -1},
    {"0.0011 outside it", {0, 0, 0, pi / 2, 10, 10, -1, -1}, 0, 10.0011, false, 0},
    {"0.001 inside it", {0, 0, 0, pi / 2, 10, 10, -1, -1}, 9.9991 * std::cos(pi / 4), 9.9991 * std::sin(pi / 4), true, -1},
    {"not on that quarter", {0, 0, 0, pi / 2, 10, 10, -1, -1}, -10, 0, false, 0},
    {"at the centre", {0, 0, 0, pi / 2, 10, 10, -1, -1}, 0, 0, false, 0},
    {"just round its end", {0, 0, 0, pi / 2, 10, 10, -1, -1}, -0.0009, 10, true, -1},
    {"cw the other way round", {0, 0, 0, -1.5 * pi, 10, 10, -1, -1}, -10, 0, true, -1},
    // Helices: Z linear in the swept angle; the lowest point within reach is where the reach ends.
    {"ccw helix", {0, 0, 0, turn, 10, 10, 0, -1}, 0, 10, true, -(0.25 + reach_angle(10) / turn)},
    {"cw helix", {0, 0, 0, -turn, 10, 10, 0, -1}, 0, 10, true, -(0.75 + reach_angle(10) / turn)},
    {"three turns, at the start", {0, 0, 0, 3 * turn, 10, 10, 0, -3}, 10, 0, true, -3},
    {"three turns, half way round", {0, 0, 0, 3 * turn, 10, 10, 0, -3}, -10, 0, true,
     -3 * (5.0 / 6 + reach_angle(10) / (3 * turn))},
    {"three turns rising", {0, 0, 0, 3 * turn, 10, 10, -3, 0}, -10, 0, true,
     -3 + 3 * (1.0 / 6 - reach_angle(10) / (3 * turn))},
    {"ten thousand turns", {0, 0, 0, 10000 * turn, 10, 10, 0, -1}, 10, 0, true, -1},
    // Spirals: the radius linear in the angle.
    {"spiral half way", {0, 0, 0, turn, 10, 20, -1, -1}, -15, 0, true, -1},
    {"inside the spiral", {0, 0, 0, turn, 10, 20, -1, -1}, -14, 0, false, 0},
    {"spiral start", {0, 0, 0, turn, 10, 20, -1, -1}, 10, 0, true, -1},
    {"spiral end", {0, 0, 0, turn, 10, 20, -1, -1}, 20, 0, true, -1},
    {"between the spiral's ends", {0, 0, 0, turn, 10, 20, -1, -1}, 15, 0, false, 0},
    {"falling spiral half way", {0, 0, 0, turn, 10, 20, 0, -1}, -15, 0, true, -0.50001055108},
    // Arcs so small that the point is within reach of their centre.
    {"tiny circle round the point", {0, 0, 0, turn, 0.0005, 0.0005, -2, -2}, 0, 0, true, -2},
    {"small circle round the point", {0, 0, 0, turn, 0.003, 0.003, -2, -2}, 0, 0, false, 0},
    {"point near the centre of a small arc", {0, 0, 0, pi / 4, 0.0015, 0.0015, -2, -2}, 0.0008, 0, true, -2},
    {"no sweep", {0, 0, 0, 0, 10, 10, -1, -1}, 10, 0, false, 0},
    {"beyond a million", {2e6, 0, 0, pi, 1, 1, -1, -1}, 2e6 + 1, 0, false, 0},
    {"a radius beyond a million", {0, 0, 0, pi, 2e6, 2e6, -1, -1}, 2e6, 0, false, 0},
    {"helix from Z1e17, at its end", {0, 0, 0, pi / 2, 10, 10, 1e17, 2}, 0, 10, true, 2},
};

TEST(Evidence, LowestNearAnArc) {
    for (const ArcRow& row : arc_rows) {
        SCOPED_TRACE(row.name);
        double z = 99;
        ASSERT_EQ(lowest_near(row.move, row.x, row.y, reach, z), row.found);
        // A spiral's lowest point within reach is found by search, the rest in closed form.
        if (row.found) {
            EXPECT_NEAR(z, row.z, 1e-6);
        }
    }
}

// The lowest Z of a circular helix within `within` of a point, in closed form: the angles within
// reach are those within 2 asin(sqrt((within^2 - (r - rho)^2) / (4 r rho))) of the point's own
// angle, a form that keeps its precision on large arcs.
bool helix_oracle(const Arc& a, double x, double y, double within, double& z) {
    const double qx = x - a.cx, qy = y - a.cy, rho = std::hypot(qx, qy), r = a.start_radius;
    auto z_at = [&a](double u) { return a.start_z + u * (a.end_z - a.start_z); };
    if (std::fabs(r - rho) > within) return false;
    if (r + rho <= within) {
        z = std::min(z_at(0), z_at(1));
        return true;
    }
    const double half = 2 * std::asin(std::min(1.0, std::sqrt((within * within - (r - rho) * (r - rho)) / (4 * r * rho))));
    const double alpha = std::atan2(qy, qx);
    const double lo = std::min(a.start_angle, a.start_angle + a.sweep), hi = std::max(a.start_angle, a.start_angle + a.sweep);
    bool found = false;
    for (double k = std::floor((lo - alpha - half) / turn) - 1; k <= std::ceil((hi - alpha + half) / turn) + 1; ++k) {
        double u0 = (alpha + k * turn - half - a.start_angle) / a.sweep;
        double u1 = (alpha + k * turn + half - a.start_angle) / a.sweep;
        if (u0 > u1) std::swap(u0, u1);
        u0 = std::max(u0, 0.0);
        u1 = std::min(u1, 1.0);
        if (u0 > u1) continue;
        const double zl = std::min(z_at(u0), z_at(u1));
        if (!found || zl < z) z = zl;
        found = true;
    }
    return found;
}

// Random helices, flat and multi-turn, against the closed form. The answer for reach 0.001 lies
// between those for a reach a little smaller and a little larger, so points right at the edge are
// judged fairly; it may never be lower than what the larger reach allows.
TEST(Evidence, LowestNearRandomHelices) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr double slack = 1e-7;
    int found = 0;
    for (int n = 0; n < 5000; ++n) {
        Arc a;
        // Arcs of a few thousandths up to a hundred units, and some far out and large.
        const double scale = n % 7 == 0 ? 1e3 : 1.0;
        a.cx = scale * (100 * unit(random) - 50);
        a.cy = scale * (100 * unit(random) - 50);
        a.start_radius = a.end_radius = scale * std::exp(std::log(0.0005) + unit(random) * std::log(100 / 0.0005));
        a.start_angle = turn * unit(random) - pi;
        a.sweep = (unit(random) < 0.5 ? -1 : 1) * (unit(random) < 0.2 ? turn * (1 + std::floor(4 * unit(random)))
                                                                       : 1e-3 + turn * unit(random));
        a.start_z = 10 * unit(random) - 5;
        a.end_z = unit(random) < 0.3 ? a.start_z : 10 * unit(random) - 5;
        // A point near the arc, at a random angle of it, or anywhere near its centre.
        const double u = unit(random), phi = a.start_angle + u * a.sweep;
        const double off = 0.0025 * unit(random), dir = turn * unit(random);
        double x = a.cx + a.start_radius * std::cos(phi) + off * std::cos(dir);
        double y = a.cy + a.start_radius * std::sin(phi) + off * std::sin(dir);
        if (n % 10 == 0) {
            x = a.cx + 2 * a.start_radius * (unit(random) - 0.5);
            y = a.cy + 2 * a.start_radius * (unit(random) - 0.5);
        }
        double z = 0, z_inner = 0, z_outer = 0;
        const bool got = lowest_near(a, x, y, reach, z);
        const bool inner = helix_oracle(a, x, y, reach - slack, z_inner);
        const bool outer = helix_oracle(a, x, y, reach + slack, z_outer);
        SCOPED_TRACE(::testing::Message() << n << ": centre " << a.cx << " " << a.cy << " r " << a.start_radius
                                          << " from " << a.start_angle << " sweep " << a.sweep << " point " << x
                                          << " " << y);
        if (inner) {
            ASSERT_TRUE(got);
        }
        if (!outer) {
            ASSERT_FALSE(got);
        }
        if (!got) continue;
        ++found;
        const double z_step = std::fabs(a.end_z - a.start_z) * 1e-9;  // the search's own resolution
        ASSERT_GE(z, z_outer - z_step);
        if (inner) {
            ASSERT_LE(z, z_inner + z_step);
        }
    }
    EXPECT_GT(found, 2500);
}

// Random spirals against a dense walk along them: every point within reach is within one step of
// a point of the walk, so the lowest Z lies between the walk's lowest within reach less a step and
// within reach plus a step.
TEST(Evidence, LowestNearRandomSpirals) {
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr int steps = 100000;
    for (int n = 0; n < 20; ++n) {
        Arc a;
        a.cx = unit(random);
        a.cy = unit(random);
        a.start_radius = 0.1 + 0.5 * unit(random);
        a.end_radius = 0.1 + 0.5 * unit(random);
        a.start_angle = turn * unit(random) - pi;
        a.sweep = (unit(random) < 0.5 ? -1 : 1) * (0.1 + turn * 0.9 * unit(random));
        a.start_z = unit(random) - 0.5;
        a.end_z = unit(random) - 0.5;
        const double du = 1.0 / steps;
        const double speed = std::max(a.start_radius, a.end_radius) * std::fabs(a.sweep) +
                             std::fabs(a.end_radius - a.start_radius);
        const double ds = speed * du, dz = std::fabs(a.end_z - a.start_z) * du;
        ASSERT_LT(ds, reach / 20);
        for (int q = 0; q < 4; ++q) {
            const double u = unit(random), phi = a.start_angle + u * a.sweep;
            const double r = a.start_radius + u * (a.end_radius - a.start_radius);
            const double off = 0.002 * unit(random), dir = turn * unit(random);
            const double x = a.cx + r * std::cos(phi) + off * std::cos(dir), y = a.cy + r * std::sin(phi) + off * std::sin(dir);
            bool inner = false, outer = false;
            double z_inner = 0, z_outer = 0;
            for (int k = 0; k <= steps; ++k) {
                const double v = k * du, p = a.start_angle + v * a.sweep;
                const double rv = a.start_radius + v * (a.end_radius - a.start_radius);
                const double d = std::hypot(a.cx + rv * std::cos(p) - x, a.cy + rv * std::sin(p) - y);
                const double zv = a.start_z + v * (a.end_z - a.start_z);
                if (d <= reach - ds && (!inner || zv < z_inner)) z_inner = zv, inner = true;
                if (d <= reach + ds && (!outer || zv < z_outer)) z_outer = zv, outer = true;
            }
            SCOPED_TRACE(::testing::Message() << n << "." << q << ": off " << off);
            double z = 0;
            const bool got = lowest_near(a, x, y, reach, z);
            if (inner) {
                ASSERT_TRUE(got);
            }
            if (!outer) {
                ASSERT_FALSE(got);
            }
            if (!got) continue;
            ASSERT_GE(z, z_outer - dz - 1e-12);
            if (inner) {
                ASSERT_LE(z, z_inner + 1e-9);
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
