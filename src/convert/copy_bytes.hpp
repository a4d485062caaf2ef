// Copying the few dozen bytes most pieces of a line hold without a call into the C library.
#pragma once

#include <cstddef>
#include <cstring>

namespace kestrune::convert {

// Copies n bytes. The pieces of a line are mostly a few dozen bytes: up to 32 they are moved as two
// overlapping fixed-size pieces, which never reach outside either range, instead of by a call.
inline void copy_bytes(char* to, const char* from, std::size_t n) {
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
    }
}

}  // namespace kestrune::convert
