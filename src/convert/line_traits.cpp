#include "line_traits.hpp"

#include <bit>
#include <cstring>

#include "quick_bytes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::convert {

namespace {

WordsAtG words_after_g(std::string_view line, std::size_t g) {
    return words_after_at([&](std::size_t k) { return g + k < line.size() ? line[g + k] : '\0'; });
}

// The line is looked at sixteen bytes at a time: each letter asked about gives a mask with bit k
// set where byte k of the chunk is that letter, so a line costs a few operations per chunk plus a
// little work at each G and Z it holds.
struct LetterMasks {
    std::uint32_t g = 0, x = 0, y = 0, z = 0;
};

constexpr std::size_t chunk = 16;

#if defined(__SSE2__)
LetterMasks letter_masks(const char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto mask_of = [&](char c) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    };
    return {mask_of('G'), mask_of('X'), mask_of('Y'), mask_of('Z')};
}
#else
LetterMasks letter_masks(const char* p) {
    LetterMasks m;
    for (std::size_t k = 0; k < chunk; ++k) {
        const std::uint32_t bit = 1u << k;
        if (p[k] == 'G') m.g |= bit;
        if (p[k] == 'X') m.x |= bit;
        if (p[k] == 'Y') m.y |= bit;
        if (p[k] == 'Z') m.z |= bit;
    }
    return m;
}
#endif

// The masks of the chunk at offset at, with no bits for bytes past the line's end.
LetterMasks chunk_masks(std::string_view line, std::size_t at) {
    const std::size_t left = line.size() - at;
    if (left >= chunk) return letter_masks(line.data() + at);
    if (line.size() >= chunk) {
        // The line's last sixteen bytes, moved down past the bytes already looked at.
        const unsigned seen = static_cast<unsigned>(chunk - left);
        LetterMasks m = letter_masks(line.data() + line.size() - chunk);
        m.g >>= seen;
        m.x >>= seen;
        m.y >>= seen;
        m.z >>= seen;
        return m;
    }
    char padded[chunk] = {};
    std::memcpy(padded, line.data() + at, left);
    return letter_masks(padded);
}

// The same masks where the bytes after the line may be loaded: only their bits are cleared.
LetterMasks padded_chunk_masks(std::string_view line, std::size_t at) {
    LetterMasks m = letter_masks(line.data() + at);
    const std::size_t left = line.size() - at;
    if (left < chunk) {
        const std::uint32_t inside = (1u << left) - 1;
        m.g &= inside;
        m.x &= inside;
        m.y &= inside;
        m.z &= inside;
    }
    return m;
}

std::size_t lowest_bit(std::uint32_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }

// Whether the rules' reading can follow the line without reading its words, byte by byte: such a
// line is rare here, the pass finds the same from its chunk masks.
void add_quick_traits(std::string_view line, LineTraits& traits) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const unsigned char q = quick_bytes[c];
        if (q == quick_odd || (q == quick_letter && i + 1 < line.size() && breaks_word(line[i + 1])))
            traits.words |= trait_odd;
        if (c == 'Z') note_z(traits, i);
    }
}

template <LetterMasks (*masks_at)(std::string_view, std::size_t)>
LineTraits classify_chunks(std::string_view line) {
    LineTraits traits;
    std::uint32_t any_x = 0, any_y = 0, any_z = 0;
    const std::size_t n = line.size();
    for (std::size_t at = 0; at < n; at += chunk) {
        const LetterMasks m = masks_at(line, at);
        any_x |= m.x;
        any_y |= m.y;
        any_z |= m.z;
        for (std::uint32_t g = m.g; g != 0; g &= g - 1) {
            const WordsAtG w = words_after_g(line, at + lowest_bit(g));
            traits.words |= w.words;
            note_g_code(traits, w.motion_code);
        }
        if (traits.z_minus != std::string_view::npos) continue;
        for (std::uint32_t z = m.z; z != 0; z &= z - 1) {
            const std::size_t i = at + lowest_bit(z);
            if (i + 1 < n && line[i + 1] == '-') {
                traits.z_minus = i;
                break;
            }
        }
    }
    if (any_x) traits.words |= trait_x;
    if (any_y) traits.words |= trait_y;
    if (any_z) traits.words |= trait_z;
    add_quick_traits(line, traits);
    return traits;
}

}  // namespace

LineTraits classify_line(std::string_view line) { return classify_chunks<chunk_masks>(line); }

LineTraits classify_padded_line(std::string_view line) { return classify_chunks<padded_chunk_masks>(line); }

}  // namespace kestrune::convert
