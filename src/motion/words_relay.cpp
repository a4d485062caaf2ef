#include "words_relay.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrune::motion {

// Every field of LineWords is in the record: one added there must be added here too.
static_assert(sizeof(LineWords) == 240, "a field of LineWords is not relayed");

namespace {

// A record is this header, then the values of the letters given as plain numbers in letter order,
// then the line's text. Copied in and out with memcpy: records sit anywhere in the buffer.
struct Header {
    std::uint64_t line;
    std::uint64_t codes;
    std::int32_t motion_code;
    std::uint32_t given;
    std::uint32_t plain;
    std::uint16_t text_size;
    std::uint8_t flags;
    std::uint8_t values;
};
static_assert(sizeof(Header) == 32);

constexpr std::uint8_t flag_empty = 1, flag_block_delete = 2, flag_jump = 4, flag_bad_code = 8, flag_controller = 16,
                       flag_percent = 32, flag_program_number = 64;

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
    const Header header{line,
                        words.codes,
                        words.motion_code,
                        words.given,
                        words.plain,
                        static_cast<std::uint16_t>(text.size()),
                        static_cast<std::uint8_t>((words.empty ? flag_empty : 0) |
                                                  (words.block_delete ? flag_block_delete : 0) |
                                                  (words.jump ? flag_jump : 0) | (words.bad_code ? flag_bad_code : 0) |
                                                  (words.controller ? flag_controller : 0) |
                                                  (words.percent ? flag_percent : 0) |
                                                  (words.program_number ? flag_program_number : 0)),
                        static_cast<std::uint8_t>(bits_set(kept))};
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
        words.empty = (header.flags & flag_empty) != 0;
        words.block_delete = (header.flags & flag_block_delete) != 0;
        words.jump = (header.flags & flag_jump) != 0;
        words.bad_code = (header.flags & flag_bad_code) != 0;
        words.controller = (header.flags & flag_controller) != 0;
        words.percent = (header.flags & flag_percent) != 0;
        words.program_number = (header.flags & flag_program_number) != 0;
        words.codes = header.codes;
        words.motion_code = header.motion_code;
        words.given = header.given;
        words.plain = header.plain;
        for (std::uint32_t bits = header.given & header.plain; bits != 0; bits &= bits - 1) {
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
