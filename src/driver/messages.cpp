/*
 * Holds the texts the driver shows and the mark that output names carry. Fixed texts are
 * constants; those with a file name, a failure or counts are put together on each call from the
 * arguments alone, so nothing is kept between calls. Lines about one file or failure begin with
 * two spaces, which sets them under the line they belong to, and bring their own line end.
 */
#include "messages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "convert.hpp"
#include "version.hpp"

namespace kestrune::driver::messages {

// The first literal is made a string so that + can join the next one. KESTRUNE_VERSION_TEXT must
// expand to a string literal, since it is joined to its neighbours at compile time.
std::string banner() {
    return std::string("NCコードに") + "G00 Z0.050" + "を埋め込んだりするソフトVer " KESTRUNE_VERSION_TEXT "\n\n";
}

// These constants can be linked from other files only because messages.hpp declares them extern
// first: a const at namespace scope is otherwise local to its own file.
const std::string_view option_close_window = "option :widow close\n";
const std::string_view option_motion_approach = "option :motion approach\n";
const std::string_view option_safe_approach = "option :safe approach\n";
const std::string_view option_work_top = "option :work top Z0\n";
const std::string_view option_report = "option :report\n";
const std::string_view option_error = "option :指定エラー\n";
const std::string_view usage_no_gui = "KestruneはGUIに対応していません(^･ω･^)\n";
const std::string_view usage_drag_files = "Kestrune.exeに直接変換元ファイルをドラッグしてください(^･ω･^)\n";
const std::string_view usage_send_to = "Send Toにショートカットを登録しておくと何かと楽ですお(^･ω･^)\n";
const std::string_view all_done = "全ての処理が終わりました(っ･ω･)っ\n";
const std::string_view open_failed = "ファイルのオープンに失敗しました。\n";
const std::string_view read_failed = "ファイルの読み込みに失敗しました。\n";
const std::string_view write_failed = "ファイルの書き込みに失敗しました。\n";

namespace {

std::string reason_text(const platform::IoFailure& failure) {
    using platform::IoReason;
    // There is no default case, so a compiler can warn when a new reason has no text here; a value
    // outside the cases falls through to the bare code below.
    switch (failure.reason) {
        case IoReason::not_found: return "見つかりません";
        case IoReason::folder: return "フォルダです";
        case IoReason::read_denied: return "読み取りが許可されていません";
        case IoReason::write_denied: return "書き込みが許可されていません";
        case IoReason::read_only: return "読み取り専用です";
        case IoReason::in_use: return "ほかのプログラムが使っています";
        case IoReason::disk_full: return "ディスクがいっぱいです";
        case IoReason::other: return "エラー " + std::to_string(failure.code);
        // Here code is a line number, not an error number: 12 gives "12 行目の" and the rest.
        case IoReason::content_after_ctrl_z:
            return std::to_string(failure.code) + " 行目の Ctrl-Z の後にも内容があります";
        case IoReason::output_written_before: return "この実行で先に書いた出力と同じ名前です";
        case IoReason::out_of_memory: return "メモリが足りません";
    }
    return "エラー " + std::to_string(failure.code);
}

}  // namespace

std::string failure_detail(std::string_view file, const platform::IoFailure& failure) {
    return "  " + std::string(file) + ": " + reason_text(failure) + "\n";
}

// Every character here has a code page 932 form: a redirected Windows console shows it whole.
const std::string_view help =
    "使い方: kestrune [オプション] ファイル...\n"
    "\n"
    "NC プログラム（G コード）の送りでの切り込みを短くします。XY 早送りの後に送りで Z を\n"
    "下げるところでは、ワークか削った底のすぐ上まで早送りで下ろす行を入れます。\n"
    "G91 のところ、工具を上げてしまうアプローチ、切り込みの前に工具を下ろす早送りには\n"
    "手を加えません。\n"    "ファイルごとに、変換したものを同じフォルダに書き出します: part.nc → part済.ncd\n"
    "元のファイルは変えません。同じ名前の古い出力は置き換えますが、読み取り専用の出力と、\n"
    "この実行で先に書いた出力は置き換えず、そのファイルで止まります。\n"
    "ブロック番号へのジャンプ（GOTO、P 付きの M97・M99）があるファイルは N 番号を振り直しません。\n"
    "\n"
    "オプション（- で始まる引数は、どこにあってもオプションです）:\n"
    "  -c, -C     最後のファイルの後、キー入力を待たずに終了します\n"
    "  -s, -S     削ったと確かめられない深さへのアプローチを Z0.250000 に上げます\n"
    "  -m, -M     書き方を問わず、工具がすでに削った底の上にだけアプローチを入れます\n"
    "  -z, -Z     -m と使い、Z0 をワーク上面として、まだ削っていない所も上面の 0.25 上まで\n"
    "             早送りで下ろします\n"
    "             選び方: Z0 がワーク上面なら -m -z、ほかの所か分からなければ -m、\n"
    "             G00X10 のように詰めて書き、Z0 がワーク上面で元のルールどおりなら -s\n"
    "  -r, -R     出力ごとに、変えた行と確かめた結果を図にしたページも同じフォルダに\n"
    "             書き出します: part.nc → part済.html（ブラウザで開きます。ネットは使いません）\n"
    "  --help     この説明を表示します\n"
    "  --version  バージョンを表示します\n"
    "\n"
    "説明書は README.ja.md（英語は README.md）です:\n"
    "  Debian パッケージでは /usr/share/doc/kestrune/\n"
    "  ZIP では Kestrune.exe と同じフォルダ\n";

const std::string_view version = "Kestrune " KESTRUNE_VERSION_TEXT "\n";

std::string report_written(std::string_view report_name) {
    return "  レポート " + std::string(report_name) + "\n";
}

std::string motion_approach_report(const convert::ConvertCounts& counts) {
    // Rounded here, half up, then printed with one decimal by to_chars: the same bytes on every
    // system, whatever its printf does with halves.
    const double distance = std::floor(counts.feed_removed * 10.0 + 0.5) / 10.0;
    // The largest double has 309 digits before the point, so with a sign and one decimal it fits.
    // That is why the error result of to_chars is not looked at.
    char number[400];
    const auto end = std::to_chars(number, number + sizeof number, distance, std::chars_format::fixed, 1).ptr;
    const double rounded = std::floor(counts.feed_seconds + 0.5);
    // Converting a double that the integer type cannot hold is undefined, so a negative, NaN or
    // huge time is shown as 0 seconds.
    const std::uint64_t seconds = rounded > 0.0 && rounded < 1e18 ? static_cast<std::uint64_t>(rounded) : 0;
    // Two digits for the seconds within the minute: 125 gives 125 % 60 / 10 = 0 and 125 % 10 = 5,
    // shown as 2 分 05 秒. The last digit needs no % 60, as 60 is a multiple of 10.
    char two[3] = {static_cast<char>('0' + seconds % 60 / 10), static_cast<char>('0' + seconds % 10), '\0'};
    return "  接近移動 " + std::to_string(counts.approach_moves) + " 件、早送りにした送り " +
           std::string(number, end) + " (約 " + std::to_string(seconds / 60) + " 分 " + two + " 秒)\n";
}

std::string work_top_report(const convert::ConvertCounts& counts) {
    return "  うちワーク上面を Z0 と仮定したもの " + std::to_string(counts.approaches_on_work_top) + " 件\n";
}

std::string safe_approach_report(const convert::ConvertCounts& counts) {
    std::string text = "  接近移動 " + std::to_string(counts.approach_moves) + " 件、うち Z0.250000 に上げたもの " +
                       std::to_string(counts.approaches_raised) + " 件\n";
    // With nothing raised the list of lines is left out, and the text is one line instead of two.
    if (counts.approaches_raised == 0) return text;
    text += "  上げた行: ";
    // Bounded by the list's own size as well as by the limit, so the loop never reads past the
    // lines recorded.
    const std::size_t shown = std::min(counts.raised_lines.size(), convert::raised_lines_kept);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(counts.raised_lines[i]);
    }
    // The full count decides here, not the length of the list: the dots say that more approaches
    // were raised than the list may show.
    if (counts.approaches_raised > convert::raised_lines_kept) text += ", ...";
    text += '\n';
    return text;
}

const std::string_view block_numbers_kept = "  ブロック番号へのジャンプがあるため N 番号は振り直していません\n";

// The help text spells this mark out in its examples, part済.ncd and part済.html, so both must
// change together.
const std::string_view converted_mark = "済";

}  // namespace kestrune::driver::messages
