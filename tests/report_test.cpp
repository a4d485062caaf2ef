// The report of a conversion, read from the output as written and the changes the conversion
// noted: the status of each inserted approach move, the line that cut its floor, the marks of the
// plan view, the table, and a page that loads nothing and escapes the program's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "conversion_changes.hpp"
#include "convert.hpp"
#include "proven_buffer.hpp"
#include "crc32.hpp"
#include "report.hpp"
#include "report_builder.hpp"

namespace kestrune::report {
namespace {

using convert::ChangeKind;

struct Reported {
    std::string output;
    convert::ConvertCounts counts;
    std::unique_ptr<ReportBuilder> builder;
    std::string page;
    const ReportModel& model() const { return builder->model; }
};

ReportFacts facts_of(const convert::ConvertOptions& options, const convert::ConvertCounts& counts,
                     std::string input_name = "part.nc") {
    return ReportFacts{std::move(input_name), "part\xe6\xb8\x88.ncd", options, false, counts};
}

// The output held in memory, read as the driver reads the file: each of the two reads from its
// start, in blocks of at most `block` bytes; read `failing` fails once it reaches byte fail_at.
struct MemoryReads {
    std::array<std::string_view, 2> output;  // what each read finds: the same file, unless it changed
    std::size_t block = 0;
    int failing = -1;
    std::size_t fail_at = 0;
    int failing_pass = 1;  // the failing read fails from its pass so many (the drawing's read 0 is pass 2)
    std::array<std::size_t, 2> at{};
    std::array<int, 2> passes{};

    OutputReads reads() {
        return {this,
                [](void* context, int which) {
                    auto& m = *static_cast<MemoryReads*>(context);
                    m.at[static_cast<std::size_t>(which)] = 0;
                    ++m.passes[static_cast<std::size_t>(which)];
                    return true;
                },
                [](void* context, int which, char* buffer, std::size_t capacity, std::size_t& got) {
                    auto& m = *static_cast<MemoryReads*>(context);
                    const std::size_t k = static_cast<std::size_t>(which);
                    if (which == m.failing && m.passes[k] >= m.failing_pass && m.at[k] >= m.fail_at) return false;
                    got = std::min({capacity, m.block, m.output[k].size() - m.at[k]});
                    std::copy_n(m.output[k].data() + m.at[k], got, buffer);
                    m.at[k] += got;
                    return true;
                }};
    }
};

// Reports on an output with the changes noted for it, read in blocks of `block` bytes (0: the
// whole output at once), on threads or on one.
std::unique_ptr<ReportBuilder> report_output(std::string_view output, ReportFacts facts,
                                             convert::ConversionChanges changes, std::size_t block = 0,
                                             bool threaded = false) {
    auto builder = std::make_unique<ReportBuilder>();
    report_begin(*builder, std::move(facts), std::move(changes));
    MemoryReads memory{{output, output}, block == 0 ? std::max<std::size_t>(output.size(), 1) : block};
    EXPECT_TRUE(report_reads(*builder, memory.reads(), memory.block, threaded));
    return builder;
}

// Converts the program as the driver does, noting the changes, and reports on the output read in
// blocks of `block` bytes (0: the whole output at once).
Reported report_on(std::string_view program, const convert::ConvertOptions& options, std::size_t block = 0,
                   std::string input_name = "part.nc", bool threaded = false) {
    Reported r;
    convert::ConversionChanges changes;
    convert::ConvertStream stream;
    stream.changes = &changes;
    r.output = proof::convert_buffer(program, options, stream);
    r.counts = stream.counts;
    r.builder = report_output(r.output, facts_of(options, r.counts, std::move(input_name)), std::move(changes),
                              block, threaded);
    write_page(*r.builder, r.page);
    return r;
}

convert::ConvertOptions mode_options(int mode) {
    convert::ConvertOptions o;
    o.safe_approach = mode == 1;
    o.motion_approach = mode >= 2;
    o.work_top = mode == 3;
    return o;
}

const char* const mode_names[] = {"plain", "-s", "-m", "-m -z"};
const char* const status_names[] = {"proven", "surface", "raised", "unproven"};
const char* const kind_names[] = {"approach", "raised", "work_top", "blanked", "g91", "would_raise", "descent", "g91_retract"};

// Each inserted move of the table as "status@output line", with "<floor line" where proven.
std::string moves_of(const ReportModel& m) {
    std::string text;
    for (const TableRow& row : m.rows) {
        if (!convert::is_inserted(row.change.kind)) continue;
        text += std::string(status_names[static_cast<int>(row.status)]) + "@" + std::to_string(row.change.output_line);
        if (row.floor_known) text += "<" + std::to_string(row.floor_line);
        text += " ";
    }
    return text;
}

// Each row that is not an inserted move as "kind@output line", with "@X,Y" where XY is known.
std::string held_rows_of(const ReportModel& m) {
    std::string text;
    for (const TableRow& row : m.rows) {
        if (convert::is_inserted(row.change.kind)) continue;
        text += std::string(kind_names[static_cast<int>(row.change.kind)]) + "@" + std::to_string(row.change.output_line);
        if (row.xy_known) text += "@" + std::to_string(static_cast<int>(row.x)) + "," + std::to_string(static_cast<int>(row.y));
        text += " ";
    }
    return text;
}

// Each mark in drawing order as "status:count@lines", "?" before the lines of an unplaced one.
std::string marks_of(const ReportModel& m) {
    std::string text;
    for (const Mark& mark : m.marks) {
        text += std::string(status_names[static_cast<int>(mark.status)]) + ":" + std::to_string(mark.count) + "@";
        if (!mark.placed) text += "?";
        for (std::size_t i = 0; i < mark.lines.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(mark.lines[i]);
        text += " ";
    }
    return text;
}

struct ModeExpected {
    const char* moves;
    const char* held;
    const char* marks;
};

struct ReportCase {
    const char* name;
    const char* program;
    ModeExpected modes[4];  // plain, -s, -m, -m -z
};

// A pocket in two passes in the compact style the plain rules read, then a plunge into uncut stock
// at (50, 50), a slot from there to (60, 50), and a retract the plain rules blank.
const char* const pocket_and_stock =
    "N10G90G21G17\nN20G00Z5.\nN30G00X10.Y10.\nN40G01Z-1.F100\nN50G01X30.\nN60G01Y20.\nN70G01X10.\nN80G01Y10.\n"
    "N90G00Z5.\nN100G00X10.Y10.\nN110G01Z-2.F100\nN120G01X30.\nN130G00Z5.\nN140G00X50.Y50.\nN150G01Z-3.F100\n"
    "N160G01X60.\nN170G00Z5.\nN180G01Z-3.F100\nN190G01X50.\nN200M5\nN210M30\n%\n";

const ReportCase report_cases[] = {
    {"pocket passes, a plunge into uncut stock, a blanked retract", pocket_and_stock,
     {// The plain rules follow the level cut wherever the tool is: at (50, 50) nothing proves -1.95.
      {"surface@5 proven@13<10 unproven@18 ", "blanked@21@60,50 ", "proven:1@13 surface:1@5 unproven:1@18 "},
      {"surface@5 proven@13<10 raised@18 ", "blanked@21@60,50 ", "proven:1@13 surface:1@5 raised:1@18 "},
      // The slot's end at (60, 50) was cut to -3 by line 18, the feed that ends there.
      {"proven@12<9 proven@20<18 ", "", "proven:1@20 proven:1@12 "},
      {"surface@5 proven@13<10 surface@18 proven@22<20 ", "", "proven:1@22 proven:1@13 surface:1@18 surface:1@5 "}}},
    {"a floor cut again higher later keeps the line that cut it lowest",
     "G90\nG0X0Y0Z5.\nG1Z-2.F100\nG1X10.\nG0Z5.\nG0X0Y0\nG1Z-1.\nG1X10.\nG0Z5.\nG0X0Y0\nG1Z-3.\nG1X10.\nM30\n%\n",
     {{"", "", ""},
      {"", "", ""},
      // Lines 4 and 5 both reach -2 at (0, 0): the later one, 5, is the floor's line; line 9
      // passes there at -1 and changes nothing.
      {"proven@8<5 proven@13<5 ", "", "proven:2@8,13 "},
      {"surface@4 proven@9<6 proven@14<6 ", "", "proven:2@9,14 surface:1@4 "}}},
    {"an approach where Y is not known has a mark of its own",
     "N10G90\nN20G00Z5.\nN30G00X10.\nN40G01Z-1.F100\nN50G01X20.\nN60M5\nN70M30\n%\n",
     {{"surface@5 ", "", "surface:1@?5 "}, {"surface@5 ", "", "surface:1@?5 "}, {"", "", ""}, {"", "", ""}}},
    {"G91: the rules are held back", "G91\nG00X10.Y0\nG01Z-2.F100\nG01X5.\nG00Z2.\nG01Z-2.\nG01X-5.\nM30\n%\n",
     {{"", "g91@3 g91_retract@6 ", ""}, {"", "g91@3 g91_retract@6 ", ""}, {"", "", ""}, {"", "", ""}}},
    {"a descent after a tool length is not blanked",
     "N10G90G00X0Y0\nN20G43Z100.H01\nN30S1000M03\nN40G00Z10.\nN50G01Z-5.F100\nN60G01X10.\nN70G00Z100.\nM30\n%\n",
     {{"", "descent@5@0,0 ", ""}, {"", "descent@5@0,0 ", ""}, {"", "", ""}, {"surface@6 ", "", "surface:1@6 "}}},
    {"an approach that would go up is left out", "G90\nG00X3.4Y8.9Z0.05\nG01Z-0.2F100\nG01X5.\nG00Z5.\nM30\n%\n",
     {{"", "would_raise@3@3,8 ", ""}, {"", "would_raise@3@3,8 ", ""}, {"", "", ""}, {"", "", ""}}},
};

TEST(Report, StatusesFloorLinesRowsAndMarksInEveryMode) {
    for (const ReportCase& c : report_cases) {
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode_names[mode]);
            const Reported r = report_on(c.program, mode_options(mode));
            const ReportModel& m = r.model();
            EXPECT_EQ(moves_of(m), c.modes[mode].moves);
            EXPECT_EQ(held_rows_of(m), c.modes[mode].held);
            EXPECT_EQ(marks_of(m), c.modes[mode].marks);
            // The counts the console shows.
            std::uint64_t sum = 0;
            for (const std::uint64_t n : m.by_status) sum += n;
            EXPECT_EQ(sum, r.counts.approach_moves);
            EXPECT_EQ(m.inserted, r.counts.approach_moves);
            EXPECT_EQ(m.by_status[static_cast<int>(MoveStatus::raised)], r.counts.approaches_raised);
            if (mode >= 2) {
                EXPECT_EQ(m.by_status[static_cast<int>(MoveStatus::unproven)], 0u);
                EXPECT_EQ(m.by_status[static_cast<int>(MoveStatus::surface)], r.counts.approaches_on_work_top);
            }
            std::uint64_t blanked = 0;
            for (const TableRow& row : m.rows) blanked += row.change.kind == ChangeKind::blanked ? 1 : 0;
            EXPECT_EQ(blanked, r.counts.retracts_blanked);
            // What the page says of the output, beside the output itself.
            Crc32 crc;
            crc.add(r.output);
            EXPECT_EQ(m.output_crc, crc.value());
            EXPECT_EQ(m.output_bytes, r.output.size());
            EXPECT_EQ(m.output_lines, static_cast<std::uint64_t>(std::count(r.output.begin(), r.output.end(), '\n')));
        }
    }
}

TEST(Report, RowsAndHoverTextsGiveTheFloorAndTheLineAsRead) {
    const Reported r = report_on(pocket_and_stock, mode_options(0));
    const ReportModel& m = r.model();
    const auto proven = std::find_if(m.rows.begin(), m.rows.end(), [](const TableRow& row) {
        return convert::is_inserted(row.change.kind) && row.status == MoveStatus::proven;
    });
    ASSERT_NE(proven, m.rows.end());
    EXPECT_DOUBLE_EQ(proven->change.height, -0.95);
    EXPECT_DOUBLE_EQ(proven->floor, -1.0);
    EXPECT_DOUBLE_EQ(proven->x, 10.0);
    EXPECT_DOUBLE_EQ(proven->y, 10.0);
    EXPECT_NE(r.page.find("<title>行 13: G00 Z-0.950000 — 底 Z-1.000000 (行 10 で削った)</title>"), std::string::npos);
    // Each mark is one element with its status, count and line.
    EXPECT_NE(r.page.find("data-status=\"unproven\" data-count=\"1\" data-line=\"18\""), std::string::npos);
    // A blanked retract's row shows the line as read.
    EXPECT_NE(r.page.find("<td>空行にした</td><td class=\"num\"></td><td class=\"num floor-line\"></td>"
                          "<td class=\"text\">N170G00Z5.</td>"),
              std::string::npos);
}

TEST(Report, RedWarningExactlyWhenAMoveIsUnproven) {
    const std::string warning =
        "<p id=\"unproven-warning\" class=\"warning\">削った底が確かめられない接近移動 1 件</p>";
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode_names[mode]);
        const Reported r = report_on(pocket_and_stock, mode_options(mode));
        EXPECT_EQ(r.page.find(warning) != std::string::npos, mode == 0);
        EXPECT_EQ(r.page.find("id=\"unproven-warning\"") != std::string::npos, mode == 0);
    }
}

TEST(Report, SamePageForAnySplitOfTheOutput) {
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode_names[mode]);
        const std::string whole = report_on(pocket_and_stock, mode_options(mode)).page;
        for (const std::size_t block : {1u, 7u, 64u}) EXPECT_EQ(report_on(pocket_and_stock, mode_options(mode), block).page, whole);
    }
}

TEST(Report, OutputWithoutFinalLineEndAndWithStrayCarriageReturns) {
    // The changes say line 5 is an inserted move; the bytes around it are written oddly.
    const std::string output = "(Kestrune Ver 1.13)\r\nG90\r\nG0X0Y0Z5.\r\nG1Z-2.\rF100\r\nG00 Z-1.000000\r\nG1X1.";
    convert::ConversionChanges changes;
    convert::note_change(changes, ChangeKind::approach, 5, 3, -1.0);
    const auto builder = report_output(output, facts_of({}, {}), changes);
    EXPECT_EQ(builder->model.output_lines, 6u);
    EXPECT_EQ(builder->model.output_bytes, output.size());
    // "G1Z-2.\rF100" reads as G1Z-2.F100: the plunge at (0, 0) to -2 proves the move to -1.
    EXPECT_EQ(moves_of(builder->model), "proven@5<4 ");
}

TEST(Report, PageLoadsNothingAndEscapesTheProgramsText) {
    // A blanked retract whose comment is markup, and a name that is markup too.
    std::string program = pocket_and_stock;
    const std::string retract = "N170G00Z5.";
    program.insert(program.find(retract) + retract.size(), "(<script>alert 'x'</script> & \"q\" \xff)");
    const std::string name = "<img src=x onerror='a'>&\".nc";
    const Reported r = report_on(program, {}, 0, name);
    ASSERT_EQ(held_rows_of(r.model()), "blanked@21@60,50 ");
    const std::string& page = r.page;
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">"),
              std::string::npos);
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    // No element loads anything: no src or href attribute on any tag.
    EXPECT_FALSE(std::regex_search(page, std::regex("<[^>]*\\s(src|href)\\s*=")));
    EXPECT_NE(page.find("N170G00Z5.(&lt;script&gt;alert &#39;x&#39;&lt;/script&gt; &amp; &quot;q&quot; \xef\xbf\xbd)"),
              std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=&#39;a&#39;&gt;&amp;&quot;.nc"), std::string::npos);
}

// A large program: pocket passes over a grid of holes, 100 levels deep, cut again and again at the
// same places, with the plain rules' approaches: most proven, the first of each place on the
// surface.
std::string repeated_pockets(std::size_t target_lines) {
    std::string in = "N1G90G21G17\n";
    std::size_t lines = 1;
    for (int level = 1; lines < target_lines; ++level) {
        const double depth = -0.1 * level;
        for (int hole = 0; hole < 40 && lines < target_lines; ++hole) {
            const int x = (hole % 8) * 10, y = (hole / 8) * 10;
            in += "G00Z5.\nG00X" + std::to_string(x) + ".Y" + std::to_string(y) + ".\n";
            in += "G01Z" + std::to_string(depth) + "F100\n";
            in += "G01X" + std::to_string(x + 5) + ".\nG01Y" + std::to_string(y + 5) + ".\nG01X" + std::to_string(x) +
                  ".\nG01Y" + std::to_string(y) + ".\n";
            lines += 7;
        }
    }
    return in + "M5\nM30\n%\n";
}

TEST(Report, LargeProgramKeepsEveryMoveInItsMarksAndStaysSmall) {
    const std::string program = repeated_pockets(200'000);
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode_names[mode]);
        const auto start = std::chrono::steady_clock::now();
        const Reported r = report_on(program, mode_options(mode), 65536);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ReportModel& m = r.model();
        ASSERT_GT(r.counts.approach_moves, 20000u);
        std::uint64_t sum = 0;
        for (const Mark& mark : m.marks) sum += mark.count;
        EXPECT_EQ(sum, r.counts.approach_moves);
        // The page's own marks say the same.
        std::uint64_t page_sum = 0;
        std::size_t page_marks = 0;
        const std::regex count("class=\"mark [^\"]*\" data-status=\"[a-z]+\" data-count=\"([0-9]+)\"");
        for (auto it = std::sregex_iterator(r.page.begin(), r.page.end(), count); it != std::sregex_iterator(); ++it) {
            page_sum += std::stoull((*it)[1].str());
            ++page_marks;
        }
        EXPECT_EQ(page_sum, r.counts.approach_moves);
        EXPECT_EQ(page_marks, m.marks.size());
        EXPECT_LT(r.page.size(), 1'000'000u);
        EXPECT_EQ(m.rows.size(), convert::changed_rows_kept);
        EXPECT_GT(m.rows_left_out, 0u);
        EXPECT_NE(r.page.find("ほか " + std::to_string(m.rows_left_out) + " 行"), std::string::npos);
        std::printf("%s: %zu output bytes, page %zu bytes, %zu marks, %.2f s\n", mode_names[mode], r.output.size(),
                    r.page.size(), m.marks.size(), seconds);
    }
}

TEST(Report, MarksAreDrawnInStatusOrder) {
    const Reported r = report_on(pocket_and_stock, mode_options(0));
    std::string order;
    const std::regex status("class=\"mark s-([a-z]+)\"");
    for (auto it = std::sregex_iterator(r.page.begin(), r.page.end(), status); it != std::sregex_iterator(); ++it)
        order += (*it)[1].str() + " ";
    EXPECT_EQ(order, "proven surface unproven ");
}

// The thinning of a path: a path drawn again adds nothing, steps within a pixel are left out,
// and a scribble over the whole drawing stays within its budget and a coarse raster after it.
// The marks of every move grouped at once by cells of 1, 2, 4 ... times the size, in the smallest
// that hold no more than max_marks: what MarkCells must give, however it merges as the moves come.
std::vector<Mark> marks_grouped_at_the_end(const std::vector<MoveFact>& moves, const std::vector<std::pair<double, double>>& at,
                                           int width, int height, int cell, std::size_t max_marks) {
    const int columns = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    for (int f = 1;; f *= 2) {
        const int cols = (columns + f - 1) / f;
        std::map<std::pair<int, std::uint64_t>, Mark> grouped;  // by status and cell
        for (std::size_t i = 0; i < moves.size(); ++i) {
            const MoveFact& m = moves[i];
            int cx = std::clamp(static_cast<int>(std::floor(at[i].first / cell)), 0, columns - 1) / f;
            int cy = std::clamp(static_cast<int>(std::floor(at[i].second / cell)), 0, rows - 1) / f;
            if (!m.placed) cx = cy = 0;
            const std::uint64_t index =
                m.placed ? 1 + static_cast<std::uint64_t>(cy) * static_cast<std::uint64_t>(cols) + static_cast<std::uint64_t>(cx) : 0;
            Mark& mark = grouped[{static_cast<int>(m.status), index}];
            if (mark.count++ == 0) {
                mark.status = m.status;
                mark.placed = m.placed;
                mark.cell_x = cx;
                mark.cell_y = cy;
                mark.cell_size = cell * f;
                mark.first = m;
            }
            if (mark.lines.size() < mark_lines_kept) mark.lines.push_back(m.line);
        }
        if (grouped.size() <= max_marks || f * 2 > columns * 2 + rows * 2) {
            std::vector<Mark> out;
            for (auto& [key, mark] : grouped) out.push_back(std::move(mark));
            return out;
        }
    }
}

TEST(MarkCells, MergedAsTheMovesComeAreTheMarksOfAllMovesGroupedAtTheEnd) {
    // Moves of one status or of all, spread over the drawing, bunched in a corner, or partly
    // unplaced; every bound from one mark up, so that each merge happens at its last move.
    std::vector<std::size_t> bounds;
    for (std::size_t m = 1; m <= 80; ++m) bounds.push_back(m);
    for (const std::size_t m : {std::size_t{150}, std::size_t{400}, std::size_t{5000}}) bounds.push_back(m);
    std::mt19937_64 random(7);
    for (const int statuses : {1, 4}) {
        for (const int spread : {1200, 90, 7}) {
            std::vector<MoveFact> moves;
            std::vector<std::pair<double, double>> at;
            for (std::uint64_t line = 10; moves.size() < 3000; line += 1 + random() % 3) {
                MoveFact m;
                m.line = line;
                m.status = static_cast<MoveStatus>(random() % static_cast<std::uint64_t>(statuses));
                m.placed = random() % 50 != 0;
                moves.push_back(m);
                const auto within = static_cast<std::uint64_t>(spread);
                at.emplace_back(static_cast<double>(random() % within) + 0.5, static_cast<double>(random() % within) * 0.75);
            }
            for (const std::size_t max_marks : bounds) {
                SCOPED_TRACE(testing::Message() << statuses << " statuses, spread " << spread << ", max " << max_marks);
                MarkCells cells;
                cells.reset(1200, 900, 6, max_marks);
                for (std::size_t i = 0; i < moves.size(); ++i) cells.add(moves[i], at[i].first, at[i].second);
                const std::vector<Mark> got = cells.marks(),
                                        want = marks_grouped_at_the_end(moves, at, 1200, 900, 6, max_marks);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_EQ(got[i].status, want[i].status);
                    EXPECT_EQ(got[i].placed, want[i].placed);
                    EXPECT_EQ(got[i].cell_x, want[i].cell_x);
                    EXPECT_EQ(got[i].cell_y, want[i].cell_y);
                    EXPECT_EQ(got[i].cell_size, want[i].cell_size);
                    EXPECT_EQ(got[i].count, want[i].count);
                    EXPECT_EQ(got[i].lines, want[i].lines);
                    EXPECT_EQ(got[i].first.line, want[i].first.line);
                }
            }
        }
    }
}

TEST(PathLayer, ThinsRepeatsStepsAndScribbles) {
    PathLayer layer;
    layer.reset(100, 100, 1'000'000);
    for (int pass = 0; pass < 50; ++pass) {
        layer.add(10.5, 10.5, 90.5, 10.5);
        layer.add(90.5, 10.5, 90.5, 80.5);
        layer.add(90.5, 80.5, 10.5, 10.5);
    }
    EXPECT_EQ(layer.segments(), 3u);
    EXPECT_EQ(layer.path(), "M10 10l80 0l0 70l-80 -70");

    PathLayer steps;
    steps.reset(100, 100, 1'000'000);
    double x = 20.0;
    for (int k = 0; k < 1000; ++k, x += 0.01) steps.add(x, 50.0, x + 0.01, 50.0);
    EXPECT_EQ(steps.path(), "M20 50l0 0l1 0l1 0l1 0l1 0l1 0l1 0l1 0l1 0l1 0l1 0");

    PathLayer scribble;
    const std::size_t budget = 20'000;
    scribble.reset(1200, 900, budget);
    std::uint64_t state = 12345;
    auto next = [&state](double range) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0 * range;
    };
    double px = 600, py = 450;
    for (int k = 0; k < 1'000'000; ++k) {
        const double qx = next(1200), qy = next(900);
        scribble.add(px, py, qx, qy);
        px = qx;
        py = qy;
    }
    // Beyond the budget a segment must reach an 8 x 8 block not yet drawn: at most one per block.
    EXPECT_LT(scribble.segments(), budget / 4 + (1200 / 8 + 1) * (900 / 8 + 1));
    EXPECT_LT(scribble.path().size(), budget + 20 * (1200 / 8 + 1) * (900 / 8 + 1));
}

// Pockets of a few passes each after a tool change, which forgets what was cut: a span of the
// plan each, so that the plan reads thousands of spans ahead of the proof and waits for it.
std::string pockets_per_tool(int tools) {
    std::string in = "N1G90G21G17\n";
    for (int t = 0; t < tools; ++t) {
        const std::string x = std::to_string(t % 50 * 3) + ".", y = std::to_string(t / 50 % 40 * 3) + ".";
        in += "T1M06\nG00Z5.\nG00X" + x + "Y" + y + "\nG01Z-1.F100\nG01X" + std::to_string(t % 50 * 3 + 2) +
              ".\nG00Z5.\nG00X" + x + "Y" + y + "\nG01Z-2.\nG01Y" + std::to_string(t / 50 % 40 * 3 + 2) +
              ".\nG00Z5.\nG00X" + x + "Y" + y + "\nG01Z-0.5\n";
    }
    return in + "M5\nM30\n%\n";
}

// A hand-written program much larger than a piece of the drawing's read: G43 and G00Z10. before
// each plunge, arcs by I and J, and a row of G91 steps from wherever the last one left the tool,
// so that each piece is drawn right only from the exact state its first line starts in.
std::string steps_and_arcs(int rows) {
    std::string in = "%\nO1000\nN1G90G21G17G40G80\nT1M06\nG43Z100.H01\n";
    for (int r = 0; r < rows; ++r) {
        const std::string y = std::to_string(r % 40 * 2) + ".";
        in += "G00X0.Y" + y + "\nG00Z10.\nG01Z-" + std::to_string(1 + r % 3) + ".F80\n";
        in += "G02X4.Y" + y + "I2.J0.F200\nG91\n";
        for (int k = 0; k < 12; ++k) in += k % 4 == 3 ? "G01Y0.125\n" : "X0.5\n";
        in += "G03X-1.Y0.I-0.5J0.\nG90G00Z10.\n";
    }
    return in + "G91G28Z0.\nM30\n%\n";
}

TEST(ReportReads, ThreadedPageIsTheOneThreadPage) {
    struct Program {
        std::string text;
        std::vector<std::size_t> blocks;
    };
    std::vector<Program> programs;
    for (const ReportCase& c : report_cases) programs.push_back({c.program, {1, 7, 64, 4096}});
    programs.push_back({repeated_pockets(20'000), {64, 4096, 65536}});
    programs.push_back({pockets_per_tool(6000), {1000, 4096, 65536, 1 << 20}});
    programs.push_back({steps_and_arcs(4000), {4096, 65536}});
    for (const Program& program : programs) {
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(mode_names[mode]);
            const Reported one = report_on(program.text, mode_options(mode));
            for (const std::size_t block : program.blocks) {
                SCOPED_TRACE(block);
                const Reported threaded = report_on(program.text, mode_options(mode), block, "part.nc", true);
                EXPECT_EQ(threaded.page, one.page);
                EXPECT_EQ(threaded.model().inserted, one.counts.approach_moves);
            }
        }
    }
}

TEST(ReportReads, AFailedReadStopsBothReadsAndNoReportIsMade) {
    convert::ConversionChanges changes;
    convert::ConvertStream stream;
    stream.changes = &changes;
    const std::string output = proof::convert_buffer(pockets_per_tool(3000), mode_options(0), stream);
    for (const bool threaded : {false, true}) {
        // The plan's read, the proof's, and the drawing's (read 0 started again).
        for (const auto& [failing, pass] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{0, 2}}) {
            for (const std::size_t fail_at : {std::size_t{0}, output.size() / 3, output.size() - 1}) {
                SCOPED_TRACE(testing::Message() << "threaded " << threaded << " read " << failing << " pass " << pass
                                                << " at " << fail_at);
                ReportBuilder builder;
                report_begin(builder, facts_of({}, stream.counts), changes);
                MemoryReads memory{{output, output}, 4096, failing, fail_at, pass};
                EXPECT_FALSE(report_reads(builder, memory.reads(), memory.block, threaded));
            }
        }
    }
}

TEST(ReportReads, AnOutputChangedBetweenItsReadsEndsTheReads) {
    // The second read finds fewer or more spans than the first planned: neither read waits for
    // the other for ever, and what is drawn is what the third read finds.
    convert::ConversionChanges changes;
    convert::ConvertStream stream;
    stream.changes = &changes;
    const std::string longer = proof::convert_buffer(pockets_per_tool(6000), mode_options(0), stream);
    const std::string shorter = longer.substr(0, longer.size() / 5);
    for (const auto& [first, second] : {std::pair{std::string_view(longer), std::string_view(shorter)},
                                        std::pair{std::string_view(shorter), std::string_view(longer)}}) {
        ReportBuilder builder;
        report_begin(builder, facts_of({}, stream.counts), changes);
        MemoryReads memory{{first, second}, 4096};
        EXPECT_TRUE(report_reads(builder, memory.reads(), memory.block, true));
        EXPECT_EQ(builder.model.output_bytes, first.size());
    }
}

TEST(PackedWords, EveryLineComesBackAsRead) {
    // The drawing thread follows the lines from their packed words: every flag, code, letter and
    // plain value must come back, line after line, whatever the lines before held.
    const char* lines[] = {"N40G00X559.777Y425.978",
                           "",
                           "%",
                           "(POCKET)",
                           "/N50G01Z-0.5F100",
                           "G02X10.Y-3.25I1.5J-0.0R2",
                           "G91G01X#1Y[2]Z-.5",
                           "O1234",
                           "M97P20",
                           "G43H2Z100.",
                           "$H",
                           "G0X1Y2Z3A4B5C6U7V8W9",
                           "G1.5X",
                           "G#1X2",
                           "X-0.0Y1e3"};
    PackedWords packed;
    std::vector<motion::LineWords> read;
    for (const char* line : lines) {
        read.push_back(motion::read_words(line));
        pack_words(read.back(), packed);
    }
    ASSERT_EQ(packed.lines, std::size(lines));
    std::size_t at = 0;
    for (std::size_t k = 0; k < read.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        const motion::LineWords& a = read[k];
        const motion::LineWords b = unpack_words(packed, at);
        EXPECT_EQ(b.empty, a.empty);
        EXPECT_EQ(b.block_delete, a.block_delete);
        EXPECT_EQ(b.jump, a.jump);
        EXPECT_EQ(b.controller, a.controller);
        EXPECT_EQ(b.percent, a.percent);
        EXPECT_EQ(b.program_number, a.program_number);
        EXPECT_EQ(b.bad_code, a.bad_code);
        EXPECT_EQ(b.codes, a.codes);
        EXPECT_EQ(b.motion_code, a.motion_code);
        EXPECT_EQ(b.given, a.given);
        EXPECT_EQ(b.plain, a.plain);
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (!a.plain_number(letter)) continue;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(b.value(letter)), std::bit_cast<std::uint64_t>(a.value(letter)))
                << letter;
        }
    }
    EXPECT_EQ(at, packed.bytes.size());
}

TEST(Crc32, KnownValues) {
    const struct {
        const char* text;
        std::uint32_t crc;
    } cases[] = {{"", 0x00000000u}, {"123456789", 0xcbf43926u}, {"The quick brown fox jumps over the lazy dog", 0x414fa339u}};
    for (const auto& c : cases) {
        Crc32 whole;
        whole.add(c.text);
        EXPECT_EQ(whole.value(), c.crc) << c.text;
        Crc32 bytewise;
        for (const char ch : std::string_view(c.text)) bytewise.add(std::string_view(&ch, 1));
        EXPECT_EQ(bytewise.value(), c.crc) << c.text;
    }
}

}  // namespace
}  // namespace kestrune::report
