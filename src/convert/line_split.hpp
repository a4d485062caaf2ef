// Splitting bytes into lines at their LF, 64 bytes at a time, for the readers that look at nothing
// else of a line: the line ends and CR bytes come from the chunk masks, so a line costs a few bit
// operations instead of a search for its LF and another for a CR in it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunk_masks.hpp"

namespace kestrune::convert {

namespace line_split_detail {
inline std::uint64_t bits_from(std::size_t k) { return k >= 64 ? 0 : ~std::uint64_t{0} << k; }
}  // namespace line_split_detail

// Calls on_line(start, lf, stray) for every line of [begin, end) that an LF ends, in order, from
// begin: start is its first byte, lf its LF, and stray tells that it holds a CR other than one just
// before its LF. Returns the first byte after the last LF, end where the bytes end with one; the
// bytes from there on are a line not ended yet, for the caller.
template <typename OnLine>
const char* split_lines(const char* begin, const char* end, OnLine&& on_line) {
    using line_split_detail::bits_from;
    const LineEndMaskFn masks_of = line_end_mask_fn();
    const char* start = begin;  // of the line being read
    bool stray = false;
    for (const char* base = begin; base < end; base += chunk_bytes) {
        LineEndMasks m;
        const auto left = static_cast<std::size_t>(end - base);
        if (left >= chunk_bytes) {
            m = masks_of(base);
        } else {
            char tail[chunk_bytes] = {};  // no LF, no CR
            std::memcpy(tail, base, left);
            m = masks_of(tail);
        }
        // A CR is stray unless an LF follows it, in this chunk or as the next one's first byte.
        std::uint64_t crs = m.cr & ~(m.lf >> 1);
        if ((crs >> 63) != 0 && left > chunk_bytes && base[chunk_bytes] == '\n') crs &= ~(std::uint64_t{1} << 63);
        if (crs == 0) {
            // No stray CR here, as in nearly every chunk of a program, LF or CR LF: only the line
            // begun in the chunks before may hold one, and each line costs its LF's bit alone.
            for (std::uint64_t lfs = m.lf; lfs != 0; lfs &= lfs - 1) {
                const auto k = static_cast<std::size_t>(std::countr_zero(lfs));
                on_line(start, base + k, stray);
                start = base + k + 1;
                stray = false;
            }
            continue;
        }
        std::uint64_t from = bits_from(start > base ? static_cast<std::size_t>(start - base) : 0);
        for (std::uint64_t lfs = m.lf; lfs != 0; lfs &= lfs - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(lfs));
            stray = stray || (crs & from & ~bits_from(k)) != 0;
            on_line(start, base + k, stray);
            start = base + k + 1;
            stray = false;
            from = bits_from(k + 1);
        }
        stray = stray || (crs & from) != 0;
    }
    return start;
}

}  // namespace kestrune::convert
