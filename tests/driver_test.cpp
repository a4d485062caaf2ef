// The driver against a recording platform: console texts in order, files converted, the final
// command and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "convert_file.hpp"
#include "driver.hpp"
#include "messages.hpp"
#include "proven_buffer.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using platform::FinalCommand;
using testing::RecordingPlatform;

const std::string banner = "NCコードにG00 Z0.050を埋め込んだりするソフトVer 1.13\n\n";
const std::string close_line = "option :widow close\n";
const std::string error_line = "option :指定エラー\n";
const std::string done = "全ての処理が終わりました(っ･ω･)っ\n";
const std::string usage = "KestruneはGUIに対応していません(^･ω･^)\n"
                          "Kestrune.exeに直接変換元ファイルをドラッグしてください(^･ω･^)\n"
                          "Send Toにショートカットを登録しておくと何かと楽ですお(^･ω･^)\n";
const std::string open_failed = "ファイルのオープンに失敗しました。\n";
const std::string read_failed = "ファイルの読み込みに失敗しました。\n";
const std::string write_failed = "ファイルの書き込みに失敗しました。\n";
const std::string safe_line = "option :safe approach\n";
// With -s, after each converted file's name: a.nc gets one approach move at the surface height,
// which is never raised; b.nc gets none.
const std::string a_report = "  接近移動 1 件、うち Z0.250000 に上げたもの 0 件\n";
const std::string b_report = "  接近移動 0 件、うち Z0.250000 に上げたもの 0 件\n";
const std::string motion_line = "option :motion approach\n";
// With -m, after each converted file's name: a.nc plunges where nothing has been cut yet.
const std::string a_motion_report = "  接近移動 0 件、早送りにした送り 0.0 (約 0 分 00 秒)\n";
const std::string work_top_line = "option :work top Z0\n";
// With -m -z, after the -m line: a.nc has no known Z before its plunge, so no move at all.
const std::string a_work_top_report = "  うちワーク上面を Z0 と仮定したもの 0 件\n";
const std::string help = std::string(driver::messages::help);
const std::string version = "Kestrune 1.13\n";

struct RunRow {
    std::vector<std::string> args;
    std::string console;
    std::vector<std::string> outputs;
    FinalCommand final_command;
    int status;
};

TEST(Driver, ArgumentTable) {
    const RunRow rows[] = {
        {{}, banner + usage, {}, FinalCommand::pause, -1},
        {{"-c"}, banner + close_line + done, {}, FinalCommand::exit, 0},
        {{"a.nc", "-c"}, banner + close_line + "a\n" + done, {"a済.ncd"}, FinalCommand::exit, 0},
        // Options count wherever they stand: a Send To shortcut puts -c before the files.
        {{"-c", "a.nc"}, banner + close_line + "a\n" + done, {"a済.ncd"}, FinalCommand::exit, 0},
        {{"a.nc", "-x"}, banner + error_line + "a\n" + done, {"a済.ncd"}, FinalCommand::pause, 0},
        {{"a.nc", "-x", "b.nc"}, banner + error_line + "a\nb\n" + done, {"a済.ncd", "b済.ncd"}, FinalCommand::pause, 0},
        {{"a.nc", "b.nc"}, banner + "a\nb\n" + done, {"a済.ncd", "b済.ncd"}, FinalCommand::pause, 0},
        {{"a.nc", "-close"}, banner + close_line + "a\n" + done, {"a済.ncd"}, FinalCommand::exit, 0},
        {{"-", "-C", "a.nc"}, banner + error_line + close_line + "a\n" + done, {"a済.ncd"}, FinalCommand::exit, 0},
        {{"-x"}, banner + error_line + done, {}, FinalCommand::pause, 0},
        {{"-s", "a.nc"}, banner + safe_line + "a\n" + a_report + done, {"a済.ncd"}, FinalCommand::pause, 0},
        {{"a.nc", "-S", "b.nc", "-c"}, banner + safe_line + close_line + "a\n" + a_report + "b\n" + b_report + done,
         {"a済.ncd", "b済.ncd"}, FinalCommand::exit, 0},
        {{"a.nc", "-safe"}, banner + safe_line + "a\n" + a_report + done, {"a済.ncd"}, FinalCommand::pause, 0},
        // Only a file whose name is shown gets its counts.
        {{"-s", "a.nc", "missing.nc", "b.nc"},
         banner + safe_line + "a\n" + a_report + open_failed + "  missing.nc: 見つかりません\n", {"a済.ncd"},
         FinalCommand::pause, -1},
        {{"-m", "a.nc"}, banner + motion_line + "a\n" + a_motion_report + done, {"a済.ncd"}, FinalCommand::pause, 0},
        {{"a.nc", "-M", "b.nc", "-c"}, banner + motion_line + close_line + "a\n" + a_motion_report + "b\n" + a_motion_report + done,
         {"a済.ncd", "b済.ncd"}, FinalCommand::exit, 0},
        {{"a.nc", "-motion"}, banner + motion_line + "a\n" + a_motion_report + done, {"a済.ncd"}, FinalCommand::pause, 0},
        // -m proves every approach it writes: -s keeps its option line but has nothing to count.
        {{"-s", "a.nc", "-m"}, banner + safe_line + motion_line + "a\n" + a_motion_report + done, {"a済.ncd"},
         FinalCommand::pause, 0},
        {{"-M", "-S", "a.nc"}, banner + motion_line + safe_line + "a\n" + a_motion_report + done, {"a済.ncd"},
         FinalCommand::pause, 0},
        // -z alone shows its option line and does nothing else; with -m each file gets one more line.
        {{"-z", "a.nc"}, banner + work_top_line + "a\n" + done, {"a済.ncd"}, FinalCommand::pause, 0},
        {{"a.nc", "-Z", "-s"}, banner + work_top_line + safe_line + "a\n" + a_report + done, {"a済.ncd"},
         FinalCommand::pause, 0},
        {{"-m", "a.nc", "-z", "b.nc", "-c"},
         banner + motion_line + work_top_line + close_line + "a\n" + a_motion_report + a_work_top_report + "b\n" +
             a_motion_report + a_work_top_report + done,
         {"a済.ncd", "b済.ncd"}, FinalCommand::exit, 0},
        {{"-ZERO", "a.nc", "-motion"}, banner + work_top_line + motion_line + "a\n" + a_motion_report + a_work_top_report + done,
         {"a済.ncd"}, FinalCommand::pause, 0},
        // --help and --version stand alone: no banner, no file converted, no wait for a key.
        {{"--help"}, help, {}, FinalCommand::exit, 0},
        {{"--version"}, version, {}, FinalCommand::exit, 0},
        {{"--version", "-x", "--help"}, help, {}, FinalCommand::exit, 0},
        {{"a.nc", "--version", "b.nc"}, version, {}, FinalCommand::exit, 0},
        {{"-s", "a.nc", "--help", "b.nc"}, help, {}, FinalCommand::exit, 0},
        {{"-m", "a.nc", "--version"}, version, {}, FinalCommand::exit, 0},
        // Only the exact words are special; anything else beginning with "-" is an option as ever.
        {{"--helpx", "--Help", "--"}, banner + error_line + error_line + error_line + done, {}, FinalCommand::pause, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RecordingPlatform system;
        system.files["a.nc"] = "N10G00X1Y1\nG01Z-1F100\nG01X2\nM30\n";
        system.files["b.nc"] = "%\n";
        EXPECT_EQ(driver::run_driver(row.args, system), row.status);
        EXPECT_EQ(system.console, row.console);
        EXPECT_EQ(system.final_commands, std::vector<FinalCommand>{row.final_command});
        EXPECT_EQ(system.files.size(), 2 + row.outputs.size());
        for (const auto& name : row.outputs) EXPECT_EQ(system.files.count(name), 1u) << name;
    }
}

std::optional<std::string> output_of(const RecordingPlatform& system, const std::string& name) {
    const auto file = system.files.find(name);
    if (file == system.files.end()) return std::nullopt;
    return file->second;
}

TEST(Driver, FailureEndsTheRunAfterEarlierOutputs) {
    struct FailRow {
        const char* name;
        std::string message;
        void (*arrange)(RecordingPlatform&);
    };
    // Each message is followed by the file it is about, as the user named it, and why.
    const FailRow rows[] = {
        {"missing input", open_failed + "  bad.nc: 見つかりません\n", [](RecordingPlatform&) {}},
        {"input is a folder", open_failed + "  bad.nc: フォルダです\n",
         [](RecordingPlatform& s) { s.folders.push_back("bad.nc"); s.files["bad.nc"]; }},
        {"output name is a folder", open_failed + "  bad済.ncd: フォルダです\n",
         [](RecordingPlatform& s) { s.files["bad.nc"] = "%\n"; s.folders.push_back("bad済.ncd"); }},
        {"read error", read_failed + "  bad.nc: エラー 5\n",
         [](RecordingPlatform& s) { s.files["bad.nc"] = std::string(100, '\n'); s.fail_read_of = "bad.nc"; }},
        {"read error of the read converted only", read_failed + "  bad.nc: エラー 5\n",
         [](RecordingPlatform& s) {
             s.files["bad.nc"] = std::string(100, '\n');
             s.fail_read_of = "bad.nc";
             s.second_read_fails = false;
         }},
        {"write error", write_failed + "  bad済.ncd: ディスクがいっぱいです\n",
         [](RecordingPlatform& s) { s.files["bad.nc"] = "%\n"; s.fail_write_of = "bad済.ncd"; }},
        {"read-only old output", write_failed + "  bad済.ncd: 読み取り専用です\n",
         [](RecordingPlatform& s) {
             s.files["bad.nc"] = "%\n";
             s.files["bad済.ncd"] = "kept";
             s.read_only.push_back("bad済.ncd");
         }},
        // The Ctrl-Z on line 3 would end the program before its M30.
        {"content after a Ctrl-Z", read_failed + "  bad.nc: 3 行目の Ctrl-Z の後にも内容があります\n",
         [](RecordingPlatform& s) { s.files["bad.nc"] = "%\nG00X1Y1\nG01Z-1F100\x1a\nG01X2\nM30\n%\n"; }},
    };
    // With -s and -m the input is read a second time, and with -m proven on a thread of its own,
    // while it is converted: a failure must stop them all.
    struct OptionRow {
        std::vector<std::string> option;
        std::string lines;
        std::string report;
    };
    const OptionRow option_rows[] = {
        {{}, close_line, ""}, {{"-s"}, safe_line + close_line, b_report}, {{"-m"}, motion_line + close_line, a_motion_report}};
    for (const auto& row : rows) {
        for (const auto& with : option_rows) {
            SCOPED_TRACE(std::string(row.name) + (with.option.empty() ? "" : " with " + with.option[0]));
            RecordingPlatform system;
            system.files["a.nc"] = "%\nM30\n";
            system.files["c.nc"] = "%\n";
            row.arrange(system);
            const std::optional<std::string> old_output = output_of(system, "bad済.ncd");
            std::vector<std::string> args = with.option;
            args.insert(args.end(), {"a.nc", "bad.nc", "c.nc", "-c"});
            EXPECT_EQ(driver::run_driver(args, system), -1);
            EXPECT_EQ(system.console, banner + with.lines + "a\n" + with.report + row.message);
            // The failure waits for a key even with -c: the user must read the message.
            EXPECT_EQ(system.final_commands, std::vector<FinalCommand>{FinalCommand::pause});
            EXPECT_EQ(system.files["a済.ncd"], "(Kestrune Ver 1.13)\r\n%\r\nM30\r\n");
            EXPECT_EQ(output_of(system, "bad済.ncd"), old_output) << "nothing new under the failed file's name";
            EXPECT_EQ(system.files.count("c済.ncd"), 0u);
        }
    }
}

// An input whose output is a file this run has already written is not converted: the first output,
// whose console lines the user has read, stays. Names are compared as the file system compares
// them, and a second path to the same file counts.
TEST(Driver, AnOutputWrittenBeforeInTheRunIsNotWrittenAgain) {
    struct Row {
        const char* name;
        platform::PathStyle style;
        std::vector<std::string> inputs;
        std::string console;  // after the banner
        std::vector<std::string> outputs;
    };
    const std::string refused = open_failed + "  a済.ncd: この実行で先に書いた出力と同じ名前です\n";
    using enum platform::PathStyle;
    const Row rows[] = {
        {"two extensions, one output", posix, {"a.nc", "a.tap", "b.nc"}, "a\n" + refused, {"a済.ncd"}},
        {"the same input twice", posix, {"a.nc", "a.nc"}, "a\n" + refused, {"a済.ncd"}},
        {"refused after another file", posix, {"a.nc", "b.nc", "a.tap"}, "a\nb\n" + refused, {"a済.ncd", "b済.ncd"}},
        {"a second path to the file", posix, {"a.nc", "link/a.tap"},
         "a\n" + open_failed + "  link/a済.ncd: この実行で先に書いた出力と同じ名前です\n", {"a済.ncd"}},
        {"names differing in case on Windows", windows, {"A.nc", "a.tap"}, "A\n" + refused, {"A済.ncd"}},
        // What must not change: names of other files, and case where the file system keeps it.
        {"different names", posix, {"a.nc", "b.nc"}, "a\nb\n" + done, {"a済.ncd", "b済.ncd"}},
        {"names differing in case on POSIX", posix, {"A.nc", "a.tap"}, "A\na\n" + done, {"A済.ncd", "a済.ncd"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingPlatform system;
        system.style = row.style;
        system.files = {{"a.nc", "%\nM30\n"}, {"A.nc", "%\nM30\n"}, {"b.nc", "%\n"}, {"a.tap", "%\nM02\n"},
                        {"link/a.tap", "%\nM02\n"}};
        system.same_files["link/a済.ncd"] = "a済.ncd";
        const std::size_t inputs = system.files.size();
        const bool all_done = row.console.ends_with(done);
        EXPECT_EQ(driver::run_driver(row.inputs, system), all_done ? 0 : -1);
        EXPECT_EQ(system.console, banner + row.console);
        EXPECT_EQ(system.files.size(), inputs + row.outputs.size());
        for (const std::string& output : row.outputs) EXPECT_EQ(system.files.count(output), 1u) << output;
        // The first output is the first input's conversion, whatever came after it.
        if (!all_done) {
            EXPECT_EQ(system.files[row.outputs[0]], "(Kestrune Ver 1.13)\r\n%\r\nM30\r\n");
        }
    }
}

// A Ctrl-Z ends the program; where anything but padding follows it, the file is a read failure,
// however the input is read: in small blocks or large, with the content in the Ctrl-Z's block or
// in a later one, without options or with -s and -m, which read it twice and prove apart.
TEST(Driver, ContentAfterACtrlZIsAReadFailure) {
    struct Row {
        const char* name;
        std::string input;
        std::uint64_t line;  // of the Ctrl-Z when something follows it; 0: converted
    };
    const Row rows[] = {
        {"a Ctrl-Z in the middle", "%\nG00X1Y1\nG01Z-1F100\x1aG01X2\nM30\n%\n", 3},
        {"a NUL after it", "%\nM30\n%\n\x1a\n" + std::string(1, '\0'), 4},
        {"on the first line", "\x1aM30\n", 1},
        {"content after more Ctrl-Z", "%\nM30\n\x1a\x1a\r\n\x1a%", 3},
        {"content far after it, in a later block", "%\nM30\n\x1a" + std::string(300'000, ' ') + "M30\n", 3},
        {"CR LF lines before it", "%\r\nM30\r\n\x1a\r\nM30\r\n", 3},
        // What must not change: a Ctrl-Z at the end, padded as old editors pad it, and no Ctrl-Z.
        {"a Ctrl-Z at the end", "%\nG00X1Y1\nG01Z-1F100\nG01X2\nM30\n%\n\x1a", 0},
        {"padding after it", "%\nM30\n%\x1a \t\r\n\x1a\x1a\n" + std::string(300'000, ' '), 0},
        {"CR LF lines and a Ctrl-Z at the end", "%\r\nG00X1Y1\r\nG01Z-1F100\r\nG01X2\r\nM30\r\n%\r\n\x1a", 0},
        {"no Ctrl-Z", "%\nM30\n%\n", 0},
    };
    struct OptionRow {
        std::vector<std::string> args;
        std::string lines;
        convert::ConvertOptions options;
    };
    const OptionRow option_rows[] = {{{"-c"}, close_line, {}},
                                     {{"-s", "-c"}, safe_line + close_line, {.safe_approach = true}},
                                     {{"-m", "-c"}, motion_line + close_line, {.motion_approach = true}}};
    for (const Row& row : rows) {
        for (const OptionRow& with : option_rows) {
            for (const std::size_t read_block : {std::size_t{7}, std::size_t{1} << 20}) {
                SCOPED_TRACE(std::string(row.name) + ", " + with.args[0] + ", reads of " + std::to_string(read_block));
                RecordingPlatform system;
                system.read_block = read_block;
                system.files["p.nc"] = row.input;
                system.files["p済.ncd"] = "an older output";
                std::vector<std::string> args = with.args;
                args.push_back("p.nc");
                const int status = driver::run_driver(args, system);
                if (row.line != 0) {
                    EXPECT_EQ(status, -1);
                    EXPECT_EQ(system.console, banner + with.lines + read_failed + "  p.nc: " + std::to_string(row.line) +
                                                  " 行目の Ctrl-Z の後にも内容があります\n");
                    EXPECT_EQ(system.files["p済.ncd"], "an older output");
                } else {
                    EXPECT_EQ(status, 0);
                    EXPECT_TRUE(system.console.starts_with(banner + with.lines + "p\n")) << system.console;
                    EXPECT_EQ(system.files["p済.ncd"], proof::convert_buffer(row.input, with.options));
                }
            }
        }
    }
}

// A large program is read ahead and written behind by threads of their own: what the user sees of
// a failure, and the file left, are those of a conversion that reads and writes in turn, whichever
// thread meets the failure first and wherever the threads are when it comes. A write that fails
// is told before a read that fails after it.
TEST(Driver, ALargeProgramReadAheadFailsAsOneReadInTurn) {
    std::string program = "%\nO0001\nG90G54\n";
    for (int n = 10; program.size() < (3u << 20); n += 10)
        program += "N" + std::to_string(n) + "G00X" + std::to_string(n % 97) + ".Y1.\nG00Z5.\nG01Z-1.F100\nG01X2.Y" +
                   std::to_string(n % 89) + ".\n";
    std::string with_ctrl_z = program;
    const std::size_t at = 2u << 20;
    const std::size_t cut = with_ctrl_z.find('\n', at) + 1;  // a Ctrl-Z at the start of a line
    const std::uint64_t ctrl_z_line = static_cast<std::uint64_t>(std::count(with_ctrl_z.data(), with_ctrl_z.data() + cut, '\n')) + 1;
    with_ctrl_z.insert(cut, "\x1a");
    std::string padded = program.substr(0, cut) + "\x1a" + std::string(1u << 20, ' ') + "\r\n\x1a";
    // CR LF lines, a stray CR, a comment of 600 KiB read across the first MiB, and no last line end.
    std::string mixed;
    for (std::size_t from = 0; from < program.size();) {
        const std::size_t lf = program.find('\n', from);
        mixed += program.substr(from, lf - from) + (lf % 7 == 0 ? "\r\r\n" : "\r\n");
        from = lf + 1;
        if (mixed.size() > (3u << 18) && mixed.size() < (1u << 20)) mixed += "(" + std::string(600u << 10, 'X') + ")\r\n";
    }
    mixed += "G00Z5.";
    struct Row {
        const char* name;
        const std::string* input;
        std::size_t read_fails_at, write_fails_at;
        std::string console;  // after the banner and option lines; empty: converted
        bool slow_writes = false;
    };
    const std::size_t never = ~std::size_t{0};
    const Row rows[] = {
        {"converted", &program, never, never, ""},
        {"a read fails after 2 MiB", &program, 2u << 20, never, read_failed + "  p.nc: エラー 5\n"},
        {"a write fails after 1.5 MiB", &program, never, 3u << 19, write_failed + "  p済.ncd: ディスクがいっぱいです\n"},
        {"a write fails, then a read", &program, 5u << 19, 2u << 20, write_failed + "  p済.ncd: ディスクがいっぱいです\n",
         true},
        {"content after a Ctrl-Z", &with_ctrl_z, never, never,
         read_failed + "  p.nc: " + std::to_string(ctrl_z_line) + " 行目の Ctrl-Z の後にも内容があります\n"},
        {"padding after a Ctrl-Z", &padded, never, never, ""},
        {"CR LF, a stray CR, a long line, no last line end", &mixed, never, never, ""},
    };
    struct OptionRow {
        const char* option;
        std::string lines;
        convert::ConvertOptions options;
        int rounds;
    };
    // With -s and -m the blocks are read ahead and the output written behind as well, the batches
    // of records proven beside them.
    const OptionRow option_rows[] = {{"-c", close_line, {}, 20},
                                     {"-c in pieces", close_line, {}, 20},
                                     {"-s", safe_line + close_line, {.safe_approach = true}, 3},
                                     {"-m", motion_line + close_line, {.motion_approach = true}, 3}};
    for (const OptionRow& with : option_rows) {
        for (const Row& row : rows) {
            const std::string expected = row.console.empty() ? proof::convert_buffer(*row.input, with.options) : "";
            for (int round = 0; round < (row.slow_writes ? 2 : with.rounds); ++round) {
                SCOPED_TRACE(std::string(with.option) + ", " + row.name + ", round " + std::to_string(round));
                RecordingPlatform system;
                system.read_block = 1 << 16;
                system.files["p.nc"] = *row.input;
                system.files["p済.ncd"] = "an older output";
                system.fail_read_at = row.read_fails_at;
                system.fail_write_at = row.write_fails_at;
                if (row.slow_writes) system.write_time = std::chrono::milliseconds(100);
                if (std::string_view(with.option).ends_with("in pieces")) system.processors = 4;
                std::vector<std::string> args = {"p.nc", "-c"};
                if (with.options.safe_approach || with.options.motion_approach) args.insert(args.begin(), with.option);
                const int status = driver::run_driver(args, system);
                if (row.console.empty()) {
                    ASSERT_EQ(status, 0);
                    ASSERT_TRUE(system.console.starts_with(banner + with.lines + "p\n")) << system.console;
                    ASSERT_TRUE(system.console.ends_with(done)) << system.console;
                    ASSERT_TRUE(system.files["p済.ncd"] == expected);
                } else {
                    ASSERT_EQ(status, -1);
                    ASSERT_EQ(system.console, banner + with.lines + row.console);
                    ASSERT_EQ(system.files["p済.ncd"], "an older output");
                }
            }
        }
    }
}

// With -m the plan, its words and the proof each run on a thread of their own, and a failure may
// come before any of them has started: the proof must then stop too, and not begin reading the
// plan itself once the plan's thread has ended. The same run many times meets the threads at many
// points.
TEST(Driver, AFailureStopsTheProofWhereverItsThreadsAre) {
    for (int round = 0; round < 500; ++round) {
        RecordingPlatform system;
        system.files["a.nc"] = "%\nM30\n";
        system.files["bad.nc"] = std::string(100, '\n');
        system.fail_read_of = "bad.nc";  // after its first block, with the plan read on
        system.second_read_fails = false;
        ASSERT_EQ(driver::run_driver({"-m", "a.nc", "bad.nc", "-c"}, system), -1) << "round " << round;
        ASSERT_EQ(system.files.count("bad済.ncd"), 0u);
    }
}

TEST(Driver, HelpNamesEveryOptionTheOutputNameAndTheReadme) {
    for (const char* word : {"-c", "-s", "-m", "-z", "-r", "part済.html", "--help", "--version", "part.nc", "part済.ncd", "/usr/share/doc/kestrune/",
                             "Kestrune.exe", "README"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// A pocket in three passes at X10 Y10, written in spaced words. The second and third plunges go
// down where the one before has cut: each gets an approach 0.05 above that floor (Z-0.95, then
// Z-1.95) and starts from 5.95 above it (Z5, then Z4), so each saves 5.95 of feed at F100, which
// took 3.57 s. The first plunge has nothing cut below it and stays as written.
const std::string three_passes = "G0 X10 Y10\nG1 Z-1 F100\nG1 X20\nG0 Z5\n"
                                 "G0 X10 Y10\nG1 Z-2 F100\nG1 X20\nG0 Z4\n"
                                 "G0 X10 Y10\nG1 Z-3 F100\nG1 X20\nG0 Z5\nM30\n";

TEST(Driver, MotionApproachShowsEachFilesMovesFeedAndTime) {
    // 2 x 5.95 of feed, and 7.14 s rounded once: per move it would be 4 s + 4 s.
    const std::string p_report = "  接近移動 2 件、早送りにした送り 11.9 (約 0 分 07 秒)\n";
    struct Row {
        std::vector<std::string> args;
        std::string console;
    };
    const Row rows[] = {
        {{"-m", "p.nc", "a.nc", "-c"}, banner + motion_line + close_line + "p\n" + p_report + "a\n" + a_motion_report + done},
        // Each file counts its own moves: a.nc before p.nc adds nothing to p.nc's line.
        {{"a.nc", "p.nc", "-m", "-c"}, banner + motion_line + close_line + "a\n" + a_motion_report + "p\n" + p_report + done},
        {{"p.nc", "-s", "-M", "-c"}, banner + safe_line + motion_line + close_line + "p\n" + p_report + done},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RecordingPlatform system;
        system.files["a.nc"] = "N10G00X1Y1\nG01Z-1F100\nG01X2\nM30\n";
        system.files["p.nc"] = three_passes;
        ASSERT_EQ(driver::run_driver(row.args, system), 0);
        EXPECT_EQ(system.console, row.console);
        EXPECT_EQ(system.files["p済.ncd"], "(Kestrune Ver 1.13)\r\nG0 X10 Y10\r\nG1 Z-1 F100\r\nG1 X20\r\nG0 Z5\r\n"
                                          "G0 X10 Y10\r\nG00 Z-0.950000\r\nG1 Z-2 F100\r\nG1 X20\r\nG0 Z4\r\n"
                                          "G0 X10 Y10\r\nG00 Z-1.950000\r\nG1 Z-3 F100\r\nG1 X20\r\nG0 Z5\r\nM30\r\n");
    }
}

// The hand-written style of a Fanuc control: the descent to Z10 before the plunge gets a rapid on
// to 0.25 above the top of the work, and the plunge feeds 5.25 at F100, not 15: 9.75 of feed,
// 5.85 s, turned into rapids.
TEST(Driver, WorkTopShowsTheMovesThatAssumeIt) {
    RecordingPlatform system;
    system.files["part.nc"] = "G00X0Y0\nG43Z100.0H01\nS1000M03\nG00Z10.0\nG01Z-5.0F100\nG01X20.0\nG00Z100.0\nM05\nM30\n";
    ASSERT_EQ(driver::run_driver({"-m", "-z", "-c", "part.nc"}, system), 0);
    EXPECT_EQ(system.console, banner + motion_line + work_top_line + close_line + "part\n" +
                                  "  接近移動 1 件、早送りにした送り 9.8 (約 0 分 06 秒)\n" +
                                  "  うちワーク上面を Z0 と仮定したもの 1 件\n" + done);
    EXPECT_EQ(system.files["part済.ncd"], "(Kestrune Ver 1.13)\r\nG00X0Y0\r\nG43Z100.0H01\r\nS1000M03\r\nG00Z10.0\r\n"
                                         "G00 Z0.250000\r\nG01Z-5.0F100\r\nG01X20.0\r\nG00Z100.0\r\nM05\r\nM30\r\n");
    // The proven floors of p.nc lie below the top: -z changes nothing there but its line.
    system.files["p.nc"] = three_passes;
    system.console.clear();
    ASSERT_EQ(driver::run_driver({"p.nc", "-M", "-Z", "-c"}, system), 0);
    EXPECT_EQ(system.console, banner + motion_line + work_top_line + close_line + "p\n" +
                                  "  接近移動 2 件、早送りにした送り 11.9 (約 0 分 07 秒)\n" +
                                  "  うちワーク上面を Z0 と仮定したもの 0 件\n" + done);
}

// With -s and -m the driver lists the records of each block's lines, proves them on a thread of its
// own and writes them once proven, a few batches ahead. However the file is read, in pieces of a
// few bytes or in whole blocks, with batches of many empty lines cut short and a comment longer
// than a block, each batch is proven once and written in its place: the bytes are those of the
// conversion of the whole input.
TEST(Driver, ListedLinesAreProvenOnceAndWrittenInOrder) {
    std::string program = "%\nG90G17\n";
    for (int pass = 1; pass <= 30; ++pass) {
        const std::string x = std::to_string(10 + pass % 3 * 20);
        program += "G00Z5.000\nG00X" + x + ".000Y10.000\nG01Z-" + std::to_string(pass % 7 + 1) +
                   ".000F100\nG01X" + x + "5.000Y10.000F300\n";
        program += std::string(pass % 5 == 0 ? 20000 : 3000, '\n');
        if (pass == 12) program += "(" + std::string(200000, 'X') + ")\n";
    }
    program += "G00Z5.000\nM30\n%\n";
    const convert::ConvertOptions runs[] = {
        {.safe_approach = true}, {.motion_approach = true}, {.motion_approach = true, .work_top = true}};
    for (const convert::ConvertOptions& options : runs) {
        const std::string expected = proof::convert_buffer(program, options);
        ASSERT_NE(expected.find("G00 Z-"), std::string::npos) << "no approach below the surface to prove";
        for (const std::size_t read_block : {std::size_t{997}, std::size_t{100'003}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(options.safe_approach ? "-s" : options.work_top ? "-m -z" : "-m") + ", reads of " +
                         std::to_string(read_block));
            RecordingPlatform system;
            system.read_block = read_block;
            system.files["p.nc"] = program;
            driver::FileBuffers buffers;
            ASSERT_EQ(driver::convert_file("p.nc", system, buffers, options), platform::IoStatus::ok);
            EXPECT_TRUE(system.files["p済.ncd"] == expected);
        }
    }
}

// The driver shows the counts of the file just converted, read after convert_file returns.
TEST(Driver, ConvertFileHandsOverTheOptionsAndLeavesTheCounts) {
    RecordingPlatform system;
    system.files["a.nc"] = "N10G00X1Y1\nG01Z-1F100\nG01X2\nM30\n";
    driver::FileBuffers buffers;
    for (bool safe : {true, false}) {
        convert::ConvertOptions options;
        options.safe_approach = safe;
        ASSERT_EQ(driver::convert_file("a.nc", system, buffers, options), platform::IoStatus::ok);
        EXPECT_EQ(buffers.stream.options.safe_approach, safe);
        EXPECT_EQ(buffers.stream.counts.approach_moves, 1u);
    }
}

TEST(Driver, ConvertsEveryFileFromAFreshState) {
    RecordingPlatform system;
    // The first file leaves a deep level and a block offset behind.
    system.files["a.nc"] = "N50X1\nN0G00X1Y1\nG01Z-3F100\nG01X2\nM30\n%\n";
    system.files["b.nc"] = "N5G00X1Y1\nG01Z-1F100\nG01X2\nM30\n%\n";
    ASSERT_EQ(driver::run_driver({"a.nc", "b.nc"}, system), 0);
    EXPECT_EQ(system.files["b済.ncd"],
              "(Kestrune Ver 1.13)\r\nN5G00X1Y1\r\nG00 Z0.250000\r\nG01Z-1F100\r\nG01X2\r\nM30\r\n%\r\n");
}

// A program that jumps to block numbers keeps every N-word as read in every mode, and where
// renumbering would have changed a line the console says so, after the file's other lines.
TEST(Driver, AProgramThatJumpsKeepsItsNumbersAndSaysSoAfterItsOtherLines) {
    const std::string note = "  ブロック番号へのジャンプがあるため N 番号は振り直していません\n";
    // N0 would become N40, N10 N50: renumbered, nothing after the restart would still name N10.
    const std::string jumps = "N10G00X1Y1\nN20G01Z-1F100\nN30G01X2\nN0(SUB)\nN10G00X3Y1\nN20IF[#1LT3]GOTO10\nN30M30\n%\n";
    const std::string restarts = "N10G00X1Y1\nN20G01Z-1F100\nN30G01X2\nN0(SUB)\nN10G00X3Y1\nN20M99\nN30M30\n%\n";
    const std::string nothing_to_renumber = "N10G00X1Y1\nN20G01Z-1F100\nN30G01X2\nN40M99P10\nN50M30\n%\n";
    struct Row {
        const char* name;
        std::string program;
        bool noted;
    };
    const Row rows[] = {
        {"a jump after a restart", jumps, true},
        {"a restart without a jump", restarts, false},
        {"a jump and nothing to renumber", nothing_to_renumber, false},
    };
    for (const Row& row : rows) {
        for (const char* option : {"-c", "-s", "-m"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + option);
            convert::ConvertOptions options;
            options.safe_approach = option[1] == 's';
            options.motion_approach = option[1] == 'm';
            convert::ConvertStream expected;
            const std::string output = proof::convert_buffer(row.program, options, expected);
            std::string console = banner + (options.safe_approach ? safe_line : options.motion_approach ? motion_line : "") +
                                  close_line + "p\n";
            if (options.safe_approach) console += driver::messages::safe_approach_report(expected.counts);
            if (options.motion_approach) console += driver::messages::motion_approach_report(expected.counts);
            if (row.noted) console += note;
            RecordingPlatform system;
            system.files["p.nc"] = row.program;
            const std::vector<std::string> args = {option, "p.nc", "-c"};
            ASSERT_EQ(driver::run_driver(option[1] == 'c' ? std::vector<std::string>{"p.nc", "-c"} : args, system), 0);
            EXPECT_EQ(system.console, console + done);
            EXPECT_EQ(system.files["p済.ncd"], output);
            EXPECT_EQ(output.find("N40(SUB)") == std::string::npos, row.program != restarts);
        }
    }
}

// A jump found after more than a megabyte of renumbered lines, some of them written already: the
// output is started again and the program read again from its start, in every mode.
TEST(Driver, AJumpFoundLateReadsTheProgramAgain) {
    std::string program = "%\nN10G90G00X0Y0\nN20G00Z5.\nN0(APPENDED PROGRAM)\n";
    for (int n = 10; program.size() < (3u << 20); n += 10)
        program += "N" + std::to_string(n) + "G01X" + std::to_string(n % 997) + ".Y1.F300\n";
    program += "N5IF[#1LT3]GOTO10\nG00Z5.\nM30\n%\n";
    for (const char* option : {"", "-s", "-m"}) {
        SCOPED_TRACE(*option != 0 ? option : "no option");
        convert::ConvertOptions options;
        options.safe_approach = option[0] != 0 && option[1] == 's';
        options.motion_approach = option[0] != 0 && option[1] == 'm';
        convert::ConvertOptions keep = options;
        keep.keep_block_numbers = true;
        const std::string expected = proof::convert_buffer(program, keep);
        ASSERT_NE(expected.find("\r\nN10G01X10.Y1.F300\r\n"), std::string::npos);
        RecordingPlatform system;
        system.read_block = 1 << 16;
        system.files["p.nc"] = program;
        driver::FileBuffers buffers;
        ASSERT_EQ(driver::convert_file("p.nc", system, buffers, options), platform::IoStatus::ok);
        EXPECT_TRUE(system.files["p済.ncd"] == expected);
        EXPECT_EQ(system.second_read_opens, 2u);
        EXPECT_GT(system.bytes_written, expected.size());  // part of the renumbered output was written
        EXPECT_GT(buffers.stream.counts.blocks_kept, 100'000u);
    }
}

// With -r a report is written beside each output, after the output, and named on the file's last
// console line; the output is the same as without -r, in every mode.
TEST(Driver, ReportIsWrittenBesideEachOutputAndChangesNoByteOfIt) {
    const std::string report_line = "option :report\n";
    const std::vector<std::vector<std::string>> modes = {{}, {"-s"}, {"-m"}, {"-m", "-z"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(::testing::PrintToString(mode));
        RecordingPlatform plain, reported;
        for (RecordingPlatform* s : {&plain, &reported}) {
            s->files["p.nc"] = three_passes;
            s->files["a.nc"] = "N10G00X1Y1\nG01Z-1F100\nG01X2\nM30\n";
        }
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"p.nc", "a.nc", "-c"});
        ASSERT_EQ(driver::run_driver(args, plain), 0);
        args.push_back("-R");
        ASSERT_EQ(driver::run_driver(args, reported), 0);
        EXPECT_EQ(reported.files["p済.ncd"], plain.files["p済.ncd"]);
        EXPECT_EQ(reported.files["a済.ncd"], plain.files["a済.ncd"]);
        EXPECT_EQ(plain.files.count("p済.html"), 0u);
        ASSERT_EQ(reported.files.count("p済.html"), 1u);
        EXPECT_EQ(reported.files["p済.html"].rfind("<!DOCTYPE html>", 0), 0u);
        // The same lines as without -r, the option's line after the others given before it, and
        // each file's report named last among its lines.
        std::string expected = plain.console;
        expected.insert(expected.find(close_line) + close_line.size(), report_line);
        for (const char* name : {"p", "a"}) {
            const std::string next = std::string(name) == "p" ? "a\n" : done;
            expected.insert(expected.find(next, expected.find(std::string(name) + "\n")),
                            "  レポート " + std::string(name) + "済.html\n");
        }
        EXPECT_EQ(reported.console, expected);
    }
}

// A report that cannot be written ends the run as a write failure named as the report: the
// output stays whole, no part of a report is left, and the files after are not converted. A run
// without -r leaves an old report as it is.
TEST(Driver, AReportThatCannotBeWrittenLeavesTheOutput) {
    struct Row {
        const char* name;
        std::string detail;
        void (*arrange)(RecordingPlatform&);
    };
    const Row rows[] = {
        {"disk full", "  a済.html: ディスクがいっぱいです\n", [](RecordingPlatform& s) { s.fail_write_of = "a済.html"; }},
        {"a folder", "  a済.html: フォルダです\n", [](RecordingPlatform& s) { s.folders.push_back("a済.html"); }},
        {"read-only old report", "  a済.html: 読み取り専用です\n",
         [](RecordingPlatform& s) {
             s.files["a済.html"] = "old";
             s.read_only.push_back("a済.html");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingPlatform system;
        system.files["a.nc"] = three_passes;
        system.files["b.nc"] = "%\n";
        row.arrange(system);
        const std::optional<std::string> old_report = output_of(system, "a済.html");
        EXPECT_EQ(driver::run_driver({"a.nc", "b.nc", "-r", "-c"}, system), -1);
        EXPECT_EQ(system.console, banner + "option :report\n" + close_line + "a\n" + write_failed + row.detail);
        EXPECT_EQ(system.final_commands, std::vector<FinalCommand>{FinalCommand::pause});
        EXPECT_EQ(system.files["a済.ncd"], proof::convert_buffer(three_passes)) << "the output is complete";
        EXPECT_EQ(output_of(system, "a済.html"), old_report);
        EXPECT_EQ(system.files.count("b済.ncd"), 0u);
    }
    RecordingPlatform system;
    system.files["a.nc"] = three_passes;
    system.files["a済.html"] = "old";
    ASSERT_EQ(driver::run_driver({"a.nc", "-c"}, system), 0);
    EXPECT_EQ(system.files["a済.html"], "old");
}

// A pocket cut at many depths, with moves the rules leave alone and a retract they blank: large
// enough that the output is written by a thread of its own.
std::string pocket_program(std::size_t passes) {
    std::string program = "%\nO1000\nG90 G21 G17\nG43 Z100. H01\n";
    for (std::size_t k = 0; k < passes; ++k) {
        const std::string x = std::to_string(10 + k % 40), depth = std::to_string(1 + k % 7);
        program += "G0 X" + x + " Y10\nG0 Z5.\nG1 Z-" + depth + ". F100\nG1 X" + x + ".5 Y20\nG1 X" + x +
                   " Y30\nG0 Z5.\n";
        if (k % 97 == 0) program += "(SECOND FEATURE)\nG0 X-5 Y-5\nG1 Z-0.5 F80\nG1 X-6\n";
    }
    return program + "M30\n%\n";
}

// The report's first reads follow the output as it is written, the drawing's reads it once it is
// complete; where the output cannot be read back as it is written, all three read the output
// under its name. Both give the same page, for a small program whose writes are slow and for one
// large enough that its output is written by a thread of its own.
TEST(Driver, AReportReadAsItsOutputIsWrittenIsTheReportOfTheWholeOutput) {
    const std::vector<std::vector<std::string>> modes = {{}, {"-s"}, {"-m"}, {"-m", "-z"}};
    struct Program {
        const char* name;
        std::string text;
        std::size_t read_block;
        std::chrono::milliseconds write_time;
    };
    const Program programs[] = {{"small, slow writes", three_passes, 7, std::chrono::milliseconds(2)},
                                {"large", pocket_program(60'000), 4096, std::chrono::milliseconds(0)}};
    for (const Program& program : programs) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(program.name + (" " + ::testing::PrintToString(mode)));
            RecordingPlatform ahead, after;
            for (RecordingPlatform* s : {&ahead, &after}) {
                s->files["p.nc"] = program.text;
                s->read_block = program.read_block;
                s->write_time = program.write_time;
            }
            after.output_reads_fail = true;
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"p.nc", "-r", "-c"});
            ASSERT_EQ(driver::run_driver(args, ahead), 0);
            ASSERT_EQ(driver::run_driver(args, after), 0);
            EXPECT_EQ(ahead.output_reads_opened, 1u);
            EXPECT_EQ(after.output_reads_opened, 0u);
            EXPECT_EQ(ahead.console, after.console);
            EXPECT_EQ(ahead.files["p済.ncd"], after.files["p済.ncd"]);
            ASSERT_EQ(ahead.files.count("p済.html"), 1u);
            EXPECT_TRUE(ahead.files["p済.html"] == after.files["p済.html"]) << "the pages differ";
        }
    }
}

// An output that cannot be read back as it is written has no report: the run ends as for a report
// that cannot be written, told with the system's number, and the output stays whole.
TEST(Driver, AFailedReadOfTheOutputAsItIsWrittenLeavesTheOutputAndNoReport) {
    for (const std::size_t fail_at : {std::size_t{0}, std::size_t{40}, std::size_t{200'000}}) {
        SCOPED_TRACE(fail_at);
        RecordingPlatform system;
        system.files["a.nc"] = pocket_program(3'000);
        system.files["b.nc"] = "%\n";
        system.read_block = 4096;
        system.fail_output_read_at = fail_at;
        EXPECT_EQ(driver::run_driver({"a.nc", "b.nc", "-s", "-r", "-c"}, system), -1);
        EXPECT_EQ(system.files["a済.ncd"], proof::convert_buffer(system.files["a.nc"], [] {
                      convert::ConvertOptions safe;
                      safe.safe_approach = true;
                      return safe;
                  }()));
        EXPECT_EQ(system.files.count("a済.html"), 0u);
        EXPECT_EQ(system.files.count("b済.ncd"), 0u);
        // The report is named with the system's number for the read that failed.
        EXPECT_NE(system.console.find(write_failed + "  a済.html: エラー 5\n"), std::string::npos) << system.console;
    }
}

// A program read again for its jump is reported as written the second time: the changes of the
// output given up are not counted twice.
TEST(Driver, AReportOfAProgramReadAgainForItsJumpCountsItsMovesOnce) {
    const std::string program = "N10G0 X10 Y10\nN20G1 Z-1 F100\nN30G1 X20\nN40G0 Z5\nN0G0 X10 Y10\nN10G1 Z-2 F100\n"
                                "N20G1 X20\nN30G0 Z5\nN40G0 X10 Y10\nN50G1 Z-3 F100\nN60G1 X20\nN70G0 Z5\n"
                                "N80IF[#1LT3]GOTO10\nM30\n";
    convert::ConvertOptions keep;
    keep.motion_approach = true;
    keep.keep_block_numbers = true;
    convert::ConvertStream expected;
    const std::string output = proof::convert_buffer(program, keep, expected);
    ASSERT_EQ(expected.counts.approach_moves, 2u);
    RecordingPlatform system;
    system.files["p.nc"] = program;
    ASSERT_EQ(driver::run_driver({"p.nc", "-m", "-r", "-c"}, system), 0);
    EXPECT_EQ(system.files["p済.ncd"], output);
    EXPECT_NE(system.console.find(driver::messages::block_numbers_kept), std::string::npos) << "read again";
    const std::string& page = system.files["p済.html"];
    std::uint64_t marked = 0;
    for (std::size_t at = page.find("data-count=\""); at != std::string::npos; at = page.find("data-count=\"", at + 1))
        marked += std::stoull(page.substr(at + 12));
    EXPECT_EQ(marked, 2u);
}

TEST(Driver, WindowsPathStyleNamesTheOutputBesideTheInput) {
    RecordingPlatform system;
    system.style = platform::PathStyle::windows;
    system.files["C:\\x.y\\part.nc"] = "%\n";
    ASSERT_EQ(driver::run_driver({"C:\\x.y\\part.nc"}, system), 0);
    EXPECT_EQ(system.files.count("C:\\x.y\\part済.ncd"), 1u);
    EXPECT_EQ(system.console, banner + "part\n" + done);
}

}  // namespace
}  // namespace kestrune
