// The bytes the pass looks for, found 64 at a time: one bit per byte for each of them, so that line
// ends, CR bytes, the Ctrl-Z that ends the input, the letters the pattern words of the move rules
// start with and the letters of a jump to a block number are found by bit operations instead of a
// search per line and per letter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::convert {

inline constexpr std::size_t chunk_bytes = 64;

// Bit k is set where byte k of the chunk is that byte.
struct ChunkMasks {
    std::uint64_t lf = 0, cr = 0, ctrl_z = 0;
    std::uint64_t g = 0, x = 0, y = 0, z = 0;
    // Where byte k makes its line one the rules' reading reads word by word (quick_bytes.hpp): a
    // byte of no plain word, or a letter followed by a letter or a blank within the chunk.
    std::uint64_t odd = 0;
    // Bit 63 where the last byte is a letter: whether the byte after it breaks the word is for the
    // caller to look at.
    std::uint64_t letter_end = 0;
};

// Only the line ends and CR bytes, for a reader that looks at nothing else of a line.
struct LineEndMasks {
    std::uint64_t lf = 0, cr = 0;
};

// The ways the masks can be built. Every one gives the same masks; the fastest the processor runs
// is chosen when the program starts, and tests can force any other.
enum class ScanPath { scalar, sse2, avx2 };

// The masks of the chunk_bytes bytes at p.
using ChunkMaskFn = ChunkMasks (*)(const char* p);

using LineEndMaskFn = LineEndMasks (*)(const char* p);

ChunkMasks chunk_masks_scalar(const char* p);
LineEndMasks line_end_masks_scalar(const char* p);
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#define KESTRUNE_X86_SCAN 1
ChunkMasks chunk_masks_sse2(const char* p);
ChunkMasks chunk_masks_avx2(const char* p);
LineEndMasks line_end_masks_sse2(const char* p);
LineEndMasks line_end_masks_avx2(const char* p);
#endif

// Whether this processor can run the path.
bool scan_path_available(ScanPath path);

// The path in use: the fastest available, or the one forced.
ScanPath scan_path();
ChunkMaskFn chunk_mask_fn();
LineEndMaskFn line_end_mask_fn();

// For tests: uses path from now on, in every thread. Returns false, and changes nothing, when the
// processor cannot run it.
bool force_scan_path(ScanPath path);

// "scalar", "sse2" or "avx2"; parse_scan_path returns false for any other name.
const char* scan_path_name(ScanPath path);
bool parse_scan_path(const char* name, ScanPath& path);

}  // namespace kestrune::convert
