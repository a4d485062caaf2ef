// The CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320), kept over bytes given in blocks, so
// that a report can tell the output it was drawn from.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::report {

class Crc32 {
public:
    void add(std::string_view bytes);
    std::uint32_t value() const { return ~state_; }

private:
    std::uint32_t state_ = 0xffffffffu;
};

}  // namespace kestrune::report
