/*
 * Packs inserted moves into a growing byte string and reads them back, while the table of rows
 * stops at a fixed size. Lines are stored as distances, so a reader must carry its sum on from the
 * first move, in order.
 */
#include "conversion_changes.hpp"

namespace kestrune::convert {

namespace {

// Three bits hold 0 to 7, just enough for the eight kinds; a ninth would spill into the distance.
constexpr unsigned kind_bits = 3;

void put_varint(std::vector<unsigned char>& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<unsigned char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<unsigned char>(v));
}

// False at the end of the bytes or after ten groups with none closing; at stays past whatever was
// read.
bool get_varint(const std::vector<unsigned char>& in, std::size_t& at, std::uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; at < in.size() && shift < 64; shift += 7) {
        const unsigned char b = in[at++];
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace

void note_change(ConversionChanges& changes, ChangeKind kind, std::uint64_t output_line, std::uint64_t input_line,
                 double height, std::string_view text) {
    if (is_inserted(kind)) {
        // Lines only go up: the distance from the last inserted line, with the kind in its low bits.
        const std::uint64_t step = output_line - changes.last_inserted_line;
        // A step of 16 with kind 0 gives 128, stored as 0x80 0x01; a step of 15 still fits one
        // byte.
        put_varint(changes.inserted_lines, step << kind_bits | static_cast<std::uint64_t>(kind));
        changes.last_inserted_line = output_line;
        ++changes.inserted;
    }
    // Checked after the packing, so inserted moves beyond the table's limit still get their bytes.
    if (changes.rows.size() >= changed_rows_kept) {
        ++changes.rows_left_out;
        return;
    }
    changes.rows.push_back({kind, output_line, input_line, height, std::string(text)});
}

bool next_inserted(const ConversionChanges& changes, InsertedCursor& cursor, std::uint64_t& output_line,
                   ChangeKind& kind) {
    return next_inserted(changes.inserted_lines, cursor, output_line, kind);
}

bool next_inserted(const std::vector<unsigned char>& inserted_lines, InsertedCursor& cursor, std::uint64_t& output_line,
                   ChangeKind& kind) {
    std::uint64_t v = 0;
    if (!get_varint(inserted_lines, cursor.at, v)) return false;
    kind = static_cast<ChangeKind>(v & ((1u << kind_bits) - 1));
    cursor.line += v >> kind_bits;
    output_line = cursor.line;
    return true;
}

}  // namespace kestrune::convert
