// The words of every line of a program, read ahead of its conversion by a reader of their own, so
// that the motion reading of the conversion takes them instead of reading them again. Lines are
// split and counted as the conversion splits and counts them: at LF, without their CR bytes, up to
// the first Ctrl-Z, from 0. A line the motion reading sees otherwise (renumbered, or with a
// different text) is simply read again: records are taken only for the very same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "words_relay.hpp"

namespace kestrune::proof {

struct LineWordsReader {
    // A line not ended in the blocks so far: past the longest kept, only that it is too long.
    std::string waiting;
    std::uint64_t lines = 0;
    bool ended = false;  // a Ctrl-Z was read
};

// Appends the records of the lines that end in block.
void read_line_words(LineWordsReader& reader, std::string_view block, motion::WordsRecords& records);

}  // namespace kestrune::proof
