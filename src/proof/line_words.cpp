#include "line_words.hpp"

#include <algorithm>

#include "byte_scan.hpp"
#include "gcode_words.hpp"

namespace kestrune::proof {

namespace {

using convert::find_byte;

// Adds bytes of the line being read, without their CR bytes; past the longest line that is kept,
// only that it is too long.
void add_waiting(LineWordsReader& r, const char* begin, const char* end) {
    while (begin < end && r.waiting.size() <= motion::relayed_text_max) {
        const char* stop = find_byte(begin, end, '\r');
        const std::size_t room = motion::relayed_text_max + 1 - r.waiting.size();
        r.waiting.append(begin, std::min(room, static_cast<std::size_t>(stop - begin)));
        begin = stop < end ? stop + 1 : end;
    }
}

// An empty line costs nothing to read: only lines with text are kept.
void put_line(LineWordsReader& r, std::string_view text, motion::WordsRecords& records) {
    if (!text.empty() && text.size() <= motion::relayed_text_max)
        motion::put_words(records, r.lines, text, motion::read_words(text));
    ++r.lines;
}

}  // namespace

void read_line_words(LineWordsReader& r, std::string_view block, motion::WordsRecords& records) {
    if (r.ended) return;
    const char* p = block.data();
    const char* end = p + block.size();
    if (const char* ctrl_z = find_byte(p, end, '\x1a'); ctrl_z < end) {
        end = ctrl_z;
        r.ended = true;
    }
    // The first CR at or after a point at or before p: where it lies at or after p, no CR stands
    // between p and it. Looked for again only once p has passed it, so that the search for a CR in
    // a line runs sixteen bytes at a time on into the lines after it, not byte by byte over its end.
    const char* cr = find_byte(p, end, '\r');
    while (p < end) {
        const char* lf = find_byte(p, end, '\n');
        if (lf == end) {
            add_waiting(r, p, end);
            return;
        }
        if (r.waiting.empty()) {
            // Most lines lie whole in the block, with at most the CR of a CR LF in them.
            const char* text_end = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
            if (cr < p) cr = find_byte(p, end, '\r');
            if (cr >= text_end) {
                put_line(r, {p, static_cast<std::size_t>(text_end - p)}, records);
                p = lf + 1;
                continue;
            }
        }
        add_waiting(r, p, lf);
        put_line(r, r.waiting, records);  // one too long to keep is only counted
        r.waiting.clear();
        p = lf + 1;
    }
}

}  // namespace kestrune::proof
