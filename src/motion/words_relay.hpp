// The words of program lines read once, handed on to a later reading of the same lines so that it
// need not read them again: the first read of a proven program runs ahead of the second on the
// very lines the second reads. A record keeps the line's text beside its words, and words are
// taken only for a line whose text is the same byte for byte: a file that changed between its
// two reads is read again, never taken on trust.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "gcode_words.hpp"

namespace kestrune::motion {

// Longer lines are not handed on: they are rare, and reading them again costs little beside their
// length.
inline constexpr std::size_t relayed_text_max = 1024;

// Where a reading hands on the words of each program line it has read, line numbers rising.
struct WordsOut {
    void* context = nullptr;
    void (*line)(void* context, std::uint64_t line, std::string_view text, const LineWords& words) = nullptr;
};

// Where a reading may find the words of a line read before, asked with line numbers rising: true
// with words set, or false and the line must be read.
struct WordsIn {
    void* context = nullptr;
    bool (*line)(void* context, std::uint64_t line, std::string_view text, LineWords& words) = nullptr;
};

// Records of lines in one buffer, which grows as they are put; bytes past `used` are not set.
struct WordsRecords {
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;
    std::size_t used = 0;
};

// Appends the record of program line `line` to records; a line longer than relayed_text_max is
// left out.
void put_words(WordsRecords& records, std::uint64_t line, std::string_view text, const LineWords& words);
// Makes room for at least this many bytes of records.
void reserve_words(WordsRecords& records, std::size_t room);

// Reads records in the order they were put.
struct WordsCursor {
    std::string_view records;
    std::size_t at = 0;
};
inline WordsCursor cursor_of(const WordsRecords& records) { return {{records.bytes.get(), records.used}, 0}; }

enum class Taken : std::uint8_t {
    words,    // the record of that line, with that text: words set
    missing,  // no record of that line with that text, and none of a later line is passed over
    ended,    // the records end before that line: more may follow in the next records
};

// The words of program line `line` read as text; records of earlier lines are passed over.
Taken take_words(WordsCursor& cursor, std::uint64_t line, std::string_view text, LineWords& words);

}  // namespace kestrune::motion
