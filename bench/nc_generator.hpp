// Synthetic NC programs for the benchmarks: pockets cut in several passes, drilled holes and
// programs joined one after another with their numbering restarting at N0, as CAM surfacing jobs
// produce them. The same seed always gives the same bytes.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::bench {

enum class NcStyle {
    compact,  // N50G00X10.000Y10.000: no blanks, every move rule can fire (about 28 bytes a line)
    spaced,   // N50 G00 X10.000 Y10.000: blanks between words, as many posts write it
};

struct NcOptions {
    NcStyle style = NcStyle::compact;
    bool crlf = false;                // CR LF line ends instead of LF
    std::size_t long_line_bytes = 0;  // when nonzero, every feature starts with a comment this long
    std::uint32_t seed = 1;
};

// Appends whole programs to out until it holds at least bytes_wanted bytes; can be called again to
// continue the same job (the numbering and the coordinates go on).
class NcGenerator {
public:
    explicit NcGenerator(NcOptions options) : options_(options), random_(options.seed) {}

    void append(std::string& out, std::size_t bytes_wanted) {
        while (out.size() < bytes_wanted) {
            if (block_ == 0) start_program(out);
            if (next_random() % 4 == 0)
                drill_holes(out);
            else
                pocket(out);
            if (block_ > last_block_number) block_ = 0;
        }
    }

private:
    // Each program ends past this block number and the next one starts again at N0.
    static constexpr std::uint32_t last_block_number = 500'000;

    std::uint32_t next_random() {
        random_ = random_ * 1664525u + 1013904223u;
        return random_ >> 8;
    }

    // A coordinate in millimetres with three decimals, 100.000 to 599.999.
    std::uint32_t next_coordinate() { return 100'000 + next_random() % 500'000; }

    void end_line(std::string& out) const { out += options_.crlf ? "\r\n" : "\n"; }

    void word_gap(std::string& out) const {
        if (options_.style == NcStyle::spaced) out += ' ';
    }

    static void append_number(std::string& out, std::uint32_t v) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }

    static void append_millimetres(std::string& out, std::uint32_t thousandths) {
        char buf[24];
        char* end = std::to_chars(buf, buf + 16, thousandths / 1000).ptr;
        *end++ = '.';
        for (std::uint32_t unit = 100; unit > 0; unit /= 10) *end++ = static_cast<char>('0' + thousandths / unit % 10);
        out.append(buf, end);
    }

    void block(std::string& out, std::string_view code) {
        out += 'N';
        append_number(out, block_);
        block_ += 10;
        word_gap(out);
        out += code;
    }

    void axis(std::string& out, char letter, std::uint32_t thousandths, bool negative = false) {
        word_gap(out);
        out += letter;
        if (negative) out += '-';
        append_millimetres(out, thousandths);
    }

    void move_xy(std::string& out, std::string_view code, std::uint32_t x, std::uint32_t y) {
        block(out, code);
        axis(out, 'X', x);
        axis(out, 'Y', y);
        end_line(out);
    }

    void move_z(std::string& out, std::string_view code, std::uint32_t depth, bool negative) {
        block(out, code);
        axis(out, 'Z', depth, negative);
        end_line(out);
    }

    void feed(std::string& out, std::uint32_t rate) {
        // The feed word rides on the line before the line end.
        out.pop_back();
        if (options_.crlf) out.pop_back();
        word_gap(out);
        out += 'F';
        append_number(out, rate);
        end_line(out);
    }

    void start_program(std::string& out) {
        out += "%";
        end_line(out);
        out += 'O';
        append_number(out, 1000 + next_random() % 9000);
        out += "(SURFACE JOB)";
        end_line(out);
        block(out, "G90G21G17");
        end_line(out);
        block(out, "T1M06");
        end_line(out);
        move_z(out, "G00", 5000, false);
    }

    void feature_comment(std::string& out, std::string_view what) {
        block(out, "(");
        out += what;
        std::size_t want = options_.long_line_bytes;
        while (want > what.size() + 8) {
            out += " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; // a long operator note
            want -= want > 37 ? 37 : want;
        }
        out += ')';
        end_line(out);
    }

    // A rectangular pocket cut in two to four passes, each a plunge and a zigzag of feed moves.
    void pocket(std::string& out) {
        feature_comment(out, "POCKET");
        const std::uint32_t x0 = next_coordinate(), y0 = next_coordinate();
        const std::uint32_t width = 5000 + next_random() % 20000;
        const std::uint32_t passes = 2 + next_random() % 3;
        for (std::uint32_t pass = 1; pass <= passes; ++pass) {
            move_xy(out, "G00", x0, y0);
            move_z(out, "G01", pass * 500, true);
            feed(out, 100);
            std::uint32_t y = y0;
            for (int row = 0; row < 6; ++row) {
                move_xy(out, "G01", row % 2 ? x0 : x0 + width, y);
                feed(out, row == 0 ? 300 : 250);  // a feed word on every other cut, as posts write them
                y += 800;
                move_xy(out, "G01", row % 2 ? x0 : x0 + width, y);
            }
            move_z(out, "G00", 5000, false);
        }
    }

    void drill_holes(std::string& out) {
        feature_comment(out, "DRILL");
        for (int hole = 0; hole < 4; ++hole) {
            move_xy(out, "G00", next_coordinate(), next_coordinate());
            move_z(out, "G01", 2000 + next_random() % 3000, true);
            feed(out, 80);
            move_z(out, "G00", 5000, false);
        }
    }

    NcOptions options_;
    std::uint32_t random_;
    std::uint32_t block_ = 0;
};

// A whole job of at least bytes_wanted bytes.
inline std::string generate_nc(NcOptions options, std::size_t bytes_wanted) {
    std::string out;
    out.reserve(bytes_wanted + 4096);
    NcGenerator(options).append(out, bytes_wanted);
    return out;
}

}  // namespace kestrune::bench
