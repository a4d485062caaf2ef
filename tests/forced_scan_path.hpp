// Test programs run with the chunk masks built the way KESTRUNE_SIMD names (scalar, sse2 or avx2)
// instead of the way the dispatch picks, so that CTest runs every path on every machine that has it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "chunk_masks.hpp"

namespace kestrune::testing {

// Exit status CTest reports as skipped: the path named is one this processor cannot run.
inline constexpr int skip_status = 77;

// 0 when the tests can go on; skip_status, or 2 for a name that is no path, when they cannot.
inline int force_scan_path_from_environment() {
    const char* name = std::getenv("KESTRUNE_SIMD");
    if (name == nullptr || *name == '\0') return 0;
    convert::ScanPath path;
    if (!convert::parse_scan_path(name, path)) {
        std::fprintf(stderr, "KESTRUNE_SIMD=%s: not scalar, sse2 or avx2\n", name);
        return 2;
    }
    if (!convert::force_scan_path(path)) {
        std::printf("KESTRUNE_SIMD=%s: this processor cannot run it, skipped\n", name);
        return skip_status;
    }
    std::printf("chunk masks forced to %s\n", name);
    return 0;
}

}  // namespace kestrune::testing
