// Real NC programs and the bundled example: every difference between input and output is one
// the conversion is meant to make, and is found where it is meant to be.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "line_traits.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::split_lines;

// The input's lines as the conversion reads them: CR dropped, cut at the first Ctrl-Z.
std::vector<std::string> lines_as_read(std::string text) {
    if (auto z = text.find('\x1a'); z != std::string::npos) text.resize(z);
    std::erase(text, '\r');
    return split_lines(text);
}

bool is_plunge(const std::string& line) {
    return line.find("G01Z-") != std::string::npos || line.find("G1Z-") != std::string::npos;
}

bool may_gain_approach(const std::string& line, const std::string& next) {
    const auto traits = convert::classify_line(line);
    const auto next_traits = convert::classify_line(next);
    const std::uint32_t three_axis = convert::trait_g00 | convert::trait_x | convert::trait_y | convert::trait_z;
    return convert::has(traits, convert::trait_rapid_xy) ||
           ((traits.words & three_axis) == three_axis && !convert::has(next_traits, convert::trait_g00) &&
            next_traits.z_minus != std::string_view::npos);
}

// Strips the leading run of "N" and digits of a numbered line.
std::string_view after_number(std::string_view line) {
    std::size_t k = 0;
    while (k < line.size() && (line[k] == 'N' || (line[k] >= '0' && line[k] <= '9'))) ++k;
    return line.substr(k);
}

struct Differences {
    std::size_t approach_moves = 0;
    std::size_t blanked = 0;
    std::size_t renumbered = 0;
};

// Walks input and output line by line and fails on any difference that is not an inserted
// approach move, a blanked retract or a rewritten N-number at a line that may have one.
Differences check_differences(const std::string& in_text, const std::string& out_text) {
    Differences d;
    const auto in = lines_as_read(in_text);
    static const std::regex approach("G00 Z-?[0-9]+\\.[0-9]{6}\r\n");
    const std::string header = "(Kestrune Ver 1.13)\r\n";
    EXPECT_EQ(out_text.substr(0, header.size()), header);
    std::size_t pos = header.size();
    auto next_output_line = [&]() {
        std::size_t lf = out_text.find('\n', pos);
        std::size_t end = lf == std::string::npos ? out_text.size() : lf + 1;
        std::string line = out_text.substr(pos, end - pos);
        pos = end;
        return line;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::string& line = in[i];
        const bool in_tail = i + 3 >= in.size();
        std::string expected = testing::crlf(line);
        std::string got = next_output_line();
        if (got == expected) {
        } else if (!in_tail && got == "\r\n" && line.find("G00Z") != std::string::npos && is_plunge(in[i + 1])) {
            ++d.blanked;
            continue;
        } else if (!in_tail && line[0] == 'N' && got.size() > 1 && got[0] == 'N' && got[1] >= '0' && got[1] <= '9' &&
                   after_number(got) == after_number(expected)) {
            ++d.renumbered;
        } else {
            ADD_FAILURE() << "line " << i + 1 << " changed: " << ::testing::PrintToString(line) << " became "
                          << ::testing::PrintToString(got);
            return d;
        }
        if (!in_tail && may_gain_approach(line, in[i + 1]) && pos < out_text.size()) {
            std::size_t save = pos;
            std::string extra = next_output_line();
            if (std::regex_match(extra, approach))
                ++d.approach_moves;
            else
                pos = save;
        }
    }
    EXPECT_EQ(pos, out_text.size()) << "output continues after the last input line";
    return d;
}

TEST(Corpus, RealProgramsChangeOnlyWhereTheRulesAct) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    if (testing::real_programs(root).empty()) KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root);
    std::size_t files = 0;
    Differences total;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        SCOPED_TRACE(entry.path().string());
        const std::string in = testing::read_file(entry.path().string());
        const Differences d = check_differences(in, proof::convert_buffer(in));
        total.approach_moves += d.approach_moves;
        total.blanked += d.blanked;
        total.renumbered += d.renumbered;
        ++files;
    }
    EXPECT_GT(files, 10u);
    RecordProperty("approach_moves", static_cast<int>(total.approach_moves));
}

// Three-axis rapids of real programs with no descent on the next line: an approach there would
// set the height of a rotary move, a probing move, or a Z move of the program's own.
struct RapidWithoutDescent {
    const char* file;  // under the real corpus
    const char* line;  // as read, CR dropped
};

const RapidWithoutDescent rapids_without_descent[] = {
    {"LinuxCNC__linuxcnc/configs/sim/axis/vismach/5axis/table-rotary-tilting/demos/boat-xyzac.ngc",
     "G00 G54 X-44.166 Y1.385 Z5"},  // before an A/C rotation
    {"LinuxCNC__linuxcnc/nc_files/plasmac/metric_pipe.ngc", "N0110 G00 X14.7352 Y3.922 Z50.0 A270.0"},  // G38.2
    {"Sienci-Labs__gsender/examples/gcode/rotary/TrainDriveShaft_GRBL.nc", "N05 G00 X1.899 Y0.2 A0. Z1.125"},
};

TEST(Corpus, ThreeAxisRapidsWithoutDescentGainNoApproach) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    if (testing::real_programs(root).empty()) KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root);
    for (const auto& r : rapids_without_descent) {
        SCOPED_TRACE(r.file);
        const fs::path path = root / r.file;
        ASSERT_TRUE(fs::is_regular_file(path)) << "the real programs lack " << path;
        const std::string out = proof::convert_buffer(testing::read_file(path.string()));
        const std::string line = std::string(r.line) + "\r\n";
        const std::size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << "the line is not in the output as read";
        EXPECT_NE(out.compare(at + line.size(), 5, "G00 Z"), 0) << "an approach move follows it";
    }
}

TEST(Corpus, ExampleConvertsAsExpected) {
    const std::string dir = KESTRUNE_EXAMPLES;
    const std::string in = testing::read_file(dir + "/pocket.nc");
    ASSERT_FALSE(in.empty());
    const std::string out = proof::convert_buffer(in);
    EXPECT_EQ(out, testing::read_file(dir + "/pocket.expected.ncd"));
    const Differences d = check_differences(in, out);
    EXPECT_EQ(d.approach_moves, 6u);
    EXPECT_EQ(d.blanked, 1u);
    EXPECT_EQ(d.renumbered, 7u);
}

}  // namespace
}  // namespace kestrune
