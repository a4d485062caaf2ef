// What the conversion notes of the lines it changed, and of those its rules matched and left as
// they stand, checked against the output it wrote and the counts it gave, in every mode.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conversion_changes.hpp"
#include "convert.hpp"
#include "proven_buffer.hpp"

namespace kestrune::convert {
namespace {

using Kind = ChangeKind;
using proof::convert_buffer;

struct Converted {
    std::string output;
    std::vector<std::string> lines;  // output lines, from 1 (index 0 is empty)
    ConversionChanges changes;
    ConvertCounts counts;
};

Converted convert_noting(std::string_view program, const ConvertOptions& options) {
    Converted c;
    ConvertStream stream;
    stream.changes = &c.changes;
    c.output = convert_buffer(program, options, stream);
    c.counts = stream.counts;
    c.lines.emplace_back();
    std::istringstream in(c.output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        c.lines.push_back(line);
    }
    return c;
}

// The row kinds and output lines, as "kind@line" for a readable failure.
std::string rows_of(const ConversionChanges& changes) {
    static const char* const names[] = {"approach", "raised", "work_top", "blanked", "g91", "would_raise", "descent",
                                        "g91_retract"};
    std::string text;
    for (const ChangedLine& row : changes.rows)
        text += std::string(names[static_cast<int>(row.kind)]) + "@" + std::to_string(row.output_line) + "<" +
                std::to_string(row.input_line) + " ";
    return text;
}

ConvertOptions mode_options(int mode) {
    ConvertOptions o;
    o.safe_approach = mode == 1;
    o.motion_approach = mode >= 2;
    o.work_top = mode == 3;
    return o;
}

// Small programs, each with the rows noted in each mode: "kind@output line<input line".
TEST(ConversionChanges, RowsOfEachRuleInEachMode) {
    struct Case {
        const char* name;
        const char* program;
        const char* plain;  // also with -s, where no approach is raised
        const char* motion;
    };
    const Case cases[] = {
        {"approach and blanked retract",
         "G90\nG00X0Y0Z5.\nG01Z-1.F100\nG01X10.\nG00Z5.\nG01Z-1.\nG01X0\nM30\n", "approach@4<2 blanked@7<5 ",
         "approach@7<5 "},
        {"G91: neither approach nor blank", "G91\nG00X10.Y0\nG01Z-2.F100\nG01X5.\nG00Z2.\nG01Z-2.\nG01X-5.\nM30\n",
         "g91@3<2 g91_retract@6<5 ", ""},
        {"descent after G43 kept", "G90G00X0Y0\nG43Z100.H01\nS1000M03\nG00Z10.\nG01Z-5.F100\nG01X10.\nG00Z100.\nM30\n",
         "descent@5<4 ", ""},
        {"approach that would go up", "G90\nG00X3.4Y8.9Z0.05\nG01Z-0.2F100\nG01X5.\nG00Z5.\nM30\n",
         "would_raise@3<2 ", ""},
    };
    for (const Case& c : cases) {
        for (int mode = 0; mode < 3; ++mode) {
            const Converted got = convert_noting(c.program, mode_options(mode));
            EXPECT_EQ(rows_of(got.changes), mode == 2 ? c.motion : c.plain) << c.name << ", mode " << mode;
        }
    }
    const Converted descent = convert_noting(cases[2].program, {});
    ASSERT_EQ(descent.changes.rows.size(), 1u);
    EXPECT_EQ(descent.changes.rows[0].text, "G00Z10.");
    // Under G91 the approach held back keeps the height it would have had; the retract kept has
    // none, and its row shows the line as it stands, as a descent kept does.
    const Converted g91 = convert_noting(cases[1].program, {});
    ASSERT_EQ(g91.changes.rows.size(), 2u);
    EXPECT_EQ(g91.changes.rows[0].height, 0.25);
    EXPECT_EQ(g91.changes.rows[1].height, 0.0);
    EXPECT_EQ(g91.changes.rows[1].text, "G00Z2.");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whatever the program and the mode, the rows and the inserted lines agree with the output and
// with the counts the console shows.
void expect_changes_agree(const std::string& name, const Converted& c) {
    std::uint64_t inserted = 0, raised = 0, on_top = 0;
    std::vector<std::uint64_t> raised_lines;
    InsertedCursor cursor;
    std::uint64_t line = 0;
    ChangeKind kind{};
    while (next_inserted(c.changes, cursor, line, kind)) {
        ++inserted;
        ASSERT_LT(line, c.lines.size()) << name;
        EXPECT_EQ(c.lines[line].rfind("G00 Z", 0), 0u) << name << ": output line " << line;
        if (kind == ChangeKind::approach_raised) {
            EXPECT_EQ(c.lines[line], "G00 Z0.250000") << name;
            if (++raised <= raised_lines_kept) raised_lines.push_back(line);
        }
        if (kind == ChangeKind::approach_on_work_top) ++on_top;
    }
    EXPECT_EQ(inserted, c.counts.approach_moves) << name;
    EXPECT_EQ(inserted, c.changes.inserted) << name;
    EXPECT_EQ(raised, c.counts.approaches_raised) << name;
    EXPECT_EQ(raised_lines, c.counts.raised_lines) << name;
    EXPECT_EQ(on_top, c.counts.approaches_on_work_top) << name;
    std::uint64_t blanked = 0;
    for (const ChangedLine& row : c.changes.rows) {
        ASSERT_LT(row.output_line, c.lines.size()) << name;
        if (row.kind == ChangeKind::blanked) {
            ++blanked;
            EXPECT_EQ(c.lines[row.output_line], "") << name;
            EXPECT_FALSE(row.text.empty()) << name;
        }
    }
    if (c.changes.rows_left_out == 0) {
        EXPECT_EQ(blanked, c.counts.retracts_blanked) << name;
    }
}

TEST(ConversionChanges, AgreeWithOutputAndCountsInEveryMode) {
    const std::string programs[] = {KESTRUNE_EXAMPLES "/pocket.nc", KESTRUNE_EXAMPLES "/../tests/readme/three_features.nc"};
    for (const std::string& path : programs) {
        const std::string program = read_file(path);
        ASSERT_FALSE(program.empty()) << path;
        for (int mode = 0; mode < 4; ++mode)
            expect_changes_agree(path + ", mode " + std::to_string(mode), convert_noting(program, mode_options(mode)));
    }
    // Many rows: the first are kept whole, every inserted move still read back.
    std::string many;
    for (int k = 0; k < 1500; ++k) many += "G00X1Y1Z5.\nG01Z-1.F100\nG01X2.\nG00Z5.\nG01Z-1.\nG01X1\n";
    many += "M30\n";
    const Converted c = convert_noting(many, {});
    EXPECT_EQ(c.changes.rows.size(), changed_rows_kept);
    EXPECT_GT(c.changes.rows_left_out, 0u);
    expect_changes_agree("many rows", c);
    // Converting again starts the record afresh.
    ConvertStream stream;
    stream.changes = const_cast<ConversionChanges*>(&c.changes);
    convert_buffer("G90\nM30\n", {}, stream);
    EXPECT_EQ(c.changes.inserted, 0u);
    EXPECT_TRUE(c.changes.rows.empty());
}

}  // namespace
}  // namespace kestrune::convert
