// Every text of the report page, in UTF-8, as plain text: the page escapes what it puts in HTML.
// Numbers come formatted; the texts only place them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mark_cells.hpp"

namespace kestrune::convert {
enum class ChangeKind : std::uint8_t;
struct ConvertCounts;
}  // namespace kestrune::convert

namespace kestrune::report::texts {

extern const std::string_view page_title;
extern const std::string_view summary_heading;
extern const std::string_view plan_heading;
extern const std::string_view profile_heading;
extern const std::string_view table_heading;

extern const std::string_view input_label;
extern const std::string_view output_label;
extern const std::string_view version_label;
extern const std::string_view options_label;
extern const std::string_view no_options;
extern const std::string_view approaches_label;
extern const std::string_view statuses_label;
extern const std::string_view blanked_label;
extern const std::string_view renumbered_label;
extern const std::string_view block_numbers_kept;
extern const std::string_view input_lines_label;
extern const std::string_view output_lines_label;
extern const std::string_view output_file_label;

// The console's counts: approach moves, with -s the raised ones, with -m the feed removed, with
// -m -z the ones the top of the work allows.
std::string approach_counts(const convert::ConvertCounts& counts, bool safe, bool motion, bool work_top);
std::string lines_count(std::uint64_t n);
std::string output_file(std::uint64_t bytes, std::string_view crc);
std::string unproven_warning(std::uint64_t n);

// A status's name, and what it means, for the legend.
std::string_view status_name(MoveStatus status);
std::string_view status_meaning(MoveStatus status);
std::string status_count(MoveStatus status, std::uint64_t n);
extern const std::string_view feed_legend;
extern const std::string_view rapid_legend;
extern const std::string_view marks_legend;
std::string merged_cells(int cell_size);

// Under the plan view: the extent drawn and its scale.
std::string plan_extent(std::string_view min_x, std::string_view max_x, std::string_view min_y,
                        std::string_view max_y, std::string_view pixels_per_unit);
extern const std::string_view unplaced_heading;
extern const std::string_view nothing_drawn;

std::string profile_axes(std::uint64_t lines, std::string_view z_min, std::string_view z_max);
extern const std::string_view surface_label;
extern const std::string_view approach_height_label;

// Hover texts of a mark: one move, or many merged.
std::string move_title(std::uint64_t line, std::string_view height, MoveStatus status, std::string_view floor,
                       std::uint64_t floor_line);
// lines: the first of its output lines; more: it stands for others beside them.
std::string merged_title(std::uint64_t count, MoveStatus status, std::string_view lines, bool more);

extern const std::string_view column_output_line;
extern const std::string_view column_input_line;
extern const std::string_view column_x;
extern const std::string_view column_y;
extern const std::string_view column_height;
extern const std::string_view column_done;
extern const std::string_view column_floor;
extern const std::string_view column_floor_line;
extern const std::string_view column_text;
// What was done to a row's line; for an inserted move, by its status.
std::string_view row_done(convert::ChangeKind kind, MoveStatus status);
extern const std::string_view no_rows;
std::string rows_left_out(std::uint64_t n);

}  // namespace kestrune::report::texts
