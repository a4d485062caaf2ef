#include "line_traits.hpp"

namespace kestrune::convert {

namespace {

bool is_x_or_y(char c) { return c == 'X' || c == 'Y'; }

// Every pattern word starts with G, so all of them are found by looking at the bytes after each G.
std::uint32_t words_after_g(std::string_view line, std::size_t g) {
    auto at = [&](std::size_t k) { return g + k < line.size() ? line[g + k] : '\0'; };
    const char c1 = at(1);
    if (c1 == '0') {
        const char c2 = at(2);
        const char c3 = at(3);
        if (c2 == '0') {
            std::uint32_t w = trait_g00;
            if (is_x_or_y(c3)) w |= trait_rapid_xy;
            if (c3 == 'Z') w |= trait_rapid_z;
            return w;
        }
        if (c2 == '1' || c2 == '2' || c2 == '3') {
            if (is_x_or_y(c3)) return trait_feed_move;
            if (c2 == '1' && c3 == 'Z' && at(4) == '-') return trait_plunge;
        }
        return 0;
    }
    if (c1 == '1' || c1 == '2' || c1 == '3') {
        const char c2 = at(2);
        if (is_x_or_y(c2)) return trait_feed_move;
        if (c1 == '1' && c2 == 'Z' && at(3) == '-') return trait_plunge;
    }
    return 0;
}

}  // namespace

LineTraits classify_line(std::string_view line) {
    LineTraits traits;
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n; ++i) {
        switch (line[i]) {
            case 'G': traits.words |= words_after_g(line, i); break;
            case 'X': traits.words |= trait_x; break;
            case 'Y': traits.words |= trait_y; break;
            case 'Z':
                traits.words |= trait_z;
                if (traits.z_minus == std::string_view::npos && i + 1 < n && line[i + 1] == '-')
                    traits.z_minus = i;
                break;
            default: break;
        }
    }
    return traits;
}

}  // namespace kestrune::convert
