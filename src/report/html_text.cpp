/*
 * Builds page text by appending to a string the caller owns. Program text is walked one UTF-8
 * sequence at a time: utf8_length measures each, and append_escaped_cut copies it, replaces it
 * with an entity or U+FFFD, or stops at the byte limit. append_escaped is the same walk with the
 * limit at the text's end, so it never cuts. The number functions format into stack buffers large
 * enough for their type.
 */
#include "html_text.hpp"

#include <charconv>
#include <cmath>

namespace kestrune::report {

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd";

// The length of the valid UTF-8 sequence at the front of text, 0 where there is none.
std::size_t utf8_length(std::string_view text) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    std::size_t n;
    std::uint32_t min;
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf) n = 2, min = 0x80;
    else if (c >= 0xe0 && c <= 0xef) n = 3, min = 0x800;
    else if (c >= 0xf0 && c <= 0xf4) n = 4, min = 0x10000;
    else return 0;
    if (text.size() < n) return 0;
    // Keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for n of 2, 3 or 4. E2 82 AC
    // starts from 2, becomes 0x82, then 0x20AC.
    std::uint32_t cp = c & (0x7fu >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (b(i) & 0x3fu);
    }
    // Right in form but still invalid: E0 80 80 is overlong (0 is below 0x800), ED A0 80 is the
    // surrogate 0xD800, and F4 90 80 80 is 0x110000.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) { append_escaped_cut(out, text, text.size()); }

void append_escaped_cut(std::string& out, std::string_view text, std::size_t max_bytes) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = utf8_length(text.substr(i));
        // An invalid byte counts as one. With a limit of 80, a three-byte character at offset 79
        // would end at 82, so it is left out whole.
        if (i + std::max<std::size_t>(n, 1) > max_bytes) {
            out += "...";
            return;
        }
        if (n == 0) {
            out += replacement;
            ++i;
            continue;
        }
        const char c = text[i];
        if (n == 1) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                default:
                    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) out += replacement;
                    else out += c;
            }
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
}

void append_number(std::string& out, std::uint64_t v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_number(std::string& out, int v) {
    char buf[16];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_fixed(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) v = 0.0;
    // The largest double has 309 digits before the point, which leaves room for a sign, the point
    // and 89 decimals.
    char buf[400];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals).ptr);
}

std::string fixed(double v, int decimals) {
    std::string s;
    append_fixed(s, v, decimals);
    return s;
}

std::string hex8(std::uint32_t v) {
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 0xfu];
    return s;
}

}  // namespace kestrune::report
