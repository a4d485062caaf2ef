// The words of one line of G-code, as the motion reading needs them: a letter (either case), then
// optional blanks, an optional sign and digits with at most one point. Comments in parentheses and
// everything from ";" are left out.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrune::motion {

// G and M codes are kept in tenths, so G90.1 is 901 and G01 is 10.
using CodeTenths = std::int32_t;

struct LetterWord {
    bool given = false;
    bool plain = false;  // a plain number followed it
    double value = 0.0;
};

// The codes of a line that change how the tool moves or what is known about it. Bits of LineCodes.
enum Code : std::uint64_t {
    code_rapid = 1ull << 0,       // G0
    code_line = 1ull << 1,        // G1
    code_arc_cw = 1ull << 2,      // G2
    code_arc_ccw = 1ull << 3,     // G3
    code_cycle_cancel = 1ull << 4,  // G80
    code_cycle = 1ull << 5,       // G73 G74 G76 G81-G89
    code_other_motion = 1ull << 6,  // G5.x G33 G38.x G12.1 G13.1: no evidence
    code_absolute = 1ull << 7,    // G90
    code_incremental = 1ull << 8,  // G91
    code_centres_absolute = 1ull << 9,   // G90.1
    code_centres_relative = 1ull << 10,  // G91.1
    code_plane_xy = 1ull << 11,   // G17
    code_plane_other = 1ull << 12,  // G18 G19
    code_return_initial = 1ull << 13,  // G98
    code_return_r = 1ull << 14,   // G99
    code_axes_as_data = 1ull << 15,  // G4 G10 G52 G92 G68 G68.x G51 G51.1: axis words are not a move
    // G54-G59, G92, G52, G10 (a new system or offset), G20 G21 (a new unit), M6 (the tool changer
    // may move the machine): every axis unknown before the line's own move.
    code_axes_unknown = 1ull << 16,
    code_leaves_unknown = 1ull << 17,  // G27 G28 G29 G30 G53 G65 G66 M98 M198 M99
    code_forgets = 1ull << 18,    // T, M6, M99, G54-G59, G92, G52, G10, G43, G44, G49, H, G20, G21, A B C U V W
    code_comp_start = 1ull << 19,   // G41 G42
    code_comp_end = 1ull << 20,     // G40
    code_rotation_start = 1ull << 21,  // G68, G68.1-G68.9 (tilted planes)
    code_rotation_end = 1ull << 22,    // G69
    code_scaling_start = 1ull << 23,   // G51
    code_scaling_end = 1ull << 24,     // G50
    code_mirror_start = 1ull << 25,    // G51.1
    code_mirror_end = 1ull << 26,      // G50.1
    code_inverse_time = 1ull << 27,    // G93
    code_per_minute = 1ull << 28,      // G94
    code_per_revolution = 1ull << 29,  // G95
    code_z_unknown = 1ull << 30,       // G43 G44 G49, H: the tool length moves the point steered in Z
    code_polar_start = 1ull << 31,     // G16: X a radius and Y an angle
    code_polar_end = 1ull << 32,       // G15
    code_call = 1ull << 33,            // M98 M198 G65 G66: the lines called may change any mode
    code_return = 1ull << 34,          // M99: back in the caller, in its modes; with a P word a jump
    code_program_end = 1ull << 35,     // M02 M30: what follows is another program
    code_jump = 1ull << 36,            // M97: a jump to a block of the same program
};

// All that a line's words tell but the values of the letters: one piece, which the lines read
// ahead hand on whole.
struct LineWordsHead {
    bool empty = true;          // no word that moves or sets anything: blanks, comments, N, O, "%"
    bool block_delete = false;  // first non-blank character "/": the line may or may not run
    bool jump = false;          // control flow (a keyword, M97, M99 with a P word): every axis and mode
                                // unknown after, what was cut before forgotten, and nothing after it
                                // evidence, since the lines after it may run in another order
    bool controller = false;    // a "$" line, a command to the controller: every axis unknown after
    bool percent = false;       // nothing but "%": the start or end of a program on tape
    bool program_number = false;  // an O word with a plain number: a program starts here
    bool bad_code = false;      // a G or M word whose value is not a plain number; for a G word, every
                                // mode code both ways and every start of a blocking mode are in codes
    // None of the above but words, and no code but G0 to G3: a line that only moves, as most do,
    // perhaps at a new feed rate.
    bool moves_only = false;
    std::uint64_t codes = 0;    // Code bits of every G and M word, T, H and A B C U V W
    CodeTenths motion_code = -1;  // the last motion code on the line, in tenths
    // The first word of each letter but G and M: bit k for the letter 'A' + k.
    std::uint32_t given = 0;
    std::uint32_t plain = 0;
};

struct LineWords : LineWordsHead {
    std::array<double, 26> values;  // set only where given and plain

    LetterWord operator[](char upper) const {
        const unsigned k = static_cast<unsigned>(upper - 'A');
        const std::uint32_t bit = 1u << k;
        return {(given & bit) != 0, (plain & bit) != 0, (given & plain & bit) != 0 ? values[k] : 0.0};
    }
    bool has(Code code) const { return (codes & code) != 0; }
    // The same questions as plain bits, for the moves every line makes.
    bool named(char upper) const { return (given >> (upper - 'A') & 1u) != 0; }
    bool plain_number(char upper) const { return ((given & plain) >> (upper - 'A') & 1u) != 0; }
    double value(char upper) const { return values[static_cast<unsigned>(upper - 'A')]; }  // if plain_number
};

inline constexpr std::uint32_t letter_bit(char upper) { return 1u << static_cast<unsigned>(upper - 'A'); }


LineWords read_words(std::string_view line);

// The code of a G or M word whose number starts at text, in tenths, as read_words reads it; -1
// where the number is no plain code.
CodeTenths read_code_tenths(std::string_view text);

// The number of a word whose letter stands just before text, as read_words reads it: optional
// blanks, an optional sign, digits with at most one point, and no point, "#" or "[" right after.
LetterWord read_word_number(std::string_view text);

}  // namespace kestrune::motion
