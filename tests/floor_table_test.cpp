// The streaming floors against brute force: the table that keeps, for positions planned in a first
// read, the lowest height reached near each, must answer exactly as a scan of every feed move
// since the last forgetting event would.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>

#include "brute_floors.hpp"
#include "floor_table.hpp"
#include "motion_reader.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace motion;

using fuzz::BruteFloors;

// The input's lines as the conversion reads them: CR dropped, cut at the first Ctrl-Z.
std::vector<std::string> lines_as_read(std::string text) {
    if (auto z = text.find('\x1a'); z != std::string::npos) text.resize(z);
    std::erase(text, '\r');
    std::vector<std::string> lines = testing::split_lines(text);
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\n') line.pop_back();
    return lines;
}

// Where a rapid ends: after a line in G0 that names an axis, at a known XY in G90, outside the
// modes that leave the programmed path.
bool rapid_end(const MotionState& s, const LineEffect& e, QueryPoint& p) {
    return s.motion == MotionMode::rapid && (e.named_x || e.named_y || e.named_z) && approach_position(s, p.x, p.y);
}

struct Comparison {
    std::size_t queries = 0;
    std::size_t with_floor = 0;
};

// Plans the rapid end points span by span, then reads the program again with the table and the
// brute force side by side and compares them at every rapid end point planned.
Comparison compare_floors(const std::vector<std::string>& lines, std::size_t max_queries) {
    std::vector<std::vector<QueryPoint>> spans(1);
    {
        MotionState state;
        auto forget = [](void* context) { static_cast<std::vector<std::vector<QueryPoint>>*>(context)->emplace_back(); };
        const EvidenceSink sink{&spans, nullptr, nullptr, forget};
        std::size_t planned = 0;
        for (const std::string& line : lines) {
            const LineEffect e = read_motion_line(state, line, sink);
            QueryPoint p;
            if (rapid_end(state, e, p)) {
                spans.back().push_back(p);
                if (++planned == max_queries) break;
            }
        }
        for (auto& span : spans) make_distinct(span);
    }
    struct Second {
        FloorTable table;
        BruteFloors brute;
        std::vector<std::vector<QueryPoint>>* spans;
        std::size_t next_span = 1;
    } second{{}, {}, &spans};
    second.table.reset(spans[0]);
    auto segment = [](void* c, const Segment& m) {
        auto& s = *static_cast<Second*>(c);
        s.table.add(m);
        s.brute.add(m);
    };
    auto arc = [](void* c, const Arc& m) {
        auto& s = *static_cast<Second*>(c);
        s.table.add(m);
        s.brute.add(m);
    };
    auto forget = [](void* c) {
        auto& s = *static_cast<Second*>(c);
        s.table.reset(s.next_span < s.spans->size() ? (*s.spans)[s.next_span++] : std::vector<QueryPoint>{});
        s.brute.clear();
    };
    const EvidenceSink sink{&second, segment, arc, forget};
    MotionState state;
    Comparison c;
    for (std::size_t i = 0; i < lines.size() && c.queries < max_queries; ++i) {
        const LineEffect e = read_motion_line(state, lines[i], sink);
        QueryPoint p;
        if (!rapid_end(state, e, p)) continue;
        ++c.queries;
        double streamed = 0, scanned = 0;
        const bool in_table = second.table.floor_at(p.x, p.y, streamed);
        const bool in_scan = second.brute.floor_at(p.x, p.y, scanned);
        EXPECT_EQ(in_table, in_scan) << "line " << i + 1 << ": " << lines[i];
        if (in_table && in_scan) {
            EXPECT_EQ(streamed, scanned) << "line " << i + 1 << ": " << lines[i];
        }
        if (in_scan) ++c.with_floor;
        if (::testing::Test::HasFailure()) break;
    }
    return c;
}

// The scan costs the moves times the end points of a span; no real program comes near this many.
constexpr std::size_t max_queries_per_program = 20000;

TEST(FloorTable, RealProgramsMatchBruteForce) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    const std::vector<fs::path> files = testing::real_programs(root);
    if (files.empty()) KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root);
    Comparison total;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const Comparison c = compare_floors(lines_as_read(testing::read_file(file.string())), max_queries_per_program);
        total.queries += c.queries;
        total.with_floor += c.with_floor;
        if (HasFailure()) break;
    }
    EXPECT_GT(files.size(), 10u);
    EXPECT_GT(total.with_floor, 0u);
    std::cout << "[ floors   ] " << files.size() << " programs, " << total.queries << " rapid end points, "
              << total.with_floor << " with a floor\n";
}

// Programs made up of random moves over a small area, where many end points fall on earlier
// cuts, on the grid's edges and on its cells' corners.
TEST(FloorTable, RandomProgramsMatchBruteForce) {
    std::mt19937_64 random(5);
    auto pick = [&random](std::initializer_list<const char*> words) {
        return std::string(*(words.begin() + std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)));
    };
    auto coordinate = [&random](int range) {
        const int whole = std::uniform_int_distribution<int>(-range, range)(random);
        const int part = std::uniform_int_distribution<int>(0, 3)(random);
        static const char* const parts[] = {"", ".5", ".0005", ".001"};
        return std::to_string(whole) + parts[part];
    };
    Comparison total;
    for (int program = 0; program < 200; ++program) {
        const int range = program % 3 == 0 ? 2 : program % 3 == 1 ? 20 : 2000;
        std::vector<std::string> lines = {"G90G17"};
        for (int n = 0; n < 300; ++n) {
            std::string line = pick({"G0", "G1", "G1", "G2", "G3", "G1", "G0", ""});
            line += "X" + coordinate(range) + "Y" + coordinate(range);
            if (n % 3 == 0) line += "Z" + coordinate(2);
            if (line[0] == 'G' && (line[1] == '2' || line[1] == '3'))
                line += n % 2 ? "R" + coordinate(range) : "I" + coordinate(range) + "J" + coordinate(range);
            if (n % 97 == 0) line += "T2";
            lines.push_back(line);
        }
        const Comparison c = compare_floors(lines, 100000);
        total.queries += c.queries;
        total.with_floor += c.with_floor;
        if (HasFailure()) break;
    }
    EXPECT_GT(total.with_floor, 1000u);
}

// A floor is given only at the positions the table was given, found by their exact coordinates:
// a position a rounding away from one, or outside them all, has none, however near a move passed.
TEST(FloorTable, OnlyThePositionsGivenHaveFloors) {
    for (const double spread : {0.002, 1.0, 400.0, 2e4}) {
        SCOPED_TRACE(spread);
        std::vector<QueryPoint> points;
        for (int i = 0; i < 40; ++i) points.push_back({i * spread, (i % 5) * spread / 3});
        make_distinct(points);
        FloorTable table;
        table.reset(points);
        for (const QueryPoint& p : points) table.add(Segment{{p.x, p.y, 1.0}, {p.x, p.y, -p.x - 1.0}});
        for (const QueryPoint& p : points) {
            double z = 0;
            ASSERT_TRUE(table.floor_at(p.x, p.y, z));
            EXPECT_NEAR(z, -p.x - 1.0, 1e-9 * (1 + p.x));
            for (const QueryPoint& off : {QueryPoint{std::nextafter(p.x, 1e300), p.y}, QueryPoint{p.x, std::nextafter(p.y, -1e300)},
                                          QueryPoint{p.x + spread * 1e-3, p.y}, QueryPoint{p.x, p.y - 1e6}, QueryPoint{-1e9, p.y},
                                          QueryPoint{std::nan(""), p.y}})
                EXPECT_FALSE(table.floor_at(off.x, off.y, z)) << off.x << " " << off.y;
        }
    }
}

// The line a report gives for a floor: the one that reached the lowest height, the latest among
// heights equal within noise; a later, higher pass changes nothing, and nothing is kept unless asked.
TEST(FloorTable, LineOfEachFloor) {
    struct Move {
        std::uint64_t line;
        Segment segment;
    };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        bool kept;
        bool found;
        std::uint64_t line;
        double floor;
    };
    const Segment plunge_2{{0, 0, 5}, {0, 0, -2}}, across_2{{0, 0, -2}, {10, 0, -2}}, across_1{{-5, 0, -1}, {5, 0, -1}};
    const Segment noisy_2{{-5, 0, -2 + 5e-10}, {5, 0, -2 + 5e-10}}, deeper{{-5, 0, -3}, {5, 0, -3}};
    const Case cases[] = {
        {"lowest, then the latest of equals", {{4, plunge_2}, {5, across_2}}, true, true, 5, -2},
        {"a higher pass later", {{4, plunge_2}, {7, across_1}}, true, true, 4, -2},
        {"equal within noise is the later line", {{4, plunge_2}, {9, noisy_2}}, true, true, 9, -2},
        {"a deeper pass later", {{4, plunge_2}, {7, across_1}, {11, deeper}}, true, true, 11, -3},
        {"lines not kept", {{4, plunge_2}}, false, false, 0, -2},
        {"nothing near", {{4, Segment{{3, 3, -1}, {4, 4, -1}}}}, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloorTable table;
        table.keep_lines(c.kept);
        table.reset({{0, 0}});
        for (const Move& m : c.moves) {
            table.set_line(m.line);
            table.add(m.segment);
        }
        std::uint64_t line = 0;
        EXPECT_EQ(table.floor_line_at(0, 0, line), c.found);
        double floor = 0;
        if (c.found) {
            EXPECT_EQ(line, c.line);
            ASSERT_TRUE(table.floor_at(0, 0, floor));
            EXPECT_DOUBLE_EQ(floor, c.floor);
        }
    }
}

}  // namespace
}  // namespace kestrune
