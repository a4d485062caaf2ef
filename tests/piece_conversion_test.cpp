// A large program without options is converted in pieces on threads: the file written, the counts
// and every failure told are those of the conversion in turn, however small the pieces, whatever
// the program makes of their seeds, and wherever the threads are when a read or a write fails.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "chunk_convert.hpp"
#include "convert_file.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using testing::RecordingPlatform;

using testing::pockets;


// G91 steps from one G90 Z at the start: no piece seeded from an older state starts right, and
// the program is converted in turn after a few.
std::string g91_steps(int rows) {
    std::string in = "G90G00Z10.\nG91\n";
    for (int r = 0; r < rows; ++r) in += r % 3 == 0 ? "G00Z-0.25\n" : r % 3 == 1 ? "G01Z-0.5F50\n" : "G00Z0.5\n";
    return in + "G90\nM30\n";
}

struct PieceProgram {
    const char* name;
    std::string text;
};

std::vector<PieceProgram> piece_programs() {
    const std::string pocket = pockets(120);
    std::string mixed;
    for (std::size_t from = 0; from < pocket.size();) {
        const std::size_t lf = pocket.find('\n', from);
        mixed += pocket.substr(from, lf - from) + (lf % 5 == 0 ? "\r\r\n" : lf % 5 == 1 ? "\n" : "\r\n");
        if (lf % 13 == 0) mixed += "N\r77G00Z5.\n";
        from = lf + 1;
    }
    return {
        {"pockets", pocket},
        {"CR LF, stray CR bytes, no last line end", mixed + "G00Z5."},
        {"G91 steps", g91_steps(3000)},
        {"a jump found late", pocket + "N5IF[#1LT3]GOTO10\nG00Z5.\nM30\n"},
        {"padding after a Ctrl-Z", pocket + "\x1a   \r\n\x1a"},
        // Longer than the reader holds before it leaves the rest to the conversion in turn.
        {"a long line", pocket.substr(0, 9000) + "(" + std::string(700000, 'X') + ")\n" + pocket.substr(9000)},
    };
}

struct Tuning {
    std::size_t read_block, after, piece, warm;
    unsigned threads;
};

const Tuning tunings[] = {
    {7, 1, 64, 0, 3},        {4096, 1, 64, 200, 2},      {4096, 5000, 1000, 200, 3},
    {1 << 16, 1, 1 << 14, 1 << 16, 4}, {333, 1, 2000, 0, 1}, {4096, 1, 700, 1 << 12, 8},
};

TEST(PieceConversion, ProgramsConvertedInPiecesOnThreadsAreTheOneThreadOutput) {
    for (const PieceProgram& program : piece_programs()) {
        SCOPED_TRACE(program.name);
        convert::ConvertStream one;
        std::string expected = convert::convert_plain(program.text, {}, one);
        const bool keeps = convert::must_keep_block_numbers(one) || one.counts.blocks_kept != 0;
        for (const Tuning& t : tunings) {
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE("piece " + std::to_string(t.piece) + ", warm " + std::to_string(t.warm) + ", threads " +
                             std::to_string(t.threads) + ", round " + std::to_string(round));
                RecordingPlatform system;
                system.processors = 4;
                system.read_block = t.read_block;
                system.files["p.nc"] = program.text;
                driver::FileBuffers buffers;
                buffers.pieces = {.after_bytes = t.after, .piece_bytes = t.piece, .warm_bytes = t.warm,
                                  .bytes_in_flight = 24 << 20, .threads = t.threads};
                ASSERT_EQ(driver::convert_file("p.nc", system, buffers, {}), platform::IoStatus::ok);
                ASSERT_TRUE(system.files["p済.ncd"] == expected);
                const convert::ConvertCounts& c = buffers.stream.counts;
                EXPECT_EQ(c.lines, one.counts.lines);
                EXPECT_EQ(c.approach_moves, one.counts.approach_moves);
                EXPECT_EQ(c.retracts_blanked, one.counts.retracts_blanked);
                EXPECT_EQ(c.blocks_renumbered, one.counts.blocks_renumbered);
                EXPECT_EQ(c.blocks_kept != 0, keeps);
                EXPECT_EQ(buffers.stream.output_lines, one.output_lines);
            }
        }
    }
}

// A read or a write that fails while pieces are on their threads fails the file as the conversion
// in turn fails it: the same status, the same line of a Ctrl-Z with content after it, no output.
// The failures come past the first MiB, where the conversion in turn reads and writes on threads
// too; a write that fails is told before a read that fails half a MiB after it.
TEST(PieceConversion, FailuresAreThoseOfTheConversionInTurn) {
    const std::string program = pockets(19000);
    ASSERT_GT(program.size(), 3u << 20);
    std::string after_ctrl_z = program;
    after_ctrl_z.insert(after_ctrl_z.find('\n', 2u << 20) + 1, "\x1a" "G00Z5.\n");
    struct Row {
        const char* name;
        const std::string* text;
        std::size_t read_fails_at, write_fails_at;
    };
    const std::size_t never = ~std::size_t{0};
    const Row rows[] = {
        {"a read fails", &program, 5u << 19, never},
        {"a write fails", &program, never, 3u << 19},
        {"a write fails, then a read", &program, 5u << 19, 2u << 20},
        {"content after a Ctrl-Z", &after_ctrl_z, never, never},
    };
    const Tuning piece_tunings[] = {
        {4096, 1, 1000, 200, 2}, {1 << 16, 1, 1 << 14, 1 << 16, 4}, {1 << 16, 1 << 20, 1 << 20, 1 << 14, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto run = [&](unsigned processors, const Tuning& t, bool slow) {
            RecordingPlatform system;
            system.processors = processors;
            system.read_block = t.read_block;
            system.files["p.nc"] = *row.text;
            system.files["p済.ncd"] = "an older output";
            system.fail_read_at = row.read_fails_at;
            system.fail_write_at = row.write_fails_at;
            if (slow) system.write_time = std::chrono::milliseconds(20);
            driver::FileBuffers buffers;
            buffers.pieces = {.after_bytes = t.after, .piece_bytes = t.piece, .warm_bytes = t.warm,
                              .bytes_in_flight = 24 << 20, .threads = t.threads};
            const platform::IoStatus s = driver::convert_file("p.nc", system, buffers, {});
            EXPECT_EQ(system.files["p済.ncd"], "an older output");
            return s;
        };
        const platform::IoStatus in_turn = run(1, piece_tunings[1], false);
        ASSERT_FALSE(in_turn == platform::IoStatus::ok);
        for (const Tuning& t : piece_tunings)
            for (int round = 0; round < 3; ++round) {
                // Slow writes, each piece's written apart: only for pieces of many lines.
                const platform::IoStatus s = run(4, t, round == 2 && t.piece >= (1u << 14));
                EXPECT_TRUE(s.result == in_turn.result && s.failure.file == in_turn.failure.file &&
                            s.failure.reason == in_turn.failure.reason && s.failure.code == in_turn.failure.code)
                    << "piece " << t.piece << ", round " << round;
            }
    }
}

}  // namespace
}  // namespace kestrune
