// Where the converted bytes go during one call into the conversion pass. The pieces of each line
// (a new N-word, the rest of the line, CR LF) are gathered in a small buffer and reach the caller's
// output string a few kilobytes at a time: a line costs room checks and plain copies, not appends.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "copy_bytes.hpp"
#include "number_text.hpp"
#include "renumber.hpp"

namespace kestrune::convert {

// Lets the caller take the output while a block is being converted, so that a very long line
// reaches the file in pieces instead of sitting whole in the output string beside its window copy.
// write_out writes out the bytes in out and clears it. It cannot fail as far as the conversion is
// concerned: a failed write is recorded in the context, for the caller to check after the call.
struct OutputDrain {
    void* context = nullptr;
    void (*write_out)(void* context, std::string& out) = nullptr;
};

class OutputWriter {
public:
    OutputWriter(std::string& out, const OutputDrain& drain) : out_(out), drain_(drain) {}
    // The bytes gathered reach the output string here, which may need more memory: where it runs
    // out, that failure goes to the caller like any other. Where the stack is already being unwound
    // by one, they are dropped with the output the caller gives up.
    ~OutputWriter() noexcept(false) {
        if (std::uncaught_exceptions() == 0) flush();
    }
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    void put(std::string_view bytes) {
        if (sizeof gathered_ - used_ < bytes.size()) return put_long(bytes);
        copy_bytes(gathered_ + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }

    // "N" and the number, as format_block_word writes them, formatted in place: nearly every line of
    // a renumbered program starts with one. The eight digits are stored at once, leading zeros
    // shifted out; the bytes stored past the word are overwritten by what is put next.
    void put_block_word(std::uint32_t number) {
        if (std::endian::native != std::endian::little || number >= 100'000'000 || sizeof gathered_ - used_ < 9) {
            char word[block_word_max];
            put(format_block_word(word, number));
            return;
        }
        used_ = static_cast<std::size_t>(put_word_digits(gathered_ + used_, number) - gathered_);
    }

    // A renumbered line: its new N-word, the rest of its text and, where an LF ended it, CR LF,
    // with one room check for all three. Most lines of a renumbered program are written this way.
    [[gnu::always_inline]] void put_numbered_line(std::uint32_t number, std::string_view rest, bool ends_line) {
        if (std::endian::native != std::endian::little || number >= 100'000'000 ||
            sizeof gathered_ - used_ < rest.size() + 11) {
            put_block_word(number);
            if (ends_line)
                put_line(rest);
            else
                put(rest);
            return;
        }
        char* at = put_word_digits(gathered_ + used_, number);
        copy_bytes(at, rest.data(), rest.size());
        at += rest.size();
        // The two bytes are stored either way: without a line end they are overwritten by what
        // is put next, or left unused past the end.
        at[0] = '\r';
        at[1] = '\n';
        used_ = static_cast<std::size_t>(at - gathered_) + (ends_line ? 2 : 0);
    }

    // The text of a line and CR LF after it, with one room check for both.
    void put_line(std::string_view text) {
        if (sizeof gathered_ - used_ < text.size() + 2) {
            put(text);
            put("\r\n");
            return;
        }
        copy_bytes(gathered_ + used_, text.data(), text.size());
        used_ += text.size();
        gathered_[used_] = '\r';
        gathered_[used_ + 1] = '\n';
        used_ += 2;
    }

private:
    // The digits of number < 10^8 as eight_digits gives them. The numbers of a program's blocks
    // mostly rise by the same step, 10 or 1: where the step from the number before is the one seen
    // twice running, the digits are that number's plus the step's, added digit by digit in one
    // word, each digit carrying into the next one up where the two sum to 10 or more.
    std::uint64_t digits_of(std::uint32_t number) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        const std::uint32_t step = number - last_number_;
        std::uint64_t units_first;  // the digits, units in the lowest byte
        // No step is kept before one has been seen twice: step_ is then above 10^8, which a
        // number one below the last gives too, wrapped past 2^32.
        if (step == step_ && step < 100'000'000) {
            // A byte that took no carry out holds its sum plus 0xf6, 0xf6 or more: 0xf6 comes off.
            const std::uint64_t sum = last_units_first_ + step_units_first_ + ones * 0xf6;
            units_first = sum - ((sum >> 7) & ones) * 0xf6;
        } else {
            units_first = byte_reversed(eight_digits(number));
            // Only a step below 10^8 has eight digits; a number below the last one gives a step
            // wrapped past 2^32, never kept. The sum of the last number and a kept step is the
            // number written, below 10^8: it never carries past the eight digits.
            if (step == seen_step_ && step < 100'000'000) {
                step_ = step;
                step_units_first_ = byte_reversed(eight_digits(step));
            }
            seen_step_ = step;
        }
        last_number_ = number;
        last_units_first_ = units_first;
        return byte_reversed(units_first);
    }

    static std::uint64_t byte_reversed(std::uint64_t v) { return __builtin_bswap64(v); }

    // "N" and the digits of number < 10^8 at at, with room for nine bytes; returns the word's end.
    char* put_word_digits(char* at, std::uint32_t number) {
        const std::uint64_t digits = digits_of(number);
        const int leading = digits == 0 ? 7 : std::countr_zero(digits) / 8;
        const std::uint64_t text = (digits + 0x3030303030303030) >> (8 * leading);
        at[0] = 'N';
        std::memcpy(at + 1, &text, 8);
        return at + 9 - leading;
    }

    void put_long(std::string_view bytes);
    void flush();
    void append_to_out(std::string_view bytes);

    std::string& out_;
    OutputDrain drain_;
    std::size_t used_ = 0;
    // The last number written from its digits, and those digits units first (0 has none set).
    std::uint32_t last_number_ = 0;
    std::uint64_t last_units_first_ = 0;
    // The step whose digits are added, none (above 10^8) at first, and the last step seen.
    std::uint32_t step_ = ~std::uint32_t{0};
    std::uint64_t step_units_first_ = 0;
    std::uint32_t seen_step_ = ~std::uint32_t{0};
    char gathered_[8192];
};

}  // namespace kestrune::convert
