// The state of a report between its reads of the output, and the model the page is written from:
// what a test reads field by field. Memory grows with the longest line, the positions of the
// approach moves of the spans read ahead, the cells marked and a few bytes per inserted move,
// never with the lines.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approach_proof.hpp"
#include "bounded_queue.hpp"
#include "conversion_changes.hpp"
#include "crc32.hpp"
#include "gcode_words.hpp"
#include "mark_cells.hpp"
#include "move_records.hpp"
#include "path_layer.hpp"
#include "report.hpp"

namespace kestrune::report {

inline constexpr int plan_width = 1200, plan_height = 900;
inline constexpr int profile_width = 1200, profile_height = 300;
// Room left around the drawing inside each view, in pixels.
inline constexpr int view_margin = 12;
inline constexpr int mark_cell_size = 6;
// More marks than this merge in larger cells, so that the page stays small.
inline constexpr std::size_t marks_max = 8000;
// The approach height written where only the top of the work at Z0 makes an approach safe.
inline constexpr double surface_height = convert::surface_approach_height;

// A line of the table: what the conversion noted, and what the proof found there.
struct TableRow {
    convert::ChangedLine change;
    bool xy_known = false;  // the tool's XY after the line
    double x = 0.0, y = 0.0;
    MoveStatus status = MoveStatus::proven;  // inserted moves only
    bool floor_known = false;
    double floor = 0.0;
    std::uint64_t floor_line = 0;  // the output line of the feed move that cut the floor
};

struct Extent {
    bool any = false;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    void add(double x, double y);
};

// Program coordinates to pixels of a view: one scale for both axes, +Y up.
struct ViewScale {
    double scale = 1.0;
    double origin_x = 0.0, origin_y = 0.0;  // the program point at pixel (0, height)
    int height = 0;
    double px(double x) const { return (x - origin_x) * scale; }
    double py(double y) const { return height - (y - origin_y) * scale; }
};

struct ReportModel {
    ReportFacts facts;
    std::uint64_t output_lines = 0;  // the header included
    std::uint64_t output_bytes = 0;
    std::uint32_t output_crc = 0;
    std::uint64_t inserted = 0;  // inserted moves read in the output
    std::array<std::uint64_t, status_count> by_status{};
    std::vector<TableRow> rows;  // the conversion's first rows, in output order
    std::uint64_t rows_left_out = 0;
    std::vector<Mark> marks;  // in drawing order
    Extent extent;            // of every known position, arcs' bulges included
    bool z_known = false;
    double z_min = 0.0, z_max = 0.0;  // of every known Z, with 0 and the surface height
};

// The path layers of a drawing by number: those of the plan view, of the profile, then the
// profile's inserted moves by status.
enum LayerId : std::uint8_t {
    layer_plan_feed,
    layer_plan_rapid,
    layer_profile_feed,
    layer_profile_rapid,
    layer_profile_inserted,  // + the move's status
    layer_count = layer_profile_inserted + status_count
};

// A move for one path layer, in pixels, as the drawing's read gives it. Each layer thins its moves
// by what it has drawn before, so the moves of one layer are added in the order given, on
// whichever thread draws the layers.
struct LayerMove {
    double ax, ay, bx, by;
    std::uint8_t layer;
};
using LayerMoves = std::vector<LayerMove>;
// The layers drawn apart, each group on a thread of its own: the plan view's feed moves, its
// rapids (fewer, but long, and so costlier to thin), and the profile's layers. The moves of each
// group go apart too.
inline constexpr std::size_t layer_groups = 3;
inline constexpr std::size_t group_of(std::uint8_t layer) {
    return layer == layer_plan_feed ? 0 : layer == layer_plan_rapid ? 1 : 2;
}
using GroupMoves = std::array<LayerMoves, layer_groups>;
// An inserted move for the marks, at its pixel of the plan view.
struct PlacedMark {
    MoveFact fact;
    double px, py;
};
using PlacedMarks = std::vector<PlacedMark>;

// What the third read draws: one path per kind of move and view.
struct Drawing {
    // Each group of layers is filled by a thread of its own, while the scales below are read by
    // every thread that draws: each on cache lines of its own.
    PathLayer plan_feed;
    alignas(threads::cache_line_bytes) PathLayer plan_rapid;
    alignas(threads::cache_line_bytes) PathLayer profile_feed;
    PathLayer profile_rapid;
    std::array<PathLayer, status_count> profile_inserted;
    alignas(threads::cache_line_bytes) ViewScale plan;
    double profile_line_step = 1.0;  // pixels per output line
    double profile_z_scale = 1.0;
    PathLayer& layer(std::uint8_t id) {
        switch (id) {
            case layer_plan_feed: return plan_feed;
            case layer_plan_rapid: return plan_rapid;
            case layer_profile_feed: return profile_feed;
            case layer_profile_rapid: return profile_rapid;
            default: return profile_inserted[id - layer_profile_inserted];
        }
    }
};

// Cuts blocks of bytes into lines: LF ends one, CR bytes are dropped.
struct LineCutter {
    std::string carry;  // a line begun in an earlier block
    std::string clean;  // a line with a CR inside, without it
};

// Where one read of the output is: its lines, and the inserted moves among them.
struct ReadAt {
    LineCutter cutter;
    std::uint64_t line = 0;  // output lines read so far in this read
    convert::InsertedCursor inserted_cursor;
    std::uint64_t next_inserted = 0;  // the output line of the next inserted move; 0 for none
    convert::ChangeKind next_kind = convert::ChangeKind::approach;
    // Where the read's inserted moves come in chunks as the output is written: the chunks given
    // and not yet read through (inserted_cursor.at counts in the first).
    bool chunked = false;
    convert::InsertedChunks chunks;
};

// The spans of the plan, from its read to the proof's, which may run on another thread.
using SpanQueue = threads::BoundedQueue<motion::PlannedSpan>;
// The words of lines packed one after the other: the flags, codes and letter masks of each, then
// only the values of its letters given with a plain number. A line's LineWords take some 250
// bytes, mostly values of letters it does not name; packed, a usual line takes some 50.
struct PackedWords {
    std::vector<unsigned char> bytes;
    std::size_t lines = 0;
};
void pack_words(const motion::LineWords& words, PackedWords& into);
// The words of the line packed at `at`, moving `at` past it.
motion::LineWords unpack_words(const PackedWords& from, std::size_t& at);

// Where a line leaves the tool, as the drawing of the profile, the marks and the table reads it:
// the motion of a piece of the drawing's read is followed apart from them, on a thread of its own.
struct LineMotion {
    double x = 0.0, y = 0.0, z = 0.0;  // as the motion state holds them, known or not
    double z_word = 0.0;               // the line's Z word as written
    bool x_known = false, y_known = false, z_known = false;
    motion::MotionMode motion = motion::MotionMode::unknown;
};
using LineMotions = std::vector<LineMotion>;

// Where a piece of the drawing's read may start: the offset of a line start in the output, and
// the motion state there, as the plan's read found it. The plan's read notes one at least
// draw_piece_bytes after the last, and at most draw_entries_max in all (beyond that, every other
// is dropped and the distance doubles), so that the drawing's pieces are followed as motion on
// several threads at once, each from the state its first line starts in.
struct DrawEntry {
    std::uint64_t offset = 0;
    motion::MotionState state;
};
using DrawEntries = std::vector<DrawEntry>;
inline constexpr std::uint64_t draw_piece_bytes = 128 << 10;
inline constexpr std::size_t draw_entries_max = 16384;

// The first and third reads on threads of their own: their blocks cut into pieces at line ends,
// each piece's words read by one of a few word readers in turn, the lines read in order from the
// readers' words (the plan's, then the drawing's), the moves for the path layers added to them by
// a thread for each group of layers, and the marks by another. A piece of the plan's read carries the inserted moves
// taken with its block and its offset in the output; an empty one marks the plan's end. A piece of
// the drawing's read starts at a DrawEntry, with its state: the word reader follows its lines as
// motion too, and gives back where each leaves the tool and the plan view's moves.
struct TextPiece {
    std::string text;
    std::uint64_t offset = 0;
    convert::InsertedChunks inserted;
    bool plan_end = false;
    bool drawn = false;
    motion::MotionState entry;
};
struct PieceWords {
    PackedWords words;
    std::uint64_t offset = 0;
    convert::InsertedChunks inserted;
    bool plan_end = false;
    // A piece of the drawing's: where each line leaves the tool, and the moves of the plan view's
    // groups (the profile's is left for the lines thread to fill).
    LineMotions lines;
    GroupMoves moves;
};
using TextQueue = threads::BoundedQueue<TextPiece>;
using WordsQueue = threads::BoundedQueue<PieceWords>;
using MovesQueue = threads::BoundedQueue<LayerMoves>;
using MarksQueue = threads::BoundedQueue<PlacedMarks>;
using EntriesQueue = threads::BoundedQueue<DrawEntries>;
inline constexpr std::size_t word_readers = 3;
struct DrawQueues {
    std::array<TextQueue, word_readers> text;    // piece k to reader k % word_readers
    std::array<WordsQueue, word_readers> words;  // and its words back, taken in the same turn
    std::array<MovesQueue, layer_groups> moves;    // to the thread of each group's layers
    std::array<MovesQueue, layer_groups> emptied;  // their memory back, for the moves to come
    threads::BoundedQueue<LineMotions> emptied_lines;  // the same for the drawing's line motions
    MarksQueue marks;
    EntriesQueue entries;  // from the lines thread, once the plan has ended, to the cutting thread
    // Set before any hand-off is cancelled: a thread that finds one cancelled knows it was given up.
    std::atomic<bool> given_up{false};
    // Set where memory ran out on one of the reads' threads, or on the one that made them in turn:
    // the report was given up for want of memory, not for a read that failed.
    std::atomic<bool> out_of_memory{false};
};

// The first read: the drawing's extent, the output's size and CRC-32, and the plan's spans.
struct PlanRead {
    ReadAt at;
    Crc32 crc;
    motion::ApproachPlan plan;
    std::size_t distinct_points = 0;  // in the plan's span being read, when last made distinct
    DrawEntries entries;              // where it was read in pieces
    std::uint64_t next_entry = 0, entry_spacing = draw_piece_bytes;
};

// The second read, which may go on beside the first: the proof of each inserted move, put in
// the records.
struct ProofRead {
    ReadAt at;
    motion::ApproachProof proof;
    MoveRecords records;
    bool begun = false;
};

// The third read, once both others have ended: the paths, the marks and the table.
struct DrawRead {
    ReadAt at;
    std::optional<MoveRecords::Cursor> records;
    motion::MotionState state;
    LineMotion last;  // where the line drawn last left the tool
    std::vector<std::size_t> row_order;  // indices of rows by output line
    std::size_t row_at = 0;
    // Where the Z profile's last move ended, and where the feed after an inserted move starts.
    bool profile_pen = false;
    double profile_x = 0.0, profile_z = 0.0;
    bool feed_origin = false;
    double feed_origin_x = 0.0, feed_origin_z = 0.0;
    // Where the layers' moves and the marks go while other threads draw them; none: drawn here.
    GroupMoves* moves = nullptr;
    PlacedMarks* placed = nullptr;
    // Filled by the marks thread while the lines thread reads the fields above: on lines of its own.
    alignas(threads::cache_line_bytes) MarkCells marks;
};

struct ReportBuilder {
    ReportModel model;
    // Read by every read, changed by none; where the first two reads are made as the output is
    // written, they take the inserted moves given with the blocks, and the changes come whole
    // before the third read.
    convert::ConversionChanges changes;
    bool inserted_ahead = false;
    convert::InsertedChunks drawn_chunks;  // then the inserted moves of the whole output, for the third
    // Each read goes on on a thread of its own: on cache lines of its own.
    SpanQueue spans;
    DrawQueues draw;
    alignas(threads::cache_line_bytes) PlanRead first;
    alignas(threads::cache_line_bytes) ProofRead second;
    alignas(threads::cache_line_bytes) DrawRead third;
    alignas(threads::cache_line_bytes) Drawing drawing;
};

// The first two reads made as the output is written, which ends at no line known in advance: the
// inserted moves noted for the lines of each block come with it in chunks (report_take_inserted,
// before the block); the conversion's changes, and the chunks of all its inserted moves in order,
// are given (report_take_changes) once the output is complete, before the third read starts; the
// facts may be set in the model once the reads end. Call after report_begin, before any read.
void report_begin_ahead(ReportBuilder& report);
void report_take_inserted(ReportBuilder& report, int which, convert::InsertedChunks& chunks);
void report_take_changes(ReportBuilder& report, convert::ConversionChanges changes, convert::InsertedChunks chunks);

// The three reads of the output, each from its start, in blocks of any size. The first and the
// second may run at once on two threads: they share only the span queue (which must then be
// bounded) and the changes, which neither changes. The third comes after both have ended.
void report_plan_read(ReportBuilder& report, std::string_view block);
void report_plan_end(ReportBuilder& report);
// The first read in two halves that may run on two threads, as the third's: the size and CRC-32
// of its blocks, and the lines from their words, read from the blocks by a cutter of their own
// (report_draw_words), in order; then report_plan_end.
void report_plan_bytes(ReportBuilder& report, std::string_view block);
void report_plan_words(ReportBuilder& report, const PackedWords& words);
// Before the words of the plan's piece at this offset of the output: where a piece of the drawing
// may start.
void report_plan_piece(ReportBuilder& report, std::uint64_t offset);
void report_proof_read(ReportBuilder& report, std::string_view block);
void report_proof_end(ReportBuilder& report);
void report_draw_read(ReportBuilder& report, std::string_view block);
void report_draw_end(ReportBuilder& report);

// The words of the lines of a block, packed, as a word reader reads a piece of the plan's read.
void report_draw_words(LineCutter& cutter, std::string_view block, PackedWords& words);
void report_draw_words_end(LineCutter& cutter, PackedWords& words);

// The third read in pieces on several threads, once the plan's read has ended and the changes are
// given: the drawing begun (its scales known; report_draw_begin); each piece, from its
// entry's state, followed as motion on any thread (report_draw_motion, then
// report_draw_motion_end for its last line without a line end), its plan view's moves appended to
// plan_moves; then the lines of the pieces drawn in order (report_draw_lines), the profile's moves
// appended to moves and the inserted moves to marks. report_draw_moves adds a group's moves to its
// layers in the same order, on a thread of its own.
void report_draw_begin(ReportBuilder& report);
void report_draw_motion(const ReportBuilder& report, motion::MotionState& state, LineCutter& cutter,
                        std::string_view block, LineMotions& lines, GroupMoves& plan_moves);
void report_draw_motion_end(const ReportBuilder& report, motion::MotionState& state, LineCutter& cutter,
                            LineMotions& lines, GroupMoves& plan_moves);
void report_draw_lines(ReportBuilder& report, const LineMotions& lines, GroupMoves& moves, PlacedMarks& marks);
void report_draw_moves(ReportBuilder& report, const LayerMoves& moves);
// The same for the marks of the inserted moves, on a thread of their own; report_marks_finish
// once they are all added, in place of report_draw_finish's part.
void report_draw_marks(ReportBuilder& report, const PlacedMarks& marks);
void report_marks_finish(ReportBuilder& report);
void report_lines_finish(ReportBuilder& report);
void report_draw_finish(ReportBuilder& report);

}  // namespace kestrune::report
