#include "messages.hpp"

#include "version.hpp"

namespace kestrune::driver::messages {

std::string banner() {
    return std::string("NCコードに") + "G00 Z0.050" + "を埋め込んだりするソフトVer " KESTRUNE_VERSION_TEXT "\n\n";
}

const std::string_view option_close_window = "option :widow close\n";
const std::string_view option_error = "option :指定エラー\n";
const std::string_view usage_no_gui = "KestruneはGUIに対応していません(^･ω･^)\n";
const std::string_view usage_drag_files = "Kestrune.exeに直接変換元ファイルをドラッグしてください(^･ω･^)\n";
const std::string_view usage_send_to = "Send Toにショートカットを登録しておくと何かと楽ですお(^･ω･^)\n";
const std::string_view all_done = "全ての処理が終わりました(っ･ω･)っ\n";
const std::string_view open_failed = "ファイルのオープンに失敗しました。\n";
const std::string_view read_failed = "ファイルの読み込みに失敗しました。\n";
const std::string_view write_failed = "ファイルの書き込みに失敗しました。\n";

const std::string_view converted_mark = "済";

}  // namespace kestrune::driver::messages
