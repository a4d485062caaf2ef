#include "gcode_words.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrune::motion {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
// The value of a digit; 10 or more for any other byte.
unsigned digit_value(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

// Powers of ten that a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

struct Number {
    bool plain = false;
    double value = 0.0;
    CodeTenths tenths = -1;  // the value in tenths when it is one, as a G or M code is
};

// A line is read from a copy of it followed by a NUL where it is short enough, so that the loops
// over its bytes stop at that byte without a bound check: no blank, letter, digit, sign or point
// is a NUL. A NUL within the line stops them the same way. A longer line is read where it lies,
// with bound checks.
inline constexpr std::size_t copied_line_max = 256;

// The bytes of the line being read and where it ends; with Bounded false, the byte at end is a NUL.
template <bool Bounded>
struct Text {
    const char* data;
    std::size_t size;
    bool before_end(const char* p) const { return !Bounded || p < data + size; }
};

// What the reading asks of a byte, one table lookup for each question. A bad follower after a
// number's digits makes it not what it seems: "1.2.3", "5#", "5[".
enum ByteKind : unsigned char { kind_blank = 1, kind_letter = 2, kind_sign = 4, kind_bad_follower = 8 };

struct ByteKinds {
    unsigned char of[256] = {};
    constexpr ByteKinds() {
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = kind_blank;
        for (char c = 'A'; c <= 'Z'; ++c) of[static_cast<unsigned char>(c)] = kind_letter;
        for (char c = 'a'; c <= 'z'; ++c) of[static_cast<unsigned char>(c)] = kind_letter;
        of[static_cast<unsigned char>('+')] = of[static_cast<unsigned char>('-')] = kind_sign;
        of[static_cast<unsigned char>('.')] = of[static_cast<unsigned char>('#')] = of[static_cast<unsigned char>('[')] =
            kind_bad_follower;
    }
    bool is(char c, unsigned kinds) const { return (of[static_cast<unsigned char>(c)] & kinds) != 0; }
};
constexpr ByteKinds byte_kind;

// Past the run of digits at p, eight bytes at a time; the copy of a line has eight readable bytes
// after its NUL, which ends any run.
const char* past_digits(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    for (;;) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // A byte is a digit when its high half is 3 and stays 3 with 6 added.
        const std::uint64_t not_digit = ((w & ones * 0xf0) ^ ones * 0x30) | (((w + ones * 0x06) & ones * 0xf0) ^ ones * 0x30);
        if (not_digit != 0) return p + std::countr_zero(not_digit) / 8;
        p += 8;
    }
}

// Past the digits at p, their value added to mantissa. Where only whether a number is plain is
// asked, its digits are passed over eight at a time.
template <bool Bounded>
[[gnu::always_inline]] inline const char* digits_end(const Text<Bounded>& line, const char* p, std::uint64_t& mantissa,
                                                     bool want_digits) {
    if constexpr (!Bounded && std::endian::native == std::endian::little) {
        if (!want_digits) return past_digits(p);
    }
    unsigned d;
    while (line.before_end(p) && (d = static_cast<unsigned char>(*p) - '0') < 10) {
        mantissa = mantissa * 10 + d;
        ++p;
    }
    return p;
}

// The eight bytes at p as one word, the first in its lowest byte. Where the line ends before
// them, the bytes past its end are zero, as in the copy of a line, whose NUL and the zero bytes
// after it leave eight bytes readable from any position up to the NUL.
template <bool Bounded>
[[gnu::always_inline]] inline std::uint64_t eight_bytes(const Text<Bounded>& line, const char* p) {
    std::uint64_t w = 0;
    const std::size_t left = Bounded ? static_cast<std::size_t>(line.data + line.size - p) : 8;
    if (left >= 8) {
        std::memcpy(&w, p, 8);
    } else if (left >= 4) {
        // Two loads of four that meet or lie over each other: a byte in both is the same in both.
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + left - 4, 4);
        w = low | std::uint64_t{high} << (8 * (left - 4));
    } else if (left != 0) {
        const auto byte = [p](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k); };
        w = byte(0) | byte(left / 2) | byte(left - 1);
    }
    return w;
}

// A number's digits with at most one point, read from the eight bytes at p when the number and
// the byte after it lie within them, as "243.306" or "01" do: the digits, point left out, are
// combined at once rather than one at a time. Returns where the digits end, with their value in
// mantissa and their count in digits and decimals, or nullptr when the number runs on beyond the
// eight bytes.
template <bool Bounded>
[[gnu::always_inline]] inline const char* short_number(const Text<Bounded>& line, const char* p, std::uint64_t& mantissa,
                                                       std::size_t& digits, std::size_t& decimals) {
    const std::uint64_t w = eight_bytes(line, p);
    constexpr std::uint64_t ones = 0x0101010101010101;
    // A digit's byte becomes its value, any other byte 10 or more; the top bit of each byte of 10
    // or more is then set. A byte of 0x8a or more carries into the next and may mark it wrongly;
    // a point does not, and it is the only byte that is no digit looked past.
    std::uint64_t d = w ^ ones * '0';
    const std::uint64_t not_digit = ((d + ones * 0x76) | d) & ones * 0x80;
    if (not_digit == 0) return nullptr;
    // The top bit of the byte that ends the digits, then of the byte that ends the number.
    unsigned stop = static_cast<unsigned>(std::countr_zero(not_digit));
    digits = stop / 8;
    decimals = 0;
    // Where the line may end within the eight bytes, the byte that ends the digits is told from
    // the word, whose bytes past the end are zero; in the copy of a line it is read from memory.
    const bool point = Bounded ? (d >> (stop - 7) & 0xff) == ('.' ^ '0') : p[digits] == '.';
    if (point) {
        const std::uint64_t past_point = not_digit & (not_digit - 1);
        if (past_point == 0) return nullptr;
        // The whole part's digits moved up one byte over the point: the digits lie in bytes 1 on.
        const std::uint64_t point_bit = not_digit ^ past_point;
        d = (d & ~(point_bit + point_bit - 1)) | (d & ((point_bit >> 7) - 1)) << 8;
        const std::size_t whole_digits = digits;
        stop = static_cast<unsigned>(std::countr_zero(past_point));
        digits = stop / 8 - 1;
        decimals = digits - whole_digits;
    }
    // The digits moved to the top, as leading zeros would be, then combined in pairs, fours, eights;
    // what lay beyond them falls off. Without digits the value is never looked at.
    d <<= (71 - stop) & 63;
    d = (d * 2561) >> 8;
    d = ((d & 0x00ff00ff00ff00ff) * 6553601) >> 16;
    d = ((d & 0x0000ffff0000ffff) * 42949672960001) >> 32;
    mantissa = d;
    return p + stop / 8;
}

// Reads "optional blanks, optional sign, digits with at most one point" from at; at ends past
// whatever was read. The value is computed only when asked for. After a word's letter the
// blanks have been passed over already.
template <bool Bounded, bool AtNonBlank = true>
[[gnu::always_inline]] inline Number read_number(const Text<Bounded>& line, const char*& at, bool want_value,
                                                 bool want_tenths) {
    Number n;
    const char* p = at;
    if constexpr (!AtNonBlank) {
        while (line.before_end(p) && is_blank(*p)) ++p;
    }
    bool negative = false;
    if (line.before_end(p) && byte_kind.is(*p, kind_sign)) negative = *p++ == '-';
    const char* const digits_start = p;
    // The digits, point left out, as one integer; it is exact while there are at most 19.
    std::uint64_t mantissa = 0;
    const bool want_digits = want_value || want_tenths;
    std::size_t digits = 0;
    std::size_t decimals = 0;
    const char* short_end = nullptr;
    if constexpr (std::endian::native == std::endian::little) {
        if (want_digits) short_end = short_number(line, p, mantissa, digits, decimals);
    }
    if (short_end != nullptr) {
        p = short_end;
    } else {
        p = digits_end(line, p, mantissa, want_digits);
        const std::size_t whole_digits = static_cast<std::size_t>(p - digits_start);
        if (line.before_end(p) && *p == '.') {
            const char* const fraction = ++p;
            p = digits_end(line, p, mantissa, want_digits);
            decimals = static_cast<std::size_t>(p - fraction);
        }
        digits = whole_digits + decimals;
    }
    at = p;
    if (digits == 0) return n;  // a sign or a point alone is not a number
    if (line.before_end(p) && byte_kind.is(*p, kind_bad_follower)) return n;
    n.plain = true;
    if (want_tenths && !negative && digits <= 9) {
        // A code in tenths: G90.1 is 901, G01 is 10; more decimals only as zeros.
        std::uint64_t t = mantissa;
        if (decimals == 0) t *= 10;
        for (std::size_t k = 1; k < decimals; ++k) {
            if (t % 10 != 0) {
                t = ~std::uint64_t{0};
                break;
            }
            t /= 10;
        }
        if (t < 100'000'000) n.tenths = static_cast<CodeTenths>(t);
    }
    if (!want_value) return n;
    double value;
    if (digits <= 15) {
        // Both operands are exact, so the one division rounds the decimal value correctly. The
        // mantissa is below 2^63, so it converts as a signed integer, without the unsigned fix-up.
        value = static_cast<double>(static_cast<std::int64_t>(mantissa)) / exact_powers_of_ten[decimals];
    } else {
        // A long number, which may not even fit a double.
        const auto parsed = std::from_chars(digits_start, p, value);
        if (parsed.ec != std::errc{} || parsed.ptr != p || !std::isfinite(value)) return Number{};
    }
    n.value = negative ? -value : value;
    return n;
}

// A G or M code's number from at, as read_number reads it for its tenths. Most codes are one
// or two digits with no point, as G1, G01 or M05: those are read from their bytes at once, the
// copy of a line having zero bytes after its NUL to read.
template <bool Bounded>
[[gnu::always_inline]] inline Number read_code(const Text<Bounded>& line, const char*& at) {
    if constexpr (!Bounded) {
        const char* const p = at;
        const unsigned first = digit_value(p[0]);
        const unsigned second = digit_value(p[1]);
        if (first < 10) {
            const bool two = second < 10;
            const char* const end = p + 1 + two;
            if (digit_value(*end) >= 10 && !byte_kind.is(*end, kind_bad_follower)) {
                at = end;
                Number n;
                n.plain = true;
                n.tenths = static_cast<CodeTenths>((two ? first * 10 + second : first) * 10);
                return n;
            }
        }
    }
    return read_number(line, at, false, true);
}

std::uint64_t g_code_bits(CodeTenths g, bool& motion) {
    motion = false;
    switch (g) {
        case 0: motion = true; return code_rapid;
        case 10: motion = true; return code_line;
        case 20: motion = true; return code_arc_cw;
        case 30: motion = true; return code_arc_ccw;
        case 800: motion = true; return code_cycle_cancel;
        case 730: case 740: case 760: case 810: case 820: case 830: case 840: case 850: case 860: case 870:
        case 880: case 890:
            motion = true;
            return code_cycle;
        case 330: case 331: case 121: case 131:
            motion = true;
            return code_other_motion;
        case 900: return code_absolute;
        case 910: return code_incremental;
        case 901: return code_centres_absolute;
        case 911: return code_centres_relative;
        case 170: return code_plane_xy;
        case 180: case 190: return code_plane_other;
        case 980: return code_return_initial;
        case 990: return code_return_r;
        case 40: return code_axes_as_data;
        case 100: return code_axes_as_data | code_axes_unknown | code_forgets;
        case 520: return code_axes_as_data | code_axes_unknown | code_forgets;
        case 680: return code_axes_as_data | code_rotation_start;
        case 690: return code_rotation_end;
        case 160: return code_polar_start;
        case 150: return code_polar_end;
        case 510: return code_axes_as_data | code_scaling_start;
        case 500: return code_scaling_end;
        case 511: return code_axes_as_data | code_mirror_start;
        case 501: return code_mirror_end;
        case 410: case 420: return code_comp_start;
        case 400: return code_comp_end;
        case 440: case 490: return code_z_unknown | code_forgets;
        case 200: case 210: return code_axes_unknown | code_forgets;
        case 270: case 280: case 290: case 300: case 530: return code_leaves_unknown;
        case 650: case 660: return code_leaves_unknown | code_call;
        case 930: return code_inverse_time;
        case 940: return code_per_minute;
        case 950: return code_per_revolution;
        default: break;
    }
    if ((g >= 50 && g <= 59) || (g >= 380 && g <= 389)) {  // splines and probing
        motion = true;
        return code_other_motion;
    }
    if (g >= 540 && g <= 599) return code_axes_unknown | code_forgets;
    if (g >= 920 && g <= 929) return code_axes_as_data | code_axes_unknown | code_forgets;
    if (g >= 430 && g <= 439) return code_z_unknown | code_forgets;
    if (g >= 681 && g <= 689) return code_axes_as_data | code_rotation_start;  // tilted working planes
    return 0;
}

// What a G code given by a variable may be: any code that sets a mode, both ways.
constexpr std::uint64_t any_mode_code = code_absolute | code_incremental | code_centres_absolute |
                                        code_centres_relative | code_plane_xy | code_plane_other |
                                        code_return_initial | code_return_r | code_comp_start | code_rotation_start |
                                        code_scaling_start | code_mirror_start | code_polar_start | code_inverse_time |
                                        code_per_minute | code_per_revolution;

std::uint64_t m_code_bits(CodeTenths m) {
    switch (m) {
        case 60: return code_axes_unknown | code_forgets;
        case 20: case 300: return code_program_end | code_forgets;
        case 970: return code_jump;
        case 980: case 1980: return code_leaves_unknown | code_call;
        case 990: return code_leaves_unknown | code_forgets | code_return;  // the end of a subprogram that may not have run here
        default: return 0;
    }
}

// A word of these letters forgets what was cut: a tool, its length or the part changed.
constexpr std::uint32_t forgetting_letters = letter_bit('T') | letter_bit('H') | letter_bit('A') | letter_bit('B') |
                                             letter_bit('C') | letter_bit('U') | letter_bit('V') | letter_bit('W');

template <bool Bounded>
LineWords read_text(const Text<Bounded>& line) {
    LineWords w;
    const char* p = line.data;
    const char* const end = line.data + line.size;
    while (line.before_end(p) && is_blank(*p)) ++p;
    // Whether the line is "%" alone once comments and blanks are left out.
    bool percent_seen = false, other_seen = false;
    // A block number may stand before the slash of a deleted block or a controller command; a
    // renumbered line must read the same whether its number is there or not.
    while (line.before_end(p) && (*p & ~0x20) == 'N') {
        const char* q = p + 1;
        if (!read_number<Bounded, false>(line, q, false, false).plain) break;
        p = q;
        other_seen = true;
        while (line.before_end(p) && is_blank(*p)) ++p;
    }
    if (line.before_end(p) && *p == '/') {
        w.block_delete = true;
        w.empty = false;
        other_seen = true;
        ++p;
    }
    if (line.before_end(p) && *p == '$') {
        w.controller = true;
        w.empty = false;
        return w;
    }
    while (p < end) {
        const char c = *p;
        // The letter's place in the alphabet, either case; 26 or more for any other byte.
        const unsigned k = static_cast<unsigned char>((c | 0x20) - 'a');
        if (k >= 26) {
            if (c == ' ') {  // the blank between words, by far the most common byte here
                ++p;
                continue;
            }
            if (c == '(') {
                const void* close = std::memchr(p, ')', static_cast<std::size_t>(end - p));
                p = close == nullptr ? end : static_cast<const char*>(close) + 1;
                continue;
            }
            if (c == ';') break;
            if (c == '%' && !percent_seen) {
                percent_seen = true;
                ++p;
                continue;
            }
            other_seen = c != '\t' || other_seen;
            if (c == '[') {  // an expression outside any word: its letters are not words
                int depth = 0;
                for (; p < end; ++p) {
                    if (*p == '[') ++depth;
                    if (*p == ']' && --depth == 0) break;
                }
                if (p < end) ++p;
                continue;
            }
            ++p;
            continue;
        }
        const char letter = static_cast<char>('A' + k);
        other_seen = true;
        ++p;
        // Its number may stand after blanks; a letter there makes a keyword, not a word.
        if (line.before_end(p) && byte_kind.is(*p, kind_blank | kind_letter)) {
            const char* q = p;
            while (line.before_end(q) && is_blank(*q)) ++q;
            if (line.before_end(q) && is_letter(*q)) {
                // GOTO, IF, WHILE, an o-word keyword: where the program goes next is not read here.
                // The number of an o-word keyword names the block it goes to, not a program.
                w.jump = true;
                w.empty = false;
                w.program_number = false;
                return w;
            }
            p = q;
        }
        const std::uint32_t bit = 1u << k;
        // The letters read otherwise than as a value, and T, H, A, B, C, U, V and W, which also
        // forget what was cut, or a letter given before: one test passes over them all.
        if (bit & (letter_bit('N') | letter_bit('O') | letter_bit('G') | letter_bit('M') | forgetting_letters |
                   w.given)) {
            if (bit & (letter_bit('N') | letter_bit('O'))) {
                if (read_number(line, p, false, false).plain && letter == 'O') w.program_number = true;
                continue;
            }
            w.empty = false;
            if (bit & (letter_bit('G') | letter_bit('M'))) {
                const Number n = read_code(line, p);
                if (!n.plain) {
                    w.bad_code = true;
                    if (letter == 'G') w.codes |= any_mode_code;
                    continue;
                }
                if (letter == 'G') {
                    // G0 and G1 stand on most lines of a program: taken before the search of every code.
                    if (n.tenths == 0 || n.tenths == 10) {
                        w.codes |= n.tenths == 0 ? code_rapid : code_line;
                        w.motion_code = n.tenths;
                        continue;
                    }
                    bool motion = false;
                    w.codes |= g_code_bits(n.tenths, motion);
                    if (motion) w.motion_code = n.tenths;
                } else {
                    w.codes |= m_code_bits(n.tenths);
                }
                continue;
            }
            if (forgetting_letters & bit) w.codes |= letter == 'H' ? code_forgets | code_z_unknown : code_forgets;
            if (w.given & bit) {  // of a letter given twice, the first counts
                read_number(line, p, false, false);
                continue;
            }
        }
        w.empty = false;
        const Number n = read_number(line, p, true, false);
        w.given |= bit;
        if (n.plain) {
            w.plain |= bit;
            w.values[k] = n.value;
        }
    }
    w.percent = percent_seen && !other_seen;
    // M97, and M99 with a P word, go to a block of the program: not necessarily the next one.
    if (w.has(code_jump) || (w.has(code_return) && w.named('P'))) w.jump = true;
    constexpr std::uint64_t move_codes = code_rapid | code_line | code_arc_cw | code_arc_ccw;
    // No "$" line or keyword comes this far; a line with a word is not "%" alone, and the codes of
    // a jump are not among those of a move.
    w.moves_only = !(w.empty | w.block_delete | w.program_number | w.bad_code) && (w.codes & ~move_codes) == 0;
    return w;
}

}  // namespace

CodeTenths read_code_tenths(std::string_view text) {
    const char* at = text.data();
    const Number n = read_code(Text<true>{text.data(), text.size()}, at);
    return n.plain ? n.tenths : -1;
}

LetterWord read_word_number(std::string_view text) {
    const char* at = text.data();
    const Number n = read_number<true, false>(Text<true>{text.data(), text.size()}, at, true, false);
    return {true, n.plain, n.value};
}

LineWords read_words(std::string_view line) {
    if (line.size() > copied_line_max) return read_text(Text<true>{line.data(), line.size()});
    char copy[copied_line_max + 16];
    std::memcpy(copy, line.data(), line.size());
    std::memset(copy + line.size(), 0, 16);  // the NUL, then bytes to load eight at a time up to it
    return read_text(Text<false>{copy, line.size()});
}

}  // namespace kestrune::motion
