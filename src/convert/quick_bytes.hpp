// The bytes of a line that the rules' reading can follow without reading its words one by one:
// block numbers, motion codes G0 to G3, axis, centre, feed and spindle words, and the plain
// numbers after them. Any other byte (a comment, an M, H or T word, "%", "#", "/", a lower-case
// letter) makes the line one that is read word by word; so does a letter followed by a letter or a
// blank, which may start a keyword.
#pragma once

#include <cstdint>

namespace kestrune::convert {

enum QuickByte : unsigned char {
    quick_odd = 0,     // read the line word by word
    quick_plain = 1,   // a digit, sign, point, CR or LF
    quick_letter = 2,  // N G X Y Z I J K F R S
    quick_blank = 4,   // space or tab
};

struct QuickBytes {
    unsigned char of[256] = {};
    constexpr QuickBytes() {
        for (char c = '0'; c <= '9'; ++c) of[static_cast<unsigned char>(c)] = quick_plain;
        for (char c : {'.', '-', '+', '\r', '\n'}) of[static_cast<unsigned char>(c)] = quick_plain;
        for (char c : {'N', 'G', 'X', 'Y', 'Z', 'I', 'J', 'K', 'F', 'R', 'S'})
            of[static_cast<unsigned char>(c)] = quick_letter;
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = quick_blank;
    }
    unsigned char operator[](char c) const { return of[static_cast<unsigned char>(c)]; }
};

inline constexpr QuickBytes quick_bytes;

// A letter here followed by one of these bytes is no plain word.
inline bool breaks_word(char c) { return (quick_bytes[c] & (quick_letter | quick_blank)) != 0; }

}  // namespace kestrune::convert
