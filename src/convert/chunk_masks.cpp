/*
 * Turns a chunk of bytes into 64-bit masks, bit k standing for byte k, and picks which
 * implementation does so. The scalar loops work on every build; x86 builds can use SSE2 or AVX2
 * functions in their place. The path is settled at the first request, kept in one atomic that all
 * threads share, and mapped to a function pointer by the two getters.
 */
#include "chunk_masks.hpp"

#include <atomic>
#include <cstring>

#include "quick_bytes.hpp"

namespace kestrune::convert {

namespace {

// Which mask a byte value sets, as a bit number of ChunkMasks' fields (0 for none).
enum ByteClass : unsigned char { none, lf, cr, ctrl_z, g, x, y, z };

struct ClassTable {
    unsigned char of[256] = {};
    constexpr ClassTable() {
        of[static_cast<unsigned char>('\n')] = lf;
        of[static_cast<unsigned char>('\r')] = cr;
        of[0x1a] = ctrl_z;
        of[static_cast<unsigned char>('G')] = g;
        of[static_cast<unsigned char>('X')] = x;
        of[static_cast<unsigned char>('Y')] = y;
        of[static_cast<unsigned char>('Z')] = z;
    }
};

constexpr ClassTable byte_class;

ScanPath fastest_path() {
#if defined(KESTRUNE_X86_SCAN)
    if (scan_path_available(ScanPath::avx2)) return ScanPath::avx2;
    return ScanPath::sse2;
#else
    return ScanPath::scalar;
#endif
}

ChunkMaskFn fn_of(ScanPath path) {
#if defined(KESTRUNE_X86_SCAN)
    if (path == ScanPath::avx2) return chunk_masks_avx2;
    if (path == ScanPath::sse2) return chunk_masks_sse2;
#endif
    (void)path;
    return chunk_masks_scalar;
}

LineEndMaskFn line_end_fn_of(ScanPath path) {
#if defined(KESTRUNE_X86_SCAN)
    if (path == ScanPath::avx2) return line_end_masks_avx2;
    if (path == ScanPath::sse2) return line_end_masks_sse2;
#endif
    (void)path;
    return line_end_masks_scalar;
}

// Set once, before any conversion reads it, or by a test between conversions.
std::atomic<int> chosen{-1};

}  // namespace

ChunkMasks chunk_masks_scalar(const char* p) {
    std::uint64_t bits[8] = {};
    // Bytes of no class gather in bits[0], which is not read afterwards, so the loop needs no
    // branch.
    for (std::size_t k = 0; k < chunk_bytes; ++k) bits[byte_class.of[static_cast<unsigned char>(p[k])]] |= std::uint64_t{1} << k;
    ChunkMasks m;
    m.lf = bits[lf];
    m.cr = bits[cr];
    m.ctrl_z = bits[ctrl_z];
    m.g = bits[g];
    m.x = bits[x];
    m.y = bits[y];
    m.z = bits[z];
    std::uint64_t letters = 0, breaks = 0;
    for (std::size_t k = 0; k < chunk_bytes; ++k) {
        const unsigned char q = quick_bytes[p[k]];
        const std::uint64_t bit = std::uint64_t{1} << k;
        if (q == quick_odd) m.odd |= bit;
        if (q == quick_letter) letters |= bit;
        if (q & (quick_letter | quick_blank)) breaks |= bit;
    }
    // The shift puts the class of byte k + 1 at bit k, so a letter directly before a letter or
    // blank is odd too. With letters at bytes 0 and 2 and a blank at byte 1, letters is 0101 and
    // breaks 0111; shifted to 0011, it marks byte 0 only.
    m.odd |= letters & (breaks >> 1);
    // The shift brings a zero into bit 63, so a letter in the last byte is reported apart: what
    // follows it lies in the next chunk.
    m.letter_end = letters & (std::uint64_t{1} << 63);
    return m;
}

bool scan_path_available(ScanPath path) {
    switch (path) {
        case ScanPath::scalar:
            return true;
#if defined(KESTRUNE_X86_SCAN)
        case ScanPath::sse2:
            return true;  // part of every x86-64 processor
        case ScanPath::avx2:
            // Also false when the system does not save the wide registers. The processor is asked
            // here, before the first conversion, not in a constructor of the runtime.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
#endif
        default:
            return false;
    }
}

ScanPath scan_path() {
    int path = chosen.load(std::memory_order_relaxed);
    if (path < 0) {
        path = static_cast<int>(fastest_path());
        int unset = -1;
        // A failed exchange leaves the value stored meanwhile in unset, so threads that race here,
        // or a path just forced, still end in one choice.
        if (!chosen.compare_exchange_strong(unset, path)) path = unset;
    }
    return static_cast<ScanPath>(path);
}

ChunkMaskFn chunk_mask_fn() { return fn_of(scan_path()); }
LineEndMaskFn line_end_mask_fn() { return line_end_fn_of(scan_path()); }

LineEndMasks line_end_masks_scalar(const char* p) {
    LineEndMasks m;
    for (std::size_t k = 0; k < chunk_bytes; ++k) {
        // Widened before the shift, as an int could not be shifted by 32 or more.
        m.lf |= static_cast<std::uint64_t>(p[k] == '\n') << k;
        m.cr |= static_cast<std::uint64_t>(p[k] == '\r') << k;
    }
    return m;
}

// A path that cannot run here leaves the choice as it was. Function pointers fetched earlier keep
// to their old path.
bool force_scan_path(ScanPath path) {
    if (!scan_path_available(path)) return false;
    chosen.store(static_cast<int>(path));
    return true;
}

const char* scan_path_name(ScanPath path) {
    switch (path) {
        case ScanPath::sse2:
            return "sse2";
        case ScanPath::avx2:
            return "avx2";
        default:
            return "scalar";
    }
}

// Accepts exactly the names scan_path_name gives, case included; path is left untouched when none
// matches.
bool parse_scan_path(const char* name, ScanPath& path) {
    for (ScanPath p : {ScanPath::scalar, ScanPath::sse2, ScanPath::avx2}) {
        if (std::strcmp(name, scan_path_name(p)) == 0) {
            path = p;
            return true;
        }
    }
    return false;
}

}  // namespace kestrune::convert
