#include "crc32.hpp"

#include <array>

namespace kestrune::report {

namespace {

// Eight tables, so that eight bytes are taken at a time: the output of a large program is read
// twice for its report, and a byte at a time would cost as much as the rest of the first read.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xffu];
    return t;
}

constexpr Tables tables = make_tables();

std::uint32_t byte_of(std::uint32_t v, unsigned k) { return (v >> (8 * k)) & 0xffu; }

}  // namespace

void Crc32::add(std::string_view bytes) {
    std::uint32_t c = state_;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    for (; left >= 8; left -= 8, p += 8) {
        // Little-endian order of the bytes, whatever the machine's.
        const std::uint32_t lo = (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                  static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24) ^
                                 c;
        const std::uint32_t hi = static_cast<std::uint32_t>(p[4]) | static_cast<std::uint32_t>(p[5]) << 8 |
                                 static_cast<std::uint32_t>(p[6]) << 16 | static_cast<std::uint32_t>(p[7]) << 24;
        c = tables[7][byte_of(lo, 0)] ^ tables[6][byte_of(lo, 1)] ^ tables[5][byte_of(lo, 2)] ^
            tables[4][byte_of(lo, 3)] ^ tables[3][byte_of(hi, 0)] ^ tables[2][byte_of(hi, 1)] ^
            tables[1][byte_of(hi, 2)] ^ tables[0][byte_of(hi, 3)];
    }
    for (; left > 0; --left, ++p) c = tables[0][(c ^ *p) & 0xffu] ^ (c >> 8);
    state_ = c;
}

}  // namespace kestrune::report
