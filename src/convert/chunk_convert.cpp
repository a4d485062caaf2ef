#include "chunk_convert.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "line_split.hpp"
#include "renumber.hpp"

namespace kestrune::convert {

namespace {

WindowLine& slot(ConvertStream& s, std::size_t k) { return s.window[(s.first + k) % s.window.size()]; }

void clear_window(ConvertStream& s) {
    for (WindowLine& line : s.window) {
        line.storage.clear();  // keeps capacity for the next piece
        line.text = {};
    }
    s.first = 0;
    s.complete = 0;
}

void release_if_long(LineStorage& storage, std::size_t bytes) {
    if (storage.capacity() > bytes) storage = LineStorage{};
}

void add_counts(ConvertCounts& to, const ConvertCounts& from) {
    to.lines += from.lines;
    to.approach_moves += from.approach_moves;
    to.approaches_raised += from.approaches_raised;
    to.retracts_blanked += from.retracts_blanked;
    to.feed_removed += from.feed_removed;
    to.feed_seconds += from.feed_seconds;
    to.approaches_on_work_top += from.approaches_on_work_top;
    to.blocks_renumbered += from.blocks_renumbered;
    to.blocks_kept += from.blocks_kept;
}

}  // namespace

void add_piece(ConvertStream& stream, const PieceResult& piece) {
    add_counts(stream.counts, piece.counts);
    stream.output_lines += piece.output_lines;
    stream.block_jump |= piece.block_jump;
    stream.renumbered |= piece.renumbered;
}

void continue_after_pieces(ConvertStream& stream, const LineEntry& entry) {
    const ConvertCounts counts = stream.counts;
    const std::uint64_t output_lines = stream.output_lines;
    const bool block_jump = stream.block_jump;
    const bool renumbered = stream.renumbered;
    convert_resume(stream, entry);
    stream.counts = counts;
    stream.output_lines = output_lines;
    stream.block_jump = block_jump;
    stream.renumbered = renumbered;
}

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// An axis that is not known is never read for its value: it becomes known only from an absolute
// word (motion::moved_axis), and the rules read only a known Z. Its value is what the lines before
// happened to leave, and two unknown axes are the same.
bool same_axis(const motion::Axis& a, const motion::Axis& b) {
    return a.known == b.known && (!a.known || same_bits(a.value, b.value));
}

}  // namespace

bool same_entry(const LineEntry& a, const LineEntry& b) {
    // Three depths and three block numbers, no padding: compared byte for byte.
    static_assert(sizeof(ConversionState) == 3 * sizeof(float) + 3 * sizeof(std::uint32_t));
    if (std::memcmp(&a.state, &b.state, sizeof(ConversionState)) != 0) return false;
    const motion::MotionState& p = a.reading;
    const motion::MotionState& q = b.reading;
    // Six axes, six modes, five flags of modes that block, the feed and three flags: a field added
    // to the reading must be compared here.
    static_assert(sizeof(motion::MotionState) == 6 * sizeof(motion::Axis) + 32);
    return same_axis(p.x, q.x) && same_axis(p.y, q.y) && same_axis(p.z, q.z) && p.motion == q.motion &&
           p.distance == q.distance && p.centres == q.centres && p.plane == q.plane && p.cycle_return == q.cycle_return &&
           same_axis(p.cycle_z, q.cycle_z) && same_axis(p.cycle_r, q.cycle_r) &&
           same_axis(p.cycle_initial_z, q.cycle_initial_z) && p.compensation == q.compensation &&
           p.rotation == q.rotation && p.scaling == q.scaling && p.mirroring == q.mirroring && p.polar == q.polar &&
           p.feed_mode == q.feed_mode && same_bits(p.feed, q.feed) && p.feed_valid == q.feed_valid &&
           p.worded == q.worded && p.jumped == q.jumped;
}

LineEntry entry_of(const ConvertStream& stream) { return {stream.state, stream.rule_reading.state}; }

void release_long_lines(ConvertStream& stream, std::size_t bytes) {
    for (WindowLine& line : stream.window) {
        release_if_long(line.storage, bytes);
        line.text = {};
    }
    release_if_long(stream.renumbered_line, bytes);
}

void convert_resume(ConvertStream& stream, const LineEntry& entry) {
    clear_window(stream);
    stream.state = entry.state;
    stream.rule_reading.state = entry.reading;
    stream.input_ended = false;
    stream.ctrl_z_line = 0;
    stream.counts = {};
    stream.output_lines = 0;
    stream.block_jump = false;
    stream.renumbered = false;
}

LineEntry hand_over(ConvertStream& stream, std::vector<char>& held) {
    for (std::size_t k = 0; k < stream.complete; ++k) {
        const std::string_view text = slot(stream, k).text;
        held.insert(held.end(), text.begin(), text.end());
        held.push_back('\n');
    }
    const std::string_view reading = slot(stream, stream.complete).storage.view();
    held.insert(held.end(), reading.begin(), reading.end());
    stream.counts.lines -= stream.complete;
    clear_window(stream);
    return entry_of(stream);
}

std::size_t read_ahead_end(std::string_view bytes, std::size_t at) {
    std::size_t end = at;
    for (std::size_t k = 0; k < lines_read_ahead; ++k) {
        const std::size_t lf = bytes.find('\n', end);
        if (lf == std::string_view::npos) return std::string_view::npos;
        end = lf + 1;
    }
    // A Ctrl-Z ends the input: the lines after it are not read ahead.
    if (std::memchr(bytes.data() + at, '\x1a', end - at) != nullptr) return std::string_view::npos;
    return end;
}

void convert_piece(ConvertStream& stream, std::string_view bytes, std::size_t lines_at, const LineEntry& seed,
                   PieceResult& result) {
    convert_resume(stream, seed);
    std::string& out = result.out;
    out.clear();
    std::size_t read_ahead_held = 0;  // when the counting starts
    if (lines_at != 0) {
        // The lines before lines_at are read only to bring the seed up to date at lines_at.
        const std::size_t ahead = read_ahead_end(bytes, lines_at);
        convert_feed(stream, bytes.substr(0, ahead), out);
        out.clear();
        stream.counts = {};
        stream.output_lines = 0;
        // Whether a line was renumbered is the piece's own; a jump to a block number is in the
        // text of a line of the input, whoever reads it.
        stream.renumbered = false;
        read_ahead_held = stream.complete;
        result.entry = entry_of(stream);
        convert_feed(stream, bytes.substr(ahead), out);
    } else {
        result.entry = seed;
        convert_feed(stream, bytes, out);
    }
    result.exit = entry_of(stream);
    result.counts = stream.counts;
    // Counted as read; converted are those that left the lines read ahead.
    result.counts.lines -= stream.complete - read_ahead_held;
    result.output_lines = stream.output_lines;
    result.block_jump = stream.block_jump;
    result.renumbered = stream.renumbered;
}

namespace {

// A line with a CR in its middle, read without its CR bytes, as the conversion reads it.
[[gnu::noinline]] void number_stray_line(NumberingReader& reader, std::string_view text) {
    reader.line.clear();
    for (char c : text)
        if (c != '\r') reader.line += c;
    if (!reader.line.empty() && reader.line[0] == 'N') renumbered_prefix(reader.line, reader.numbering);
}

// A line of the bytes followed for their numbering, from start to its LF at lf; stray where it
// holds a CR other than one just before its LF. Inlined in the splitting, which calls it for
// every line of the file.
[[gnu::always_inline]] inline void number_line(NumberingReader& reader, const char* start, const char* lf, bool stray) {
    std::string_view text{start, static_cast<std::size_t>(lf - start)};
    if (stray) return number_stray_line(reader, text);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Only a line that starts with "N" once its CR bytes are gone is renumbered.
    if (!text.empty() && text[0] == 'N') renumbered_prefix(text, reader.numbering);
}

}  // namespace

void follow_numbering(NumberingReader& reader, std::string_view bytes) {
    split_lines(bytes.data(), bytes.data() + bytes.size(),
                [&](const char* start, const char* lf, bool stray) { number_line(reader, start, lf, stray); });
}

LineEntry seed_of(const LineEntry& earlier, const NumberingReader& reader) { return seed_of(earlier, reader.numbering); }

LineEntry seed_of(const LineEntry& earlier, const ConversionState& numbering) {
    LineEntry seed = earlier;
    seed.state.block_number = numbering.block_number;
    seed.state.last_block_number = numbering.last_block_number;
    seed.state.block_offset = numbering.block_offset;
    return seed;
}

std::size_t line_start_before(std::string_view bytes, std::size_t at) {
    if (at == 0) return 0;
    const std::size_t lf = bytes.rfind('\n', at - 1);
    return lf == std::string_view::npos ? 0 : lf + 1;
}

namespace {

std::string pieces_once(std::string_view in, const ConvertOptions& options, std::span<const std::size_t> piece_ends,
                        std::size_t warm_bytes, ConvertStream& stream) {
    stream.options = options;
    std::string out;
    convert_begin(stream, out);
    const std::size_t limit = std::min(in.find('\x1a'), in.size());
    ConvertStream piece_stream;
    piece_stream.options = options;
    PieceResult result;
    NumberingReader numbering;
    std::size_t numbered = 0;  // the numbering has followed the lines before this
    LineEntry exact = entry_of(stream);
    LineEntry earlier = exact;  // the entry of the piece before: one piece behind, as on threads
    std::size_t at = 0;
    for (const std::size_t end : piece_ends) {
        if (end <= at || end > in.size() || in[end - 1] != '\n') continue;  // not the end of a line after the last
        if (end > limit) break;
        const std::size_t ahead = read_ahead_end(in.substr(0, limit), end);
        if (ahead == std::string_view::npos) break;
        const std::size_t warm = at == 0 ? 0 : line_start_before(in, at - std::min(at, warm_bytes));
        follow_numbering(numbering, in.substr(numbered, warm - numbered));
        numbered = warm;
        convert_piece(piece_stream, in.substr(warm, ahead - warm), at - warm,
                      at == 0 ? exact : seed_of(earlier, numbering), result);
        if (!same_entry(result.entry, exact)) convert_piece(piece_stream, in.substr(at, ahead - at), 0, exact, result);
        out += result.out;
        earlier = exact;
        exact = result.exit;
        add_piece(stream, result);
        at = end;
    }
    // The last lines, up to the end or the Ctrl-Z, and what convert_finish writes as read.
    continue_after_pieces(stream, exact);
    convert_feed(stream, in.substr(at), out);
    convert_finish(stream, out);
    return out;
}

}  // namespace

std::string convert_in_pieces(std::string_view in, const ConvertOptions& options, std::span<const std::size_t> piece_ends,
                              std::size_t warm_bytes) {
    ConvertStream stream;
    return convert_in_pieces(in, options, piece_ends, warm_bytes, stream);
}

std::string convert_in_pieces(std::string_view in, const ConvertOptions& options, std::span<const std::size_t> piece_ends,
                              std::size_t warm_bytes, ConvertStream& stream) {
    std::string out = pieces_once(in, options, piece_ends, warm_bytes, stream);
    if (!must_keep_block_numbers(stream)) return out;
    ConvertOptions keep = options;
    keep.keep_block_numbers = true;
    return pieces_once(in, keep, piece_ends, warm_bytes, stream);
}

}  // namespace kestrune::convert
