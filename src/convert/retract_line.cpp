#include "retract_line.hpp"

namespace kestrune::convert {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the words of the line one byte at a time, across the written N-word and the rest of the
// line, as a small automaton over "N<digits>" "G00" "Z[+-]<digits and one point>".
class RetractWords {
public:
    void read(std::string_view text) {
        for (const char c : text) {
            if (ended_) return;
            if (in_comment_) {
                in_comment_ = c != ')';
            } else if (c == '(') {
                in_comment_ = true;
            } else if (c == ';') {
                ended_ = true;
            } else if (c != ' ' && c != '\t') {
                step(c);
            }
        }
    }

    bool holds_only_retract() const { return at_ == At::z_digits || at_ == At::z_fraction; }

private:
    enum class At { start, n, n_digits, g, g0, g00, z, z_sign, z_point, z_digits, z_fraction, other };

    At after(char c) const {
        switch (at_) {
        case At::start: return c == 'N' ? At::n : c == 'G' ? At::g : At::other;
        case At::n: return is_digit(c) ? At::n_digits : At::other;
        case At::n_digits: return is_digit(c) ? At::n_digits : c == 'G' ? At::g : At::other;
        case At::g: return c == '0' ? At::g0 : At::other;
        case At::g0: return c == '0' ? At::g00 : At::other;
        case At::g00: return c == 'Z' ? At::z : At::other;
        case At::z:
            if (c == '+' || c == '-') return At::z_sign;
            [[fallthrough]];
        case At::z_sign: return is_digit(c) ? At::z_digits : c == '.' ? At::z_point : At::other;
        case At::z_point: return is_digit(c) ? At::z_fraction : At::other;  // ".5" is a height, "." is none
        case At::z_digits: return is_digit(c) ? At::z_digits : c == '.' ? At::z_fraction : At::other;
        case At::z_fraction: return is_digit(c) ? At::z_fraction : At::other;
        case At::other: break;
        }
        return At::other;
    }

    void step(char c) {
        at_ = after(c);
        if (at_ == At::other) ended_ = true;  // a word besides the retract: nothing after it matters
    }

    At at_ = At::start;
    bool in_comment_ = false;
    bool ended_ = false;
};

}  // namespace

bool holds_only_retract(std::string_view word, std::string_view rest) {
    RetractWords words;
    words.read(word);
    words.read(rest);
    return words.holds_only_retract();
}

}  // namespace kestrune::convert
