// The words of lines read once, kept for the readings of the same lines that follow, so that they
// need not read them again. A record keeps the line's text beside its words, and words are taken
// only for a line whose text is the same byte for byte: a line written otherwise than read, or a
// file that changed between two reads of it, is read again, never taken on trust.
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

// Records of lines in one buffer, which grows as they are put; bytes past `used` are not set.
struct WordsRecords {
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;
    std::size_t used = 0;
};

// Appends the record of line `line` to records; a line longer than relayed_text_max is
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

// The words of line `line` read as text; records of earlier lines are passed over.
Taken take_words(WordsCursor& cursor, std::uint64_t line, std::string_view text, LineWords& words);

// Where a reading finds the words of the lines it reads, asked with line numbers rising: the
// records at hand, and the caller's function that moves the cursor on to the next records (false
// when there are none for now), if any.
struct WordsIn {
    WordsCursor cursor;
    void* context = nullptr;
    bool (*more)(void* context, WordsCursor& cursor) = nullptr;
};

// The words of line `line` read as text, from the records: false when they have none.
bool take_relayed(WordsIn& in, std::uint64_t line, std::string_view text, LineWords& words);
inline bool relayed_words(WordsIn& in, std::uint64_t line, std::string_view text, LineWords& words) {
    return (in.cursor.at < in.cursor.records.size() || in.more != nullptr) && take_relayed(in, line, text, words);
}

}  // namespace kestrune::motion
