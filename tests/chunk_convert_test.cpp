// A program converted in pieces, each from the state the lines before it leave, is the program
// converted in one go: for every way of cutting small hand-written programs, for CAM-style
// programs cut every few lines, and for the real programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk_convert.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Hand-written programs whose reading carries from line to line what a piece must start from:
// numbering restarting at N0, a subprogram in G91, levels cut deeper and deeper, a drill cycle,
// a macro jump (which keeps every N-word), and the text-stream bytes.
const char* const small_programs[] = {
    // A main program and its subprogram in one file, numbered from N0 again.
    "%\nO1000\nN10G90G21G17G40G80\nN20T1M06\nN30G43Z100.H01\nN40G00X10.Y10.\nN50G00Z10.\nN60G01Z-2.F80\n"
    "N70G01X20.\nN80G00Z10.\nN90G00X30.Y10.\nN100G01Z-2.F80\nN110M98P2000\nN120M30\nO2000\nN0G91G01X5.\n"
    "N10G01Y5.\nN20G90G00Z10.\nN30G00X40.Y40.\nN40G01Z-3.F60\nN50M99\n%\n",
    // Levels cut deeper at one place, the retract blanked before each plunge.
    "N1G90G00X0Y0\nN2G00Z5.\nN3G01Z-1.F100\nN4G01X10.\nN5G00Z5.\nN6G00X0Y0\nN7G01Z-2.F100\nN8G01X10.\n"
    "N9G00Z5.\nN0G00X0Y0\nN10G01Z-3.F100\nN20G01X10.\nN30G00Z5.\nN5G00X0Y0\nN6G01Z-4.F100\nN7M30\n",
    // G91 steps, a drill cycle, G43 Z100. H01 then G00Z10. before a plunge.
    "G90G54G00X0Y0\nG43Z100.H01\nG00Z10.\nG01Z-1.F80\nG91\nX0.5\nY0.5\nX0.5\nG90\nG00Z10.\n"
    "G81X5.Y5.Z-3.R2.F50\nX6.\nG80\nG00X0Y0\nG00Z10.\nG01Z-2.F80\nG01X3.\nG00Z10.\nM30\n",
    // A macro jump: every N-word is kept, however the pieces fall.
    "N10#1=0\nN20G00X1.Y1.\nN30G00Z5.\nN40G01Z-1.F100\nN50#1=#1+1\nN60IF[#1LT3]GOTO20\nN0G00Z5.\n"
    "N10G00X2.Y2.\nN20G01Z-2.F100\nN30M30\n",
    // CR LF, a stray CR, an N-word split by a CR, an empty line, and a Ctrl-Z.
    "N10G00X1.Y1.\r\nN20G00Z5.\r\nN30G01Z-1.F100\r\nN\r0G00X2.Y2.\r\n\r\nN5G0\r0Z5.\nN6G01Z-2.F100\n"
    "N7G01X3.\r\nN8G00Z5.\r\nM30\r\n\x1a\r\n",
    // Lines that renumbered read otherwise ("N1NG1X5Y5", "N+0G01Z-1", "N1.$G1X0"), and no last LF.
    "N100G00X1.Y1.\nN1NG1X5Y5\nN0G00Z5.\nN+0G01Z-1.F10\nN1.$G1X0\nN2G00Z5.\nN3G00X1.Y1.\nN4G01Z-2.F10\n"
    "N5G01X2.\nN6G00Z5.\nM30",
};

using testing::pockets;

// Every line end of a text, as piece ends.
std::vector<std::size_t> line_ends(std::string_view in) {
    std::vector<std::size_t> ends;
    for (std::size_t k = 0; k < in.size(); ++k)
        if (in[k] == '\n') ends.push_back(k + 1);
    return ends;
}

// Pieces of every `lines` lines.
std::vector<std::size_t> every(const std::vector<std::size_t>& ends, std::size_t lines) {
    std::vector<std::size_t> cut;
    for (std::size_t k = lines - 1; k < ends.size(); k += lines) cut.push_back(ends[k]);
    return cut;
}

// Seeded from the piece before with no lines to bring it up to date, most pieces start in a state
// that is not theirs and are converted again; seeded a few lines or much earlier, most are right.
const std::size_t warm_sizes[] = {0, 40, 1 << 20};

TEST(ConvertInPieces, EveryCutOfSmallProgramsIsTheWholeConversion) {
    for (const char* text : small_programs) {
        const std::string_view in = text;
        SCOPED_TRACE(in.substr(0, 40));
        for (const bool keep : {false, true}) {
            convert::ConvertOptions options;
            options.keep_block_numbers = keep;
            const std::string whole = convert::convert_plain(in, options);
            const std::vector<std::size_t> ends = line_ends(in);
            ASSERT_LT(ends.size(), 32u);
            // Every set of piece ends among the first 14 lines; beyond, every pair.
            const std::size_t subset_lines = std::min<std::size_t>(ends.size(), 14);
            for (std::uint32_t mask = 0; mask < (1u << subset_lines); ++mask) {
                std::vector<std::size_t> cut;
                for (std::size_t k = 0; k < subset_lines; ++k)
                    if ((mask >> k & 1) != 0) cut.push_back(ends[k]);
                for (std::size_t warm : warm_sizes)
                    ASSERT_EQ(convert::convert_in_pieces(in, options, cut, warm), whole) << "mask " << mask << " warm " << warm;
            }
            for (std::size_t a = 0; a < ends.size(); ++a)
                for (std::size_t b = a + 1; b < ends.size(); ++b)
                    for (std::size_t warm : warm_sizes) {
                        const std::size_t cut[] = {ends[a], ends[b]};
                        ASSERT_EQ(convert::convert_in_pieces(in, options, cut, warm), whole)
                            << "ends " << a << ", " << b << " warm " << warm;
                    }
        }
    }
}


// The counts are those of the whole conversion too: each piece counts the lines it converts, not
// those it reads ahead or reads to bring its seed up to date.
TEST(ConvertInPieces, LongProgramsCutEveryFewLinesAreTheWholeConversion) {
    const std::string programs[] = {pockets(300), testing::crlf(pockets(120))};
    for (const std::string& in : programs) {
        convert::ConvertStream one;
        const std::string whole = convert::convert_plain(in, {}, one);
        const std::vector<std::size_t> ends = line_ends(in);
        for (std::size_t lines : {1u, 2u, 3u, 4u, 5u, 7u, 16u, 100u, 1000u})
            for (std::size_t warm : {std::size_t{0}, std::size_t{200}, std::size_t{4096}}) {
                SCOPED_TRACE("every " + std::to_string(lines) + " lines, warm " + std::to_string(warm));
                convert::ConvertStream pieces;
                ASSERT_EQ(convert::convert_in_pieces(in, {}, every(ends, lines), warm, pieces), whole);
                EXPECT_EQ(pieces.counts.lines, one.counts.lines);
                EXPECT_EQ(pieces.counts.approach_moves, one.counts.approach_moves);
                EXPECT_EQ(pieces.counts.retracts_blanked, one.counts.retracts_blanked);
                EXPECT_EQ(pieces.counts.blocks_renumbered, one.counts.blocks_renumbered);
                EXPECT_EQ(pieces.output_lines, one.output_lines);
            }
    }
}

TEST(ConvertInPieces, RealProgramsInPiecesAreTheWholeConversion) {
    const fs::path root = KESTRUNE_REAL_CORPUS;
    const std::vector<fs::path> files = testing::real_programs(root);
    if (files.empty()) KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        const std::string in = testing::read_file(path.string());
        const std::string whole = convert::convert_plain(in);
        const std::vector<std::size_t> ends = line_ends(in);
        for (std::size_t lines : {13u, 500u})
            for (std::size_t warm : {std::size_t{0}, std::size_t{4096}})
                ASSERT_EQ(convert::convert_in_pieces(in, {}, every(ends, lines), warm), whole)
                    << "every " << lines << " lines, warm " << warm;
    }
}

// The block numbering followed on its own is the numbering the conversion leaves after the same
// lines, at every line start: restarts at N0, numbers past the limit, CR LF, stray CR bytes, an
// N-word split by a CR and a CR before the N.
TEST(ConvertInPieces, TheNumberingFollowedAloneIsTheConversionsAtEveryLine) {
    std::string in = std::string(small_programs[0]) + small_programs[1] + small_programs[4] + small_programs[5];
    in += "N9999990G00X1.\nN9999999X2.\nN0X3.\n\rN20X4.\nN\r30X5.\r\r\nN0\r\nN40X6.\r\n";
    in += testing::crlf(pockets(40));
    in.erase(std::remove(in.begin(), in.end(), '\x1a'), in.end());
    const std::vector<std::size_t> ends = line_ends(in);
    for (std::size_t k = 0; k + 3 < ends.size(); ++k) {
        const std::size_t at = ends[k];
        convert::ConvertStream stream;
        std::string out;
        convert::convert_begin(stream, out);
        convert::convert_feed(stream, std::string_view(in).substr(0, convert::read_ahead_end(in, at)), out);
        convert::NumberingReader reader;
        // Followed in two parts, cut anywhere before the line start.
        const std::size_t split = convert::line_start_before(in, at * 5 / 7);
        convert::follow_numbering(reader, std::string_view(in).substr(0, split));
        convert::follow_numbering(reader, std::string_view(in).substr(split, at - split));
        ASSERT_EQ(reader.numbering.block_number, stream.state.block_number) << "line " << k;
        ASSERT_EQ(reader.numbering.last_block_number, stream.state.last_block_number) << "line " << k;
        ASSERT_EQ(reader.numbering.block_offset, stream.state.block_offset) << "line " << k;
    }
}

// Seeded from the state a piece earlier with its numbering followed, and brought up to date by a
// few thousand bytes of lines, a piece of a CAM-style job starts in its exact state: the pieces
// are seldom converted twice.
TEST(ConvertInPieces, APieceSeededAPieceEarlierStartsInItsExactState) {
    const std::string in = pockets(300);
    const std::vector<std::size_t> ends = line_ends(in);
    convert::ConvertStream piece_stream;
    convert::PieceResult result;
    std::size_t right = 0, pieces = 0;
    for (std::size_t k = 200; k + 40 < ends.size(); k += 37) {
        const std::size_t at = ends[k], earlier_at = ends[k - 37], warm = convert::line_start_before(in, at - 2000);
        convert::ConvertStream stream;
        std::string out;
        convert::convert_begin(stream, out);
        convert::convert_feed(stream, std::string_view(in).substr(0, convert::read_ahead_end(in, earlier_at)), out);
        const convert::LineEntry earlier = convert::entry_of(stream);
        convert::convert_feed(stream, std::string_view(in).substr(convert::read_ahead_end(in, earlier_at),
                                                                  convert::read_ahead_end(in, at) - convert::read_ahead_end(in, earlier_at)), out);
        convert::NumberingReader reader;
        convert::follow_numbering(reader, std::string_view(in).substr(0, warm));
        convert::convert_piece(piece_stream, std::string_view(in).substr(warm, convert::read_ahead_end(in, ends[k + 37]) - warm),
                               at - warm, convert::seed_of(earlier, reader), result);
        ++pieces;
        if (convert::same_entry(result.entry, convert::entry_of(stream))) ++right;
    }
    EXPECT_EQ(right, pieces);
}

// A conversion handed over to pieces between any two feeds goes on exactly where it stood: the
// lines it read ahead and the line it was reading are given back as bytes.
TEST(ConvertInPieces, AStreamHandedOverAnywhereGoesOnAsOne) {
    const std::string in = std::string(small_programs[0]) + small_programs[4];
    const std::string whole = convert::convert_plain(in);
    for (std::size_t split = 0; split <= in.size(); ++split) {
        convert::ConvertStream first;
        std::string out;
        convert::convert_begin(first, out);
        convert::convert_feed(first, std::string_view(in).substr(0, split), out);
        if (first.input_ended) continue;  // past the Ctrl-Z nothing is handed over
        std::vector<char> held;
        const convert::LineEntry entry = convert::hand_over(first, held);
        const convert::ConvertCounts counts = first.counts;
        convert::ConvertStream rest;
        convert::convert_resume(rest, entry);
        rest.counts = counts;
        convert::convert_feed(rest, {held.data(), held.size()}, out);
        convert::convert_feed(rest, std::string_view(in).substr(split), out);
        convert::convert_finish(rest, out);
        ASSERT_EQ(out, whole) << "split at " << split;
        convert::ConvertStream one;
        convert::convert_plain(in, {}, one);
        EXPECT_EQ(rest.counts.lines, one.counts.lines) << "split at " << split;
        EXPECT_EQ(rest.ctrl_z_line, one.ctrl_z_line) << "split at " << split;
    }
}

}  // namespace
}  // namespace kestrune
