// Whether a rapid retract line holds the retract and nothing else, so that blanking it before a
// plunge loses no word the program relies on: G00Z5.X10. also moves X, G00Z5.F300 sets the feed
// rate the plunge after it runs at.
#pragma once

#include <string_view>

namespace kestrune::convert {

// The line as it is written is `word` followed by `rest` (a renumbered line is written with its
// new N-word in place of its leading run of "N" and digits; otherwise `word` is empty). True when,
// with "(...)" comments (an unclosed one runs to the line end), everything from a ";" outside a
// comment, and spaces and tabs left out, the line is exactly an optional N-word ("N" and at least
// one digit), "G00" and a Z word: "Z", an optional sign, and digits with at most one point, at
// least one digit among them ("Z." is no height). Case-sensitive, as the move rules are.
bool holds_only_retract(std::string_view word, std::string_view rest);

}  // namespace kestrune::convert
