/*
 * Supplies the Japanese wording of the conversion report: fixed labels as constants, and small
 * functions that place counts, coordinates and statuses into sentences. Nothing here keeps state,
 * so the functions can be called in any order. A move's status is worded by status_name for counts
 * and merged marks, by status_meaning for explanations and the hover text of single moves, and by
 * row_done for the table. A change to what a status means therefore has to be carried through all
 * three.
 */
#include "report_texts.hpp"

#include <charconv>
#include <cmath>

#include "conversion_changes.hpp"
#include "convert.hpp"

namespace kestrune::report::texts {

namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// A const at namespace scope is local to its source file unless declared extern first, so these
// definitions rely on the header included above to be visible to other files.
const std::string_view page_title = "Kestrune 変換レポート";
const std::string_view summary_heading = "概要";
const std::string_view plan_heading = "平面図 (XY)";
const std::string_view profile_heading = "Z の動き";
const std::string_view table_heading = "変えた行と、ルールが手を加えなかった行";

const std::string_view input_label = "入力";
const std::string_view output_label = "出力";
const std::string_view version_label = "バージョン";
const std::string_view options_label = "オプション";
const std::string_view no_options = "なし";
const std::string_view approaches_label = "接近移動";
const std::string_view statuses_label = "状態ごと";
const std::string_view blanked_label = "空行にした早送り";
const std::string_view renumbered_label = "N 番号を振り直した行";
const std::string_view block_numbers_kept = "ブロック番号へのジャンプがあるため N 番号は振り直していません";
const std::string_view input_lines_label = "入力の行数";
const std::string_view output_lines_label = "出力の行数";
const std::string_view output_file_label = ".ncd の大きさと CRC-32";

// Clauses are appended in a fixed order, each opening with its own 、 so that any of them can be
// absent.
std::string approach_counts(const convert::ConvertCounts& counts, bool safe, bool motion, bool work_top) {
    std::string text = number(counts.approach_moves) + " 件";
    // The height is literal text here, and again in status_meaning, row_done and
    // approach_height_label. If the height changes, all of them must follow.
    if (safe) text += "、うち Z0.250000 に上げたもの " + number(counts.approaches_raised) + " 件";
    if (motion) {
        // Rounded as the console rounds them: half up at the first decimal, and to the second.
        const double distance = std::floor(counts.feed_removed * 10.0 + 0.5) / 10.0;
        // The longest finite double has 309 digits before the point, so 400 bytes hold any
        // distance with its one decimal and to_chars does not run out of room.
        char buf[400];
        const auto end = std::to_chars(buf, buf + sizeof buf, distance, std::chars_format::fixed, 1).ptr;
        const double rounded = std::floor(counts.feed_seconds + 0.5);
        // The range test comes before the cast because converting a negative, NaN or too large
        // double to an integer is undefined. NaN fails both comparisons, so it gives 0 as well.
        const std::uint64_t seconds = rounded > 0.0 && rounded < 1e18 ? static_cast<std::uint64_t>(rounded) : 0;
        // Rounding the total before splitting it keeps the seconds below 60: 59.6 becomes 60 and
        // reads 1 分 00 秒. For 125.5 the total is 126, so the digits are 126 % 60 / 10 = 0 and 126
        // % 10 = 6, giving 2 分 06 秒. The last digit needs no % 60, as 60 is a multiple of 10.
        const char two[2] = {static_cast<char>('0' + seconds % 60 / 10), static_cast<char>('0' + seconds % 10)};
        // buf and two have no terminating zero, so both are turned into strings by their explicit
        // ends.
        text += "、早送りにした送り " + std::string(buf, end) + " (約 " + number(seconds / 60) + " 分 " +
                std::string(two, 2) + " 秒)";
    }
    // The assumption about the work top is reported only together with motion; work_top alone adds
    // nothing.
    if (motion && work_top)
        text += "、うちワーク上面を Z0 と仮定したもの " + number(counts.approaches_on_work_top) + " 件";
    return text;
}

std::string lines_count(std::uint64_t n) { return number(n) + " 行"; }

std::string output_file(std::uint64_t bytes, std::string_view crc) {
    return number(bytes) + " バイト、CRC-32 " + std::string(crc);
}

// Zero gives a full sentence too, so the caller decides whether a warning is due.
std::string unproven_warning(std::uint64_t n) { return "削った底が確かめられない接近移動 " + number(n) + " 件"; }

std::string_view status_name(MoveStatus status) {
    switch (status) {
        case MoveStatus::proven: return "確かめた";
        case MoveStatus::surface: return "ワーク上面の上";
        case MoveStatus::raised: return "上げた";
        case MoveStatus::unproven: return "確かめられない";
    }
    // Reached only by a value outside the four statuses. Leaving out a default lets compilers warn
    // when a new status has no case.
    return "";
}

std::string_view status_meaning(MoveStatus status) {
    switch (status) {
        case MoveStatus::proven: return "その高さ以下まで削った底がある";
        case MoveStatus::surface: return "Z0.25 以上で、削った底は確かめられない: ワーク上面が Z0 のときだけ安全";
        case MoveStatus::raised: return "-s で、確かめられないため Z0.250000 に上げた";
        case MoveStatus::unproven: return "ワーク上面より下で、削った底が確かめられない";
    }
    return "";
}

std::string status_count(MoveStatus status, std::uint64_t n) {
    return std::string(status_name(status)) + " " + number(n) + " 件";
}

const std::string_view feed_legend = "送り (実線)";
const std::string_view rapid_legend = "早送り (破線)";
const std::string_view marks_legend = "入れた接近移動の印 (数字は 1 つの印にまとめた件数)";

std::string merged_cells(int cell_size) {
    return "印が多いため、" + std::to_string(cell_size) + " × " + std::to_string(cell_size) + " px ごとにまとめました";
}

// All five arguments are strings of the same type, so a swapped pair compiles without complaint:
// keep the order minimum, maximum, for X and then Y.
std::string plan_extent(std::string_view min_x, std::string_view max_x, std::string_view min_y,
                        std::string_view max_y, std::string_view pixels_per_unit) {
    return "X " + std::string(min_x) + " 〜 " + std::string(max_x) + "、Y " + std::string(min_y) + " 〜 " +
           std::string(max_y) + "、プログラムの単位 1 = " + std::string(pixels_per_unit) + " px (X と Y は同じ縮尺、+Y が上)";
}

const std::string_view unplaced_heading = "XY が分からない所の接近移動";
const std::string_view nothing_drawn = "XY の分かる動きがありません";

std::string profile_axes(std::uint64_t lines, std::string_view z_min, std::string_view z_max) {
    return "横: 出力の行 (1 〜 " + number(lines) + ")、縦: Z (" + std::string(z_min) + " 〜 " + std::string(z_max) +
           ")。入れた接近移動は、それが代わった送りの上に状態の色で描いています";
}

const std::string_view surface_label = "Z0 (ワーク上面)";
const std::string_view approach_height_label = "Z0.25";

std::string move_title(std::uint64_t line, std::string_view height, MoveStatus status, std::string_view floor,
                       std::uint64_t floor_line) {
    std::string text = "行 " + number(line) + ": G00 Z" + std::string(height) + " — ";
    if (status == MoveStatus::proven) return text + "底 Z" + std::string(floor) + " (行 " + number(floor_line) + " で削った)";
    return text + std::string(status_meaning(status));
}

std::string merged_title(std::uint64_t count, MoveStatus status, std::string_view lines, bool more) {
    std::string text = "接近移動 " + number(count) + " 件 (" + std::string(status_name(status)) + "): 行 " +
                       std::string(lines);
    if (more) text += " ほか";
    return text;
}

const std::string_view column_output_line = "出力行";
const std::string_view column_input_line = "入力行";
const std::string_view column_x = "X";
const std::string_view column_y = "Y";
const std::string_view column_height = "高さ";
const std::string_view column_done = "したこと・状態";
const std::string_view column_floor = "底";
const std::string_view column_floor_line = "底を削った行";
const std::string_view column_text = "入力の行";

// status matters only for the two inserted-approach kinds; the other kinds ignore it.
std::string_view row_done(convert::ChangeKind kind, MoveStatus status) {
    using convert::ChangeKind;
    switch (kind) {
        case ChangeKind::approach:
        case ChangeKind::approach_on_work_top:
            switch (status) {
                case MoveStatus::proven: return "接近移動を入れた: 確かめた";
                case MoveStatus::surface:
                    // The two approach kinds share every wording but this one, where the work top
                    // is either assumed to be at Z0 or simply lies below the move.
                    return kind == ChangeKind::approach_on_work_top ? "接近移動を入れた: ワーク上面を Z0 と仮定"
                                                                    : "接近移動を入れた: ワーク上面の上";
                case MoveStatus::raised: return "接近移動を入れた: Z0.250000 に上げた";
                case MoveStatus::unproven: return "接近移動を入れた: 削った底が確かめられない";
            }
            return "";
        case ChangeKind::approach_raised: return "接近移動を Z0.250000 に上げた";
        case ChangeKind::blanked: return "空行にした";
        case ChangeKind::held_not_absolute: return "G90 でないため接近移動を入れなかった";
        case ChangeKind::held_would_raise: return "工具を上げてしまうため接近移動を入れなかった";
        case ChangeKind::held_descent: return "工具を下ろす早送りか、端が分からないため空行にしなかった";
        case ChangeKind::held_retract_not_absolute: return "G90 でないため空行にしなかった";
    }
    return "";
}

const std::string_view no_rows = "変えた行も、ルールが手を加えなかった行もありません";

std::string rows_left_out(std::uint64_t n) { return "ほか " + number(n) + " 行"; }

}  // namespace kestrune::report::texts
