// The SSE2 and AVX2 forms of the chunk masks. The AVX2 one is compiled for that instruction set
// function by function, not for the whole build, so that the same program still runs on a
// processor without it: the dispatch only calls it where the processor has it.
#include "chunk_masks.hpp"

#if defined(KESTRUNE_X86_SCAN)

#include <immintrin.h>

namespace kestrune::convert {

namespace {

std::uint64_t sse2_mask(__m128i a, __m128i b, __m128i c, __m128i d, char byte) {
    const __m128i needle = _mm_set1_epi8(byte);
    const auto bits = [&](__m128i v) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle))));
    };
    return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
}

// P, T, p and t in one comparison: with bit 5 set and bit 2 cleared, these four bytes and no
// other become 0x70.
std::uint64_t sse2_jump_mask(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i fold = _mm_set1_epi8(0x20), keep = _mm_set1_epi8(static_cast<char>(0xFB)), p = _mm_set1_epi8(0x70);
    const auto bits = [&](__m128i v) {
        const __m128i folded = _mm_and_si128(_mm_or_si128(v, fold), keep);
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, p))));
    };
    return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
}

__attribute__((target("avx2"))) std::uint64_t avx2_mask(__m256i lo, __m256i hi, char byte) {
    const __m256i needle = _mm256_set1_epi8(byte);
    const auto low = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
    const auto high = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
    return static_cast<std::uint64_t>(low) | static_cast<std::uint64_t>(high) << 32;
}

// The same for AVX2; no lambda, which would not be compiled for AVX2 with its function.
__attribute__((target("avx2"))) unsigned avx2_jump_bits(__m256i v) {
    const __m256i folded = _mm256_and_si256(_mm256_or_si256(v, _mm256_set1_epi8(0x20)),
                                            _mm256_set1_epi8(static_cast<char>(0xFB)));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8(0x70))));
}

}  // namespace

ChunkMasks chunk_masks_sse2(const char* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    ChunkMasks m;
    m.lf = sse2_mask(a, b, c, d, '\n');
    m.cr = sse2_mask(a, b, c, d, '\r');
    m.ctrl_z = sse2_mask(a, b, c, d, '\x1a');
    m.g = sse2_mask(a, b, c, d, 'G');
    m.x = sse2_mask(a, b, c, d, 'X');
    m.y = sse2_mask(a, b, c, d, 'Y');
    m.z = sse2_mask(a, b, c, d, 'Z');
    m.jump = sse2_jump_mask(a, b, c, d);
    return m;
}

__attribute__((target("avx2"))) ChunkMasks chunk_masks_avx2(const char* p) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    ChunkMasks m;
    m.lf = avx2_mask(lo, hi, '\n');
    m.cr = avx2_mask(lo, hi, '\r');
    m.ctrl_z = avx2_mask(lo, hi, '\x1a');
    m.g = avx2_mask(lo, hi, 'G');
    m.x = avx2_mask(lo, hi, 'X');
    m.y = avx2_mask(lo, hi, 'Y');
    m.z = avx2_mask(lo, hi, 'Z');
    m.jump = static_cast<std::uint64_t>(avx2_jump_bits(lo)) | static_cast<std::uint64_t>(avx2_jump_bits(hi)) << 32;
    return m;
}

}  // namespace kestrune::convert

#endif
