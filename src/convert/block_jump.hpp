// Jumps to a block number: lines that name a block by its N-number as the place the program goes
// on from. Renumbering would move the block they name, so a program that holds one keeps every
// number as written.
#pragma once

#include <string_view>

namespace kestrune::convert {

// Whether the line holds, outside its comments, GOTO in any case followed by anything (GOTO10,
// GOTO 10, GOTO#1, GOTO[#1+10]: a computed jump may name any block), or an M97 or M99 word with a
// P word. A comment runs from "(" to the next ")", or to the line end when none follows, and from
// ";" to the line end. Words are read as the motion reading reads them: a letter in either case,
// then after optional blanks a number; a letter followed by another, blanks between or not, starts
// no word (THEN, GOTO). M97 and M99 are the codes of tenths 970 and 990: M99.0 and M099 are M99.
bool holds_block_jump(std::string_view line);

}  // namespace kestrune::convert
