// Finding one byte value in a range, sixteen bytes at a time. The C runtime's memchr is fast on
// some systems and a plain byte loop on others (the Windows one); line ends, CR and Ctrl-Z are
// looked for at every line, so the search is kept here, the same on every build.
#pragma once

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::convert {

// The first c in [p, end), or end when there is none.
inline const char* find_byte(const char* p, const char* end, char c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(c);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)));
        if (hits != 0) return p + std::countr_zero(hits);
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (*p == c) return p;
    return end;
}

}  // namespace kestrune::convert
