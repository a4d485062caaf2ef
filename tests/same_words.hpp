// Two readings of a line's words compared bit for bit, for the tests of the words and of their
// relay: every flag, code and letter, and each plain value's bits.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "gcode_words.hpp"

namespace kestrune::testing {

inline ::testing::AssertionResult same_words(const motion::LineWords& a, const motion::LineWords& b) {
    if (a.empty != b.empty || a.block_delete != b.block_delete || a.jump != b.jump || a.bad_code != b.bad_code ||
        a.controller != b.controller || a.percent != b.percent || a.program_number != b.program_number ||
        a.moves_only != b.moves_only || a.codes != b.codes || a.motion_code != b.motion_code || a.given != b.given ||
        a.plain != b.plain)
        return ::testing::AssertionFailure() << "flags, codes or letters differ";
    for (std::uint32_t bits = a.given & a.plain; bits != 0; bits &= bits - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(bits));
        if (std::bit_cast<std::uint64_t>(a.values[k]) != std::bit_cast<std::uint64_t>(b.values[k]))
            return ::testing::AssertionFailure() << "value of " << static_cast<char>('A' + k) << " differs";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kestrune::testing
