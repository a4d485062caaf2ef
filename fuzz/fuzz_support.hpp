// What the fuzz targets share: the input as the converter reads it, and a loud failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fuzz {

// Ends the run so that libFuzzer (or the replay program) keeps the input that broke a property.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property broken: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "  at: %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Small, fixed-seed generator of block sizes from 1 to a limit: the splits depend only on the
// input, so a finding replays.
struct SplitSizes {
    std::uint64_t state;
    std::size_t next(std::size_t limit) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return 1 + static_cast<std::size_t>((state >> 33) % limit);
    }
};

inline std::uint64_t seed_of(std::string_view in) {
    std::uint64_t h = 1469598103934665603u;
    for (char c : in) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return h;
}

// The lines of an NC program as a text stream reads them: nothing from the first Ctrl-Z on, every
// CR dropped, each line with its LF; the last one without when the input does not end with one.
inline std::vector<std::string> lines_as_read(std::string_view in) {
    if (const std::size_t z = in.find('\x1a'); z != std::string_view::npos) in = in.substr(0, z);
    std::vector<std::string> lines;
    std::string line;
    for (char c : in) {
        if (c == '\r') continue;
        line += c;
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The output's lines, each with its line end.
inline std::vector<std::string_view> output_lines(std::string_view out) {
    std::vector<std::string_view> lines;
    while (!out.empty()) {
        const std::size_t lf = out.find('\n');
        const std::size_t end = lf == std::string_view::npos ? out.size() : lf + 1;
        lines.push_back(out.substr(0, end));
        out.remove_prefix(end);
    }
    return lines;
}

inline std::string_view without_crlf(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace kestrune::fuzz
