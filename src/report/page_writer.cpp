// The page: one self-contained HTML file, nothing loaded from anywhere, readable without script.
// Everything that comes from the program or its name is escaped; numbers are written by to_chars.
#include <algorithm>
#include <string>

#include "conversion_changes.hpp"
#include "html_text.hpp"
#include "report.hpp"
#include "report_builder.hpp"
#include "report_texts.hpp"
#include "version.hpp"

namespace kestrune::report {

namespace {

using convert::ChangeKind;

// Longest input text a row shows, in bytes, and the lines a merged mark's hover text names (its
// data-lines name all it keeps): with the byte budgets of the paths, the page stays under 8 MB.
constexpr std::size_t row_text_max = 80;
constexpr std::size_t title_lines = 5;
// Also sets how far write_label moves a count away from its mark, so the two change together.
constexpr int mark_radius = 3;

// The status names in these selectors are those status_key returns, and each status has its colour
// three times: for the circles of the plan, the swatches of the legend and summary, and the lines
// of the profile. A change of colour or of key must reach all three, or the legend no longer
// matches the drawing.
constexpr std::string_view style = R"(<style>
body{font-family:"IPAGothic","IPAexGothic","Yu Gothic","Meiryo",sans-serif;margin:16px;color:#222;background:#fff}
h1{font-size:20px}h2{font-size:17px;border-bottom:1px solid #ccc;margin-top:28px}
table.summary th{text-align:left;font-weight:normal;color:#555;padding:1px 16px 1px 0}
#unproven-warning{color:#d7191c;font-weight:bold;font-size:18px}
.view{overflow:auto;max-width:100%}
svg{background:#fff;border:1px solid #bbb;display:block}
.feed{fill:none;stroke:#333;stroke-width:1}
.rapid{fill:none;stroke:#888;stroke-width:.8;stroke-dasharray:4 3}
.level{stroke:#aaa;stroke-width:1;stroke-dasharray:2 2}
.axis-label{font-size:10px;fill:#666}
.mark circle{stroke:#222;stroke-width:.7}
.label{font-size:9px;fill:#000;pointer-events:none}
.s-proven circle{fill:#1a9641}.s-surface circle{fill:#5b7fa6}.s-raised circle{fill:#f28e00}.s-unproven circle{fill:#d7191c}
.sw.s-proven{background:#1a9641}.sw.s-surface{background:#5b7fa6}.sw.s-raised{background:#f28e00}.sw.s-unproven{background:#d7191c}
.z-proven{fill:none;stroke:#1a9641;stroke-width:2}.z-surface{fill:none;stroke:#5b7fa6;stroke-width:2}
.z-raised{fill:none;stroke:#f28e00;stroke-width:2}.z-unproven{fill:none;stroke:#d7191c;stroke-width:2}
.legend{list-style:none;padding:0}.legend li{margin:2px 0}
.sw{display:inline-block;width:12px;height:12px;border-radius:6px;border:1px solid #222;vertical-align:middle;margin-right:6px}
.line-feed,.line-rapid{display:inline-block;width:28px;border-top:2px solid #333;vertical-align:middle;margin-right:6px}
.line-rapid{border-top:2px dashed #888}
table.rows{border-collapse:collapse;font-size:13px}table.rows td,table.rows th{border:1px solid #ccc;padding:2px 6px}
table.rows td.num{text-align:right;font-family:monospace}table.rows td.text{font-family:monospace}
tr.unproven td{background:#fde0e0}tr.raised td{background:#fff0dc}
</style>
)";

// The key goes unescaped into class names and data attributes, so it must stay plain letters and
// match the selectors in style. The empty string after the switch is reached only by a value
// outside the enum.
std::string_view status_key(MoveStatus s) {
    switch (s) {
        case MoveStatus::proven: return "proven";
        case MoveStatus::surface: return "surface";
        case MoveStatus::raised: return "raised";
        case MoveStatus::unproven: return "unproven";
    }
    return "";
}

// Written unescaped as data-kind, so a new key must hold no quote or markup character.
std::string_view kind_key(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::approach: return "approach";
        case ChangeKind::approach_raised: return "approach_raised";
        case ChangeKind::approach_on_work_top: return "approach_on_work_top";
        case ChangeKind::blanked: return "blanked";
        case ChangeKind::held_not_absolute: return "held_not_absolute";
        case ChangeKind::held_would_raise: return "held_would_raise";
        case ChangeKind::held_descent: return "held_descent";
        case ChangeKind::held_retract_not_absolute: return "held_retract_not_absolute";
    }
    return "";
}

// The order is the painting order of the profile lines as well as the order of the legend, so
// unproven comes last and lies on top. write_summary also counts on proven being first.
constexpr MoveStatus all_statuses[status_count] = {MoveStatus::proven, MoveStatus::surface, MoveStatus::raised,
                                                   MoveStatus::unproven};

// Label and value are escaped here, so callers pass plain text; escaping it beforehand would show
// the entities to the reader. The id is written as it is and must be a plain literal. An empty id
// leaves the attribute out.
void summary_row(std::string& out, std::string_view label, std::string_view id, std::string_view value) {
    out += "<tr><th>";
    append_escaped(out, label);
    out += "</th><td";
    if (!id.empty()) {
        out += " id=\"";
        out += id;
        out += '"';
    }
    out += '>';
    append_escaped(out, value);
    out += "</td></tr>\n";
}

// Puts the option letters back together from the facts in a fixed order, not the order they were
// given in: close_window with safe_approach gives "-c -s -r". The -r is unconditional.
std::string options_text(const ReportFacts& f) {
    std::string text;
    const auto add = [&](bool on, std::string_view option) {
        if (!on) return;
        if (!text.empty()) text += ' ';
        text += option;
    };
    add(f.close_window, "-c");
    add(f.options.safe_approach, "-s");
    add(f.options.motion_approach, "-m");
    add(f.options.work_top, "-z");
    add(true, "-r");
    return text;
}

// The ids and data attributes carry the bare values beside the worded text, so a script can read
// the totals without parsing sentences. by_status is indexed by the numeric value of MoveStatus.
void write_summary(const ReportModel& m, std::string& out) {
    const ReportFacts& f = m.facts;
    const convert::ConvertCounts& c = f.counts;
    out += "<section id=\"summary\"><h2>";
    append_escaped(out, texts::summary_heading);
    out += "</h2>\n";
    // The warning element exists only when at least one move is unproven, so its mere presence in
    // the page is a signal.
    if (m.by_status[static_cast<std::size_t>(MoveStatus::unproven)] > 0) {
        out += "<p id=\"unproven-warning\" class=\"warning\">";
        append_escaped(out, texts::unproven_warning(m.by_status[static_cast<std::size_t>(MoveStatus::unproven)]));
        out += "</p>\n";
    }
    out += "<table id=\"summary-table\" class=\"summary\">\n";
    summary_row(out, texts::input_label, "input-name", f.input_name);
    summary_row(out, texts::output_label, "output-name", f.output_name);
    summary_row(out, texts::version_label, "version", "Kestrune " KESTRUNE_VERSION_TEXT);
    summary_row(out, texts::options_label, "options", options_text(f));
    // The first flag is true for safe_approach alone: with both approach options set, the counts
    // are worded as those of motion_approach.
    summary_row(out, texts::approaches_label, "approach-counts",
                texts::approach_counts(c, f.options.safe_approach && !f.options.motion_approach,
                                       f.options.motion_approach, f.options.work_top));
    out += "<tr><th>";
    append_escaped(out, texts::statuses_label);
    out += "</th><td id=\"status-counts\">";
    for (const MoveStatus s : all_statuses) {
        // Puts the separator before each status but the first, which works because all_statuses
        // starts with proven.
        if (s != MoveStatus::proven) out += " / ";
        out += "<span class=\"count-";
        out += status_key(s);
        out += "\" data-total=\"";
        append_number(out, m.by_status[static_cast<std::size_t>(s)]);
        out += "\"><span class=\"sw s-";
        out += status_key(s);
        out += "\"></span>";
        append_escaped(out, texts::status_count(s, m.by_status[static_cast<std::size_t>(s)]));
        out += "</span>";
    }
    out += "</td></tr>\n";
    summary_row(out, texts::blanked_label, "retracts-blanked", texts::lines_count(c.retracts_blanked));
    // Once blocks were kept, a fixed text stands in place of the number of renumbered blocks.
    summary_row(out, texts::renumbered_label, "blocks-renumbered",
                c.blocks_kept != 0 ? std::string(texts::block_numbers_kept) : texts::lines_count(c.blocks_renumbered));
    summary_row(out, texts::input_lines_label, "input-lines", texts::lines_count(c.lines));
    summary_row(out, texts::output_lines_label, "output-lines", texts::lines_count(m.output_lines));
    out += "<tr><th>";
    append_escaped(out, texts::output_file_label);
    out += "</th><td id=\"output-file\" data-bytes=\"";
    append_number(out, m.output_bytes);
    // The checksum is eight hexadecimal digits, so it needs no escaping inside the attribute. The
    // same digits appear again in the visible text below.
    out += "\" data-crc32=\"" + hex8(m.output_crc) + "\">";
    append_escaped(out, texts::output_file(m.output_bytes, hex8(m.output_crc)));
    out += "</td></tr>\n</table>\n</section>\n";
}

// The swatches use the same status keys as the marks and lines, so that the legend takes its
// colours from the one style block.
void write_legend(const ReportModel& m, std::string& out) {
    out += "<ul class=\"legend\">\n<li><span class=\"line-feed\"></span>";
    append_escaped(out, texts::feed_legend);
    out += "</li>\n<li><span class=\"line-rapid\"></span>";
    append_escaped(out, texts::rapid_legend);
    out += "</li>\n";
    for (const MoveStatus s : all_statuses) {
        out += "<li><span class=\"sw s-";
        out += status_key(s);
        out += "\"></span>";
        append_escaped(out, texts::status_name(s));
        out += ": ";
        append_escaped(out, texts::status_meaning(s));
        out += "</li>\n";
    }
    out += "<li>";
    append_escaped(out, texts::marks_legend);
    // True when some mark has outgrown the starting cell size. It also means that the list is not
    // empty, so front() exists below. MarkCells gives all its marks one size at a time, so the
    // first speaks for the rest.
    const bool coarser = std::any_of(m.marks.begin(), m.marks.end(),
                                     [](const Mark& mark) { return mark.cell_size > mark_cell_size; });
    if (coarser) {
        out += "; ";
        append_escaped(out, texts::merged_cells(m.marks.front().cell_size));
    }
    out += "</li>\n</ul>\n";
}

// Joins the line numbers with single spaces for a data attribute. A mark keeps no more than
// mark_lines_kept lines, so a mark of 500 moves lists 20 of them while its data-count says 500.
std::string lines_text(const Mark& mark) {
    std::string text;
    for (const std::uint64_t line : mark.lines) {
        if (!text.empty()) text += ' ';
        append_number(text, line);
    }
    return text;
}

// Writes one group with the status as its class, which colours the circle, and a title that
// browsers show as hover text. The centre comes from the caller, so that placed and unplaced marks
// share this code.
void write_mark(std::string& out, const Mark& mark, double cx, double cy) {
    out += "<g class=\"mark s-";
    out += status_key(mark.status);
    out += "\" data-status=\"";
    out += status_key(mark.status);
    out += "\" data-count=\"";
    append_number(out, mark.count);
    const std::string lines = lines_text(mark);
    // The attribute name tells a single move from a merged mark. The leading quote in both
    // literals closes data-count, so they must keep it.
    out += mark.count == 1 ? "\" data-line=\"" : "\" data-lines=\"";
    out += lines;
    out += "\"><title>";
    // A single move is described in full from mark.first. A merged mark has no one height or
    // floor, so it names its count and first lines instead.
    if (mark.count == 1) {
        const MoveFact& f = mark.first;
        append_escaped(out, texts::move_title(f.line, fixed(f.height, 6), f.status, fixed(f.floor, 6), f.floor_line));
    } else {
        std::string shown;
        for (std::size_t i = 0; i < std::min(title_lines, mark.lines.size()); ++i) {
            if (i > 0) shown += ", ";
            append_number(shown, mark.lines[i]);
        }
        // The last argument says that lines were left out of the title: a count of 7 shows five
        // lines and passes true, a count of 5 shows all five and passes false.
        append_escaped(out, texts::merged_title(mark.count, mark.status, shown, mark.count > title_lines));
    }
    out += "</title><circle cx=\"";
    append_fixed(out, cx, 1);
    out += "\" cy=\"";
    append_fixed(out, cy, 1);
    out += "\" r=\"";
    append_number(out, mark_radius);
    out += "\"/></g>\n";
}

// Writes nothing for a single move, so a number beside a mark means that moves were merged. The
// text sits up and to the right of the circle: a centre of (100, 50) puts it at x 104.0 and y
// 47.0, since y grows downwards in SVG.
void write_label(std::string& out, const Mark& mark, double cx, double cy) {
    if (mark.count < 2) return;
    out += "<text class=\"label\" x=\"";
    append_fixed(out, cx + mark_radius + 1, 1);
    out += "\" y=\"";
    append_fixed(out, cy - mark_radius, 1);
    out += "\">";
    append_number(out, mark.count);
    out += "</text>\n";
}

// A layer with no path leaves no element at all, so an empty drawing has no path with an empty d
// attribute. Both the class and the path data go in unescaped.
void write_path(std::string& out, const PathLayer& layer, std::string_view cls) {
    if (layer.path().empty()) return;
    out += "<path class=\"";
    out += cls;
    out += "\" d=\"";
    out += layer.path();
    out += "\"/>\n";
}

// Draws the paths, then the placed marks, then their counts, since SVG paints later elements over
// earlier ones. Marks without a position are only noted on the way and get a second, smaller
// drawing at the end.
void write_plan(const ReportBuilder& r, std::string& out) {
    const ReportModel& m = r.model;
    out += "<section id=\"plan\"><h2>";
    append_escaped(out, texts::plan_heading);
    out += "</h2>\n";
    write_legend(m, out);
    // The literal size has to agree with plan_width and plan_height, which the mark centres below
    // are limited to.
    out += "<div class=\"view\"><svg id=\"plan-view\" width=\"1200\" height=\"900\" viewBox=\"0 0 1200 900\" "
           "role=\"img\">\n";
    // Rapid moves go first so that a feed move along the same path is painted over them.
    write_path(out, r.drawing.plan_rapid, "rapid");
    write_path(out, r.drawing.plan_feed, "feed");
    // Marks last, in status order, so that red is never hidden; their counts above them take no
    // pointer, so that the topmost element at a mark's centre is the mark.
    out += "<g id=\"marks\">\n";
    // Gathered apart and added after the group of marks is closed. Written beside each mark, a
    // count could be covered by the next circle.
    std::string labels;
    bool unplaced = false;
    for (const Mark& mark : m.marks) {
        if (!mark.placed) {
            unplaced = true;
            continue;
        }
        // At the centre of the part of its cell inside the drawing: a larger cell may reach past
        // the drawing's edge, where a mark on the edge would be half hidden.
        const auto centre = [&](int cell, int size) {
            // With cells of 160 pixels and a size of 1200, cell 7 runs from 1120 to 1280. Its far
            // side is limited to 1200, so the centre is 1160 and not 1200.
            const double from = static_cast<double>(cell) * mark.cell_size;
            return (from + std::min(from + mark.cell_size, static_cast<double>(size))) / 2;
        };
        const double cx = centre(mark.cell_x, plan_width), cy = centre(mark.cell_y, plan_height);
        write_mark(out, mark, cx, cy);
        write_label(labels, mark, cx, cy);
    }
    out += "</g>\n<g class=\"labels\">\n" + labels + "</g>\n</svg></div>\n<p id=\"plan-extent\">";
    // Without any extent the minimum and maximum describe no drawing, so a plain sentence takes
    // the place of the numbers.
    if (m.extent.any) {
        append_escaped(out, texts::plan_extent(fixed(m.extent.min_x, 3), fixed(m.extent.max_x, 3),
                                               fixed(m.extent.min_y, 3), fixed(m.extent.max_y, 3),
                                               fixed(r.drawing.plan.scale, 3)));
    } else {
        append_escaped(out, texts::nothing_drawn);
    }
    out += "</p>\n";
    if (unplaced) {
        // Moves whose XY the program does not tell: a row of marks of their own, beside no path.
        out += "<h3>";
        append_escaped(out, texts::unplaced_heading);
        out += "</h3>\n<div class=\"view\"><svg id=\"unplaced-marks\" width=\"1200\" height=\"24\" "
               "viewBox=\"0 0 1200 24\">\n";
        std::string unplaced_labels;
        int at = 0;
        for (const Mark& mark : m.marks) {
            if (mark.placed) continue;
            // MarkCells has one cell for the unplaced moves of a status, so it makes at most four
            // such marks. They stand at 12, 52, 92 and 132, well inside the width of 1200.
            const double cx = 12.0 + 40.0 * at++, cy = 12.0;
            write_mark(out, mark, cx, cy);
            write_label(unplaced_labels, mark, cx, cy);
        }
        out += "<g class=\"labels\">\n" + unplaced_labels + "</g>\n</svg></div>\n";
    }
    out += "</section>\n";
}

// A level line across the profile, labelled just above it, or just below it (the 10 px labels'
// baseline a line's height lower) where it is the lower of two levels a few pixels apart.
void write_level(const ReportBuilder& r, std::string& out, double z, std::string_view label, bool label_below) {
    // Turns a height into a pixel row: z_min lies view_margin above the bottom edge, and higher
    // values move up, towards smaller y. With a profile height of 300, a margin of 20, a scale of
    // 10 and z_min at -2, Z0 comes to 300 - 20 - 20 = 260.
    const double y = profile_height - view_margin - (z - r.model.z_min) * r.drawing.profile_z_scale;
    out += "<line class=\"level\" x1=\"0\" x2=\"1200\" y1=\"";
    append_fixed(out, y, 1);
    out += "\" y2=\"";
    append_fixed(out, y, 1);
    out += "\"/><text class=\"axis-label\" x=\"2\" y=\"";
    append_fixed(out, label_below ? y + 10 : y - 2, 1);
    out += "\">";
    append_escaped(out, label);
    out += "</text>\n";
}

// The level lines are written first so that the tool paths cross over them. Each layer of the
// drawing already holds its path text, so this function only sets their order and classes.
void write_profile(const ReportBuilder& r, std::string& out) {
    out += "<section id=\"profile\"><h2>";
    append_escaped(out, texts::profile_heading);
    out += "</h2>\n<div class=\"view\"><svg id=\"z-profile\" width=\"1200\" height=\"300\" viewBox=\"0 0 1200 300\">\n";
    // Z0 and Z0.25 are a few pixels apart on most programs' scale: one label below, one above.
    write_level(r, out, 0.0, texts::surface_label, true);
    write_level(r, out, surface_height, texts::approach_height_label, false);
    write_path(out, r.drawing.profile_rapid, "rapid");
    write_path(out, r.drawing.profile_feed, "feed");
    // The inserted moves come after the rapid and feed paths and so stay visible where they
    // overlap. The joined class name is a temporary that lives until write_path returns, which is
    // long enough for the view passed to it.
    for (const MoveStatus s : all_statuses)
        write_path(out, r.drawing.profile_inserted[static_cast<std::size_t>(s)], "z-" + std::string(status_key(s)));
    out += "</svg></div>\n<p id=\"profile-axes\">";
    append_escaped(out, texts::profile_axes(r.model.output_lines, fixed(r.model.z_min, 6), fixed(r.model.z_max, 6)));
    out += "</p>\n</section>\n";
}

// The text is written as it is, unlike in summary_row: a caller must escape anything that can hold
// markup before passing it. write_row does so for the description and the program text, and its
// other cells hold only formatted numbers or nothing.
void cell(std::string& out, std::string_view cls, std::string_view text) {
    out += "<td";
    if (!cls.empty()) {
        out += " class=\"";
        out += cls;
        out += '"';
    }
    out += '>';
    out += text;
    out += "</td>";
}

// For the other kinds the height cell stays empty, so that a number which means nothing there is
// not read as a real height.
bool has_height(ChangeKind kind) {
    return convert::is_inserted(kind) || kind == ChangeKind::held_not_absolute || kind == ChangeKind::held_would_raise;
}

// Writes nine cells in the order of the headings in write_table. A value that is not known or does
// not apply gives an empty cell and never drops one, since a missing cell would shift the rest of
// the row under the wrong headings.
void write_row(std::string& out, const TableRow& row) {
    const convert::ChangedLine& c = row.change;
    const bool inserted = convert::is_inserted(c.kind);
    out += "<tr class=\"row";
    // The status becomes a class only for inserted moves, and the style tints the rows of raised
    // and unproven ones. Other rows have no proof status to show.
    if (inserted) {
        out += ' ';
        out += status_key(row.status);
    }
    out += "\" data-kind=\"";
    out += kind_key(c.kind);
    // Only a mark of the plan view carries data-status, data-count and data-line: a reader of the
    // page that sums the marks must not count the table too.
    if (inserted) {
        out += "\" data-row-status=\"";
        out += status_key(row.status);
    }
    out += "\" data-output-line=\"";
    append_number(out, c.output_line);
    out += "\">";
    std::string n;
    append_number(n, c.output_line);
    cell(out, "num", n);
    // append_number adds to what is there, so without this the input line would follow the digits
    // of the output line: 12 and 7 would read as 127.
    n.clear();
    append_number(n, c.input_line);
    cell(out, "num", n);
    // An unknown position is left blank, since 0.000 would look like a real coordinate.
    cell(out, "num", row.xy_known ? fixed(row.x, 3) : "");
    cell(out, "num", row.xy_known ? fixed(row.y, 3) : "");
    cell(out, "num", has_height(c.kind) ? fixed(c.height, 6) : "");
    std::string done;
    append_escaped(done, texts::row_done(c.kind, row.status));
    cell(out, "", done);
    cell(out, "num", row.floor_known ? fixed(row.floor, 6) : "");
    // Cleared even when no floor is known; otherwise the input line number from above would appear
    // as the floor line.
    n.clear();
    if (row.floor_known) append_number(n, row.floor_line);
    cell(out, "num floor-line", n);
    std::string text;
    // The limit counts bytes of the input, before escaping, so the cell can come out longer: 80
    // ampersands become 400 bytes. Cutting after escaping could split an entity in two.
    if (convert::shows_text(c.kind)) append_escaped_cut(text, c.text, row_text_max);
    cell(out, "text", text);
    out += "</tr>\n";
}

void write_table(const ReportModel& m, std::string& out) {
    out += "<section id=\"changes\"><h2>";
    append_escaped(out, texts::table_heading);
    out += "</h2>\n";
    // With no rows, a sentence replaces the whole table, so change-table is absent from the page
    // and a script must allow for that.
    if (m.rows.empty()) {
        out += "<p id=\"no-rows\">";
        append_escaped(out, texts::no_rows);
        out += "</p>\n</section>\n";
        return;
    }
    out += "<table id=\"change-table\" class=\"rows\">\n<thead><tr>";
    // These headings must stay in the order in which write_row writes its cells; nothing else ties
    // the two together.
    for (const std::string_view h : {texts::column_output_line, texts::column_input_line, texts::column_x,
                                     texts::column_y, texts::column_height, texts::column_done, texts::column_floor,
                                     texts::column_floor_line, texts::column_text}) {
        out += "<th>";
        append_escaped(out, h);
        out += "</th>";
    }
    out += "</tr></thead>\n<tbody>\n";
    for (const TableRow& row : m.rows) write_row(out, row);
    out += "</tbody></table>\n";
    // Tells the reader that the table is not complete, and gives the number in data-rows for a
    // script.
    if (m.rows_left_out > 0) {
        out += "<p id=\"rows-left-out\" data-rows=\"";
        append_number(out, m.rows_left_out);
        out += "\">";
        append_escaped(out, texts::rows_left_out(m.rows_left_out));
        out += "</p>\n";
    }
    out += "</section>\n";
}

}  // namespace

// Appends the page to out in reading order: head, summary, plan, profile, table. It only reads the
// report, so the model and the drawing's paths must be finished before the call. Whatever out
// already holds stays in front of the doctype.
void write_page(const ReportBuilder& report, std::string& out) {
    const ReportModel& m = report.model;
    // The policy blocks loading by default and lets in inline style, inline script and data:
    // images. Without the style exception the browser would ignore the style block below. The
    // declared charset holds for program text because append_escaped turns invalid bytes into
    // U+FFFD.
    out += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
           "script-src 'unsafe-inline'; img-src data:\">\n<title>";
    append_escaped(out, texts::page_title);
    out += ": ";
    append_escaped(out, m.facts.output_name);
    out += "</title>\n";
    // Written raw, since escaping would turn the quotes around the font names into entities, which
    // are not decoded inside a style element.
    out += style;
    out += "</head>\n<body>\n<h1>";
    append_escaped(out, texts::page_title);
    out += ": ";
    append_escaped(out, m.facts.output_name);
    out += "</h1>\n";
    write_summary(m, out);
    write_plan(report, out);
    write_profile(report, out);
    write_table(m, out);
    out += "</body>\n</html>\n";
}

}  // namespace kestrune::report
