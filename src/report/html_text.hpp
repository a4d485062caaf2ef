// Text and numbers as the page writes them: program text escaped for HTML and made valid UTF-8,
// numbers through std::to_chars so that every system writes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::report {

// Appends text with & < > " ' escaped. A byte that is no part of valid UTF-8, and a control
// character other than a tab, becomes U+FFFD: a comment written in another code page stays
// readable as a gap, never as markup.
void append_escaped(std::string& out, std::string_view text);
// The same for text cut to at most max_bytes of the input, whole characters, with "..." after.
void append_escaped_cut(std::string& out, std::string_view text, std::size_t max_bytes);

void append_number(std::string& out, std::uint64_t v);
void append_number(std::string& out, int v);
// Fixed decimals, rounded from the exact binary value; "nan" and "inf" are never asked for.
void append_fixed(std::string& out, double v, int decimals);
std::string fixed(double v, int decimals);
// Eight lowercase hexadecimal digits.
std::string hex8(std::uint32_t v);

}  // namespace kestrune::report
