// A large program converted in pieces, on as many threads as the machine gives: each piece starts
// at a line start in the exact state the lines before it leave, so that the pieces written one
// after another are the bytes of the whole program converted in one go. Nothing here runs a thread:
// these are the steps a caller runs on its threads, and checks in the order of the pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"

namespace kestrune::convert {

// Where the conversion stands at a line start: all that the lines before hand on to the lines
// after it and that decides the bytes written for them. The lines read ahead are not part of it:
// a piece holds its own.
struct LineEntry {
    ConversionState state;
    motion::MotionState reading;
};

// Whether two entries are the same to the bit: 0.0 and -0.0 are two depths, which may be written
// differently.
bool same_entry(const LineEntry& a, const LineEntry& b);

// A line is converted once this many lines after it have been read: a piece's conversion reads
// that many lines past its last one.
inline constexpr std::size_t lines_read_ahead = 3;

// Where the stream stands, between two feeds.
LineEntry entry_of(const ConvertStream& stream);

// Starts the stream again at a line start of a file already begun, from the entry given: no header
// is written; the counts, the lines written and the flags start from nothing.
void convert_resume(ConvertStream& stream, const LineEntry& entry);

// Hands the conversion of a file over to its pieces: the bytes read and not yet converted (the
// lines read ahead, each with its LF, then the line being read) are appended to held, and the
// stream's counts keep only the lines converted. Returns where the stream stands.
LineEntry hand_over(ConvertStream& stream, std::vector<char>& held);

// The end of the lines_read_ahead-th line that ends after at, or npos where bytes hold fewer or a
// Ctrl-Z comes first: a piece whose lines end at `at` must hold its bytes up to there.
std::size_t read_ahead_end(std::string_view bytes, std::size_t at);

// The line start at or before at: the byte after the LF before it, or 0.
std::size_t line_start_before(std::string_view bytes, std::size_t at);

// What converting a piece gave.
struct PieceResult {
    std::string out;
    LineEntry entry;  // where its lines began, as the conversion of the piece found it
    LineEntry exit;   // where they left the conversion
    ConvertCounts counts;
    std::uint64_t output_lines = 0;
    bool block_jump = false;
    bool renumbered = false;
};

// Converts the lines of bytes that start at or after lines_at, whose bytes end with the lines read
// ahead of the last of them (read_ahead_end). The lines before lines_at are converted first from
// seed, their bytes thrown away, so that the piece's lines start from where they leave it; with
// lines_at 0 the seed is the entry itself. The stream is the caller's, for its memory.
void convert_piece(ConvertStream& stream, std::string_view bytes, std::size_t lines_at, const LineEntry& seed,
                   PieceResult& result);

// The block numbering alone, followed line by line as the conversion renumbers (renumber.hpp): the
// numbering a piece starts from is not a guess.
struct NumberingReader {
    ConversionState numbering = start_state();  // only its block numbers are followed
    std::string line;  // a line with a CR in it, without its CR bytes
};

// Moves the numbering past the complete lines in bytes, which starts at a line start and ends at
// one.
void follow_numbering(NumberingReader& reader, std::string_view bytes);

// The state seed for a piece: its block numbering from the reader, all else from an exact entry
// seen before it, a piece or a few earlier, which the lines before the piece bring up to date.
LineEntry seed_of(const LineEntry& earlier, const NumberingReader& reader);
// The same with the block numbering of a state (another seed's, followed to the same line).
LineEntry seed_of(const LineEntry& earlier, const ConversionState& numbering);

// Gives back the memory the stream holds for lines of more than `bytes`: a thread that converted a
// piece ending in a long line would otherwise hold its copy to the end of the file.
void release_long_lines(ConvertStream& stream, std::size_t bytes);

// Adds a piece converted after the lines the stream has counted, as one conversion counts them:
// its counts, its lines written and its flags. The raised lines are not kept: pieces are converted
// only where nothing is raised.
void add_piece(ConvertStream& stream, const PieceResult& piece);

// The stream goes on itself at a line start after the pieces added to it: as convert_resume, but
// the counts, the lines written and the flags stay.
void continue_after_pieces(ConvertStream& stream, const LineEntry& entry);

// The whole conversion of an input held in memory in pieces converted in turn, as threads convert
// them: a piece ends at each of piece_ends that is the end of a line (an offset just after an LF)
// after the piece's start, with its lines read ahead before the input's end or Ctrl-Z; the rest is
// converted as the last lines are. Each piece is seeded warm_bytes before its lines from the entry
// of the piece before it, checked, and converted again from the exact entry where it did not start
// there. For tests: the bytes convert_plain gives, whatever the pieces.
std::string convert_in_pieces(std::string_view in, const ConvertOptions& options, std::span<const std::size_t> piece_ends,
                              std::size_t warm_bytes);
// The same, keeping the stream for its counts.
std::string convert_in_pieces(std::string_view in, const ConvertOptions& options, std::span<const std::size_t> piece_ends,
                              std::size_t warm_bytes, ConvertStream& stream);

}  // namespace kestrune::convert
