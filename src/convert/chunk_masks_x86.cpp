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

// The bytes of plain words (quick_bytes.hpp), by comparisons: SSE2 has no byte shuffle.
struct QuickBits {
    std::uint64_t odd = 0, letters = 0, breaks = 0;
};

std::uint64_t sse2_bits(__m128i v) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))); }

// Bytes from low to high, as unsigned values.
__m128i sse2_in_range(__m128i v, char low, char high) {
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(low));
    const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
    return _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
}

QuickBits sse2_quick(__m128i v) {
    const auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i letters = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(sse2_in_range(v, 'F', 'G'), sse2_in_range(v, 'I', 'K')),
                     _mm_or_si128(eq('N'), sse2_in_range(v, 'R', 'S'))),
        sse2_in_range(v, 'X', 'Z'));
    const __m128i blanks = _mm_or_si128(eq(' '), eq('\t'));
    const __m128i plain = _mm_or_si128(
        _mm_or_si128(sse2_in_range(v, '0', '9'), _mm_or_si128(eq('.'), eq('-'))),
        _mm_or_si128(eq('+'), _mm_or_si128(eq('\r'), eq('\n'))));
    const __m128i usual = _mm_or_si128(_mm_or_si128(letters, blanks), plain);
    return {~sse2_bits(usual) & 0xffff, sse2_bits(letters), sse2_bits(_mm_or_si128(letters, blanks))};
}

void sse2_quick_masks(__m128i a, __m128i b, __m128i c, __m128i d, ChunkMasks& m) {
    QuickBits q[4] = {sse2_quick(a), sse2_quick(b), sse2_quick(c), sse2_quick(d)};
    std::uint64_t odd = 0, letters = 0, breaks = 0;
    for (unsigned k = 0; k < 4; ++k) {
        odd |= q[k].odd << (16 * k);
        letters |= q[k].letters << (16 * k);
        breaks |= q[k].breaks << (16 * k);
    }
    m.odd = odd | (letters & (breaks >> 1));
    m.letter_end = letters & (std::uint64_t{1} << 63);
}

__attribute__((target("avx2"))) std::uint64_t avx2_mask(__m256i lo, __m256i hi, char byte) {
    const __m256i needle = _mm256_set1_epi8(byte);
    const auto low = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
    const auto high = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
    return static_cast<std::uint64_t>(low) | static_cast<std::uint64_t>(high) << 32;
}

}  // namespace

LineEndMasks line_end_masks_sse2(const char* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    return {sse2_mask(a, b, c, d, '\n'), sse2_mask(a, b, c, d, '\r')};
}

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
    sse2_quick_masks(a, b, c, d, m);
    return m;
}

namespace {

// The class of each byte as two table lookups, one by its low four bits and one by its high four,
// whose bits are and-ed: a byte is of a class where both tables have its bit, and of one class at
// most. The letters and blanks have the top bits, so that adding a constant carries into the top
// bit exactly where a byte is of one of them: its mask is then one movemask away.
enum : signed char {
    q_line_end = 0x01,  // CR, LF
    q_sign_point = 0x04,  // + - .
    q_digit = 0x08,
    q_tab = 0x10,
    q_space = 0x20,
    q_letter_4 = 0x40,  // F G I J K N
    q_letter_5 = -0x80,  // R S X Y Z: the top bit
};
constexpr char letter_carry = 0x40;  // into the top bit from q_letter_4, past it from q_letter_5 alone
constexpr char break_carry = 0x70;   // into the top bit from q_tab, q_space and q_letter_4

// Bit k where byte k's class has none of the bits.
__attribute__((target("avx2"))) std::uint32_t avx2_none_of(__m256i cls, char bits) {
    const __m256i masked = _mm256_and_si256(cls, _mm256_set1_epi8(bits));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(masked, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) void avx2_quick_half(__m256i v, std::uint32_t& odd, std::uint32_t& letters,
                                                     std::uint32_t& breaks) {
    const __m256i by_low = _mm256_setr_epi8(
        q_space | q_digit, q_digit, q_digit | q_letter_5, q_digit | q_letter_5, q_digit, q_digit, q_digit | q_letter_4,
        q_digit | q_letter_4, q_digit | q_letter_5, q_tab | q_digit | q_letter_4 | q_letter_5,
        q_line_end | q_letter_4 | q_letter_5, q_sign_point | q_letter_4, 0, q_line_end | q_sign_point,
        q_sign_point | q_letter_4, 0,
        q_space | q_digit, q_digit, q_digit | q_letter_5, q_digit | q_letter_5, q_digit, q_digit, q_digit | q_letter_4,
        q_digit | q_letter_4, q_digit | q_letter_5, q_tab | q_digit | q_letter_4 | q_letter_5,
        q_line_end | q_letter_4 | q_letter_5, q_sign_point | q_letter_4, 0, q_line_end | q_sign_point,
        q_sign_point | q_letter_4, 0);
    const __m256i by_high = _mm256_setr_epi8(
        q_line_end | q_tab, 0, q_space | q_sign_point, q_digit, q_letter_4, q_letter_5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        q_line_end | q_tab, 0, q_space | q_sign_point, q_digit, q_letter_4, q_letter_5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i cls = _mm256_and_si256(_mm256_shuffle_epi8(by_low, low), _mm256_shuffle_epi8(by_high, high));
    odd = avx2_none_of(cls, ~0);
    letters = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_add_epi8(cls, _mm256_set1_epi8(letter_carry))));
    breaks = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_add_epi8(cls, _mm256_set1_epi8(break_carry))));
}

__attribute__((target("avx2"))) void avx2_quick_masks(__m256i lo, __m256i hi, ChunkMasks& m) {
    std::uint32_t odd_lo, letters_lo, breaks_lo, odd_hi, letters_hi, breaks_hi;
    avx2_quick_half(lo, odd_lo, letters_lo, breaks_lo);
    avx2_quick_half(hi, odd_hi, letters_hi, breaks_hi);
    const std::uint64_t letters = letters_lo | static_cast<std::uint64_t>(letters_hi) << 32;
    const std::uint64_t breaks = breaks_lo | static_cast<std::uint64_t>(breaks_hi) << 32;
    m.odd = (odd_lo | static_cast<std::uint64_t>(odd_hi) << 32) | (letters & (breaks >> 1));
    m.letter_end = letters & (std::uint64_t{1} << 63);
}

}  // namespace

__attribute__((target("avx2"))) LineEndMasks line_end_masks_avx2(const char* p) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return {avx2_mask(lo, hi, '\n'), avx2_mask(lo, hi, '\r')};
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
    avx2_quick_masks(lo, hi, m);
    return m;
}

}  // namespace kestrune::convert

#endif
