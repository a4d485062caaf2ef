#include "words_relay.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrune::motion {

// A field added to LineWords outside its head would not be relayed.
static_assert(sizeof(LineWords) == sizeof(LineWordsHead) + 26 * sizeof(double), "a field of LineWords is not relayed");

namespace {

// A record is this header, then the values of the letters given as plain numbers in letter order,
// then the line's text. Copied in and out with memcpy: records sit anywhere in the buffer. The head
// of the line's words is copied whole, in one piece, as the taking of every line needs it.
struct Header {
    std::uint64_t line;
    std::uint16_t text_size;
    std::uint8_t values;
    LineWordsHead head;
};

// std::popcount is a library call on x86-64 builds without the POPCNT instruction.
constexpr unsigned bits_set(std::uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    return (((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}
static_assert(bits_set(0) == 0 && bits_set(0x80000001u) == 2 && bits_set(0x3FFFFFFu) == 26);

}  // namespace

void reserve_words(WordsRecords& records, std::size_t room) {
    if (room <= records.room) return;
    auto bytes = std::make_unique_for_overwrite<char[]>(room);
    if (records.used != 0) std::memcpy(bytes.get(), records.bytes.get(), records.used);
    records.bytes = std::move(bytes);
    records.room = room;
}

void put_words(WordsRecords& records, std::uint64_t line, std::string_view text, const LineWords& words) {
    if (text.size() > relayed_text_max) return;
    constexpr std::size_t most_values = 26 * sizeof(double);
    const std::size_t need = records.used + sizeof(Header) + most_values + text.size();
    if (need > records.room) reserve_words(records, std::max(need, 2 * records.room));
    const std::uint32_t kept = words.given & words.plain;
    const Header header{line, static_cast<std::uint16_t>(text.size()), static_cast<std::uint8_t>(bits_set(kept)),
                        words};
    char* const record = records.bytes.get() + records.used;
    std::memcpy(record, &header, sizeof header);
    char* p = record + sizeof header;
    for (std::uint32_t bits = kept; bits != 0; bits &= bits - 1) {
        std::memcpy(p, &words.values[static_cast<unsigned>(std::countr_zero(bits))], sizeof(double));
        p += sizeof(double);
    }
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    records.used = static_cast<std::size_t>(p - records.bytes.get()) + text.size();
}

Taken take_words(WordsCursor& cursor, std::uint64_t line, std::string_view text, LineWords& words) {
    while (cursor.at < cursor.records.size()) {
        const char* record = cursor.records.data() + cursor.at;
        Header header;
        std::memcpy(&header, record, sizeof header);
        if (header.line > line) return Taken::missing;
        const char* values = record + sizeof header;
        const char* stored_text = values + header.values * sizeof(double);
        cursor.at += sizeof header + header.values * sizeof(double) + header.text_size;
        if (header.line < line) continue;
        if (header.text_size != text.size() ||
            (!text.empty() && std::memcmp(stored_text, text.data(), text.size()) != 0))
            return Taken::missing;
        static_cast<LineWordsHead&>(words) = header.head;
        for (std::uint32_t bits = header.head.given & header.head.plain; bits != 0; bits &= bits - 1) {
            std::memcpy(&words.values[static_cast<unsigned>(std::countr_zero(bits))], values, sizeof(double));
            values += sizeof(double);
        }
        return Taken::words;
    }
    return Taken::ended;
}

}  // namespace kestrune::motion

namespace kestrune::motion {

bool take_relayed(WordsIn& in, std::uint64_t line, std::string_view text, LineWords& words) {
    for (;;) {
        switch (take_words(in.cursor, line, text, words)) {
            case Taken::words: return true;
            case Taken::missing: return false;
            case Taken::ended: break;
        }
        if (in.more == nullptr || !in.more(in.context, in.cursor)) return false;
    }
}

}  // namespace kestrune::motion
