// Writes synthetic NC programs for the speed comparison script.
//   nc_gen STYLE BYTES OUT          one program of about BYTES bytes in the file OUT
//   nc_gen STYLE BYTES DIR COUNT    COUNT programs of about BYTES bytes each in the folder DIR
// STYLE is compact, spaced, crlf (compact with CR LF line ends) or long (compact with 4 KB comments).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nc_generator.hpp"

namespace {

using kestrune::bench::NcGenerator;
using kestrune::bench::NcOptions;
using kestrune::bench::NcStyle;

bool parse_style(std::string_view name, NcOptions& options) {
    if (name == "compact") return true;
    if (name == "spaced") return options.style = NcStyle::spaced, true;
    if (name == "crlf") return options.crlf = true, true;
    if (name == "long") return options.long_line_bytes = 4096, true;
    return false;
}

bool write_file(const std::string& path, NcOptions options, unsigned long long bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    NcGenerator generator(options);
    std::string chunk;
    constexpr std::size_t chunk_bytes = 4 << 20;
    bool ok = true;
    for (unsigned long long written = 0; ok && written < bytes;) {
        chunk.clear();
        const auto left = bytes - written;
        generator.append(chunk, left < chunk_bytes ? static_cast<std::size_t>(left) : chunk_bytes);
        ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
        written += chunk.size();
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    NcOptions options;
    if ((argc != 4 && argc != 5) || !parse_style(argv[1], options)) {
        std::fputs("usage: nc_gen compact|spaced|crlf|long BYTES OUT [COUNT]\n", stderr);
        return 2;
    }
    const unsigned long long bytes = std::strtoull(argv[2], nullptr, 10);
    if (argc == 4) return write_file(argv[3], options, bytes) ? 0 : 1;
    const unsigned long count = std::strtoul(argv[4], nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
        options.seed = static_cast<std::uint32_t>(i + 1);
        char name[32];
        std::snprintf(name, sizeof name, "/part%05lu.nc", i);
        if (!write_file(argv[3] + std::string(name), options, bytes)) return 1;
    }
    return 0;
}
