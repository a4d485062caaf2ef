// The built program run as a process in a temporary folder: console bytes, exit status, output
// names and bytes, and what failures leave behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The tests compare standard output whole, so these strings must match the program's text byte for
// byte, spaces and line ends included. Rows below build the expected console by joining them in
// printing order.
const std::string banner = "NCコードにG00 Z0.050を埋め込んだりするソフトVer 1.13\n\n";
const std::string close_line = "option :widow close\n";
const std::string error_line = "option :指定エラー\n";
const std::string done = "全ての処理が終わりました(っ･ω･)っ\n";
const std::string pause = "何かキーを押すと終了します . . .\n";
const std::string usage = "KestruneはGUIに対応していません(^･ω･^)\n"
                          "Kestrune.exeに直接変換元ファイルをドラッグしてください(^･ω･^)\n"
                          "Send Toにショートカットを登録しておくと何かと楽ですお(^･ω･^)\n";
const std::string open_failed = "ファイルのオープンに失敗しました。\n";
const std::string read_failed = "ファイルの読み込みに失敗しました。\n";
const std::string write_failed = "ファイルの書き込みに失敗しました。\n";
const std::string header = "(Kestrune Ver 1.13)\r\n";
const std::string safe_line = "option :safe approach\n";
// One inserted approach, none of them raised to the height shown. It holds for both programs run
// with -s below, the one in this fixture and the one sent through a named pipe, since each gets
// exactly one approach line.
const std::string a_report = "  接近移動 1 件、うち Z0.250000 に上げたもの 0 件\n";
const std::string motion_line = "option :motion approach\n";

// status is the exit status, 0 to 255, or 1000 plus the signal number if the program was killed.
// It stays -1 until the process has been waited for.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file or an error. On a pipe the end comes only once every write end is
// closed, so the caller must close its own copies first or this waits forever.
std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Runs the program in dir with stdin from /dev/null, or from a pipe that is given `input` and then
// closed; file_size_limit > 0 sets RLIMIT_FSIZE.
ProgramRun run_program(const fs::path& dir, const std::vector<std::string>& args, rlim_t file_size_limit = 0,
                       const std::optional<std::string>& input = std::nullopt) {
    // Three pipes are made even when no input is given; the child then reads /dev/null and the
    // stdin pipe is simply closed on both sides.
    int out_pipe[2], err_pipe[2], in_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    EXPECT_EQ(pipe(in_pipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // _exit ends the child without running the exit handlers or flushing the buffers it
        // inherited from the test process. Status 127 differs from the 0 and 255 the tests expect,
        // so a failed chdir or exec shows up as a wrong status.
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in_fd = input ? in_pipe[0] : open("/dev/null", O_RDONLY);
        dup2(in_fd, 0);
        // The child must drop its copy of the write end: if it kept one, its own standard input
        // would never reach end of file.
        close(in_pipe[1]);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Set after the fork, so the limit binds only the program and not the test process. Going
        // over it raises SIGXFSZ, which kills by default; a program that ignores the signal sees
        // the write fail with EFBIG instead.
        if (file_size_limit > 0) {
            rlimit limit{file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(KESTRUNE_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KESTRUNE_BIN, argv.data());
        _exit(127);
    }
    // With the parent's write ends closed, the program's exit is what ends the two reads below.
    // Closing the read end of the stdin pipe lets a write fail with EPIPE once the program has
    // gone, instead of blocking.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (input) {
        // Without this, writing to a program that has already exited would kill the test process;
        // ignored, the write returns -1 and the loop stops.
        signal(SIGPIPE, SIG_IGN);  // the program may stop reading before the end
        // A write may take only part of the bytes, and blocks while the pipe is full until the
        // program reads on. Input far larger than the pipe, such as the 3 MiB used below,
        // therefore goes through in many steps.
        for (std::size_t at = 0; at < input->size();) {
            const ssize_t n = write(in_pipe[1], input->data() + at, input->size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    }
    // This close is the end of file the program waits for. It must come before the reads and
    // waitpid, or the program and the test would wait for each other.
    close(in_pipe[1]);
    ProgramRun run;
    run.out = read_all(out_pipe[0]);  // small outputs: stderr cannot fill its pipe meanwhile
    run.err = read_all(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // The offset of 1000 keeps a death by signal apart from every exit status: a SIGSEGV gives
    // 1011.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return run;
}

// Binary mode keeps CR LF and Ctrl-Z as they are. A file that cannot be opened reads as an empty
// string, so a missing output fails the comparison with its expected bytes.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, destroyed at the end of the
// statement, so the bytes are flushed and the file closed before a program is started on it.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Names in a folder, so a test can see that nothing was left behind (temporary files included).
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so names are sorted by byte. Expected lists written by hand
    // must follow that order: "a.nc" comes before "a済.ncd", because '.' is below the first UTF-8
    // byte of 済.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a fresh folder, used both as the program's working directory and as the place
// its outputs land, and removes it with all its contents afterwards.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/kestrune-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

const std::string program = "N10G00X1Y1\nN20G01Z-1F100\nN30G01X2\nN40M30\n";
// What the default mode makes of the program above: the header comes first, every LF becomes CR
// LF, and an approach line without an N-word goes in front of the plunge at N20. The block numbers
// already rise, so none changes.
const std::string converted = header + "N10G00X1Y1\r\nG00 Z0.250000\r\nN20G01Z-1F100\r\nN30G01X2\r\nN40M30\r\n";

// Runs the program once for each set of arguments and pins the whole console, the exit status and
// the names in the folder. Option lines come before any file name, wherever the options stand; an
// unknown option gives the error line but still lets the files convert with status 0. The closing
// wait for a key is left out when -c or -close is given, and --version prints neither banner nor
// wait.
TEST_F(Cli, ArgumentTable) {
    struct Row {
        std::vector<std::string> args;
        std::string console;
        std::vector<std::string> outputs;
        int status;
    };
    const Row rows[] = {
        {{}, banner + usage + pause, {}, 255},
        {{"-c"}, banner + close_line + done, {}, 0},
        {{"a.nc", "-c"}, banner + close_line + "a\n" + done, {"a済.ncd"}, 0},
        {{"-c", "a.nc"}, banner + close_line + "a\n" + done, {"a済.ncd"}, 0},
        {{"a.nc", "-x"}, banner + error_line + "a\n" + done + pause, {"a済.ncd"}, 0},
        {{"a.nc", "-x", "b.nc"}, banner + error_line + "a\nb\n" + done + pause, {"a済.ncd", "b済.ncd"}, 0},
        {{"a.nc", "-close"}, banner + close_line + "a\n" + done, {"a済.ncd"}, 0},
        {{"-"}, banner + error_line + done + pause, {}, 0},
        {{"-s", "a.nc", "-c"}, banner + safe_line + close_line + "a\n" + a_report + done, {"a済.ncd"}, 0},
        {{"--version"}, "Kestrune 1.13\n", {}, 0},
        {{"a.nc", "--version", "-x"}, "Kestrune 1.13\n", {}, 0},
        {{"--helpx", "-c"}, banner + error_line + close_line + done, {}, 0},
    };
    // The inputs are written anew for each row and the row's outputs removed at its end, so a
    // listing shows only what that run made.
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        write_file(dir / "a.nc", program);
        write_file(dir / "b.nc", "%\n");
        const ProgramRun run = run_program(dir, row.args);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.console);
        EXPECT_EQ(run.err, "");
        // Both inputs are in the folder whether or not the row names them; any other name not
        // listed in outputs, a temporary file for instance, fails the comparison.
        std::vector<std::string> expected = {"a.nc", "b.nc"};
        expected.insert(expected.end(), row.outputs.begin(), row.outputs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(dir), expected);
        for (const auto& name : row.outputs) fs::remove(dir / name);
    }
    EXPECT_EQ(read_file(dir / "a.nc"), program);
}

// The help text itself is pinned by the README block that shows it; here it must come alone,
// whatever else is given, with status 0 and no wait for a key (standard input is closed).
TEST_F(Cli, HelpStandsAlone) {
    write_file(dir / "a.nc", program);
    const ProgramRun alone = run_program(dir, {"--help"});
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.err, "");
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line.
    EXPECT_EQ(alone.out.rfind("使い方: kestrune ", 0), 0u) << alone.out;
    EXPECT_EQ(alone.out.find(pause), std::string::npos);
    EXPECT_EQ(alone.out.find(banner), std::string::npos);
    // Help wins over --version and over conversion, whether it stands first or last; the listing
    // shows that a.nc got no output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a.nc", "--help", "-c"}, {"--version", "--help"}, {"-s", "--help", "a.nc"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramRun run = run_program(dir, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, alone.out);
        EXPECT_EQ(listing(dir), std::vector<std::string>{"a.nc"});
    }
}

// -m in the built program: a pocket in two passes written in modal, spaced words gets one
// approach, over the floor of the first pass; the first plunge, over uncut stock, is left alone.
TEST_F(Cli, MotionApproachInsertsOverTheFloorCutAndShowsWhatItSaved) {
    // The first pass cuts a floor at Z-1. from X10. to X30., and the second plunges to Z-2. at
    // X10. over that floor. The approach expected there, Z-0.950000, is 0.05 above the floor, so
    // the rapid replaces the feed from Z5. down to Z-0.95.
    const std::string spaced = "G0 X10. Y10.\nG1 Z-1. F300\nX30.\nX10.\nG0 Z5.\n"
                               "G0 X10. Y10.\nG1 Z-2. F300\nX30.\nG0 Z5.\nM30\n";
    const std::string written = header + "G0 X10. Y10.\r\nG1 Z-1. F300\r\nX30.\r\nX10.\r\nG0 Z5.\r\n"
                                         "G0 X10. Y10.\r\nG00 Z-0.950000\r\nG1 Z-2. F300\r\nX30.\r\nG0 Z5.\r\nM30\r\n";
    // 5.95 of feed at F300: 1.19 s.
    const std::string report = "  接近移動 1 件、早送りにした送り 6.0 (約 0 分 01 秒)\n";
    // The second row also gives -s, yet expects the same output and the same report as -m alone:
    // motion approach decides when both are set. It also shows that the longer, capitalised
    // spelling -Motion is taken as -m.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-m", "p.nc", "-c"}, {"p.nc", "-c", "-s", "-Motion"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        write_file(dir / "p.nc", spaced);
        const ProgramRun run = run_program(dir, args);
        // Option lines follow the order of the arguments, so the two rows need different text; the
        // first argument tells them apart.
        const std::string options = args[0] == "-m" ? motion_line + close_line : close_line + safe_line + motion_line;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner + options + "p\n" + report + done);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir / "p済.ncd"), written);
    }
}

// A program read from a pipe that jumps to a block number after its numbers restart: the pipe is
// copied first, so that the program can be read again with every N-word as read, in every mode.
TEST_F(Cli, AProgramFromAPipeThatJumpsKeepsItsNumbers) {
    // The numbers rise to N20 and start again at N0, which would call for renumbering, and the
    // jump comes only after that restart. By then the earlier lines have been read, and a pipe
    // cannot be read twice.
    const std::string jumps = "N10G00X1Y1\nN20G01Z-1F100\nN0G01X2\nN10GOTO10\nN20M30\n%\n\n";
    // The same bytes are expected with and without -s: one approach is inserted, and N0 and the
    // second N10 stay as read.
    const std::string written =
        header + "N10G00X1Y1\r\nG00 Z0.250000\r\nN20G01Z-1F100\r\nN0G01X2\r\nN10GOTO10\r\nN20M30\r\n%\r\n\r\n";
    const std::string note = "  ブロック番号へのジャンプがあるため N 番号は振り直していません\n";
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "-s" : "no option");
        const fs::path fifo = dir / "held.nc";
        // The pipe of the row before is removed, since mkfifo fails on a name that exists. The
        // output of that row stays and is replaced by the second run.
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opening the pipe waits for the program to open it for reading.
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            EXPECT_EQ(write(fd, jumps.data(), jumps.size()), static_cast<ssize_t>(jumps.size()));
            close(fd);
        });
        const ProgramRun run = run_program(dir, safe ? std::vector<std::string>{"-s", "held.nc", "-c"}
                                                     : std::vector<std::string>{"held.nc", "-c"});
        // The thread uses fifo and jumps by reference, so it must be joined before they go out of
        // scope.
        writer.join();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner + (safe ? safe_line : "") + close_line + "held\n" + (safe ? a_report : "") + note + done);
        EXPECT_EQ(read_file(dir / "held済.ncd"), written);
        // The copy made of the pipe must be gone by the time the program ends; only the pipe and
        // the output may remain.
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"held.nc", "held済.ncd"}));
    }
}

// Each output lands beside its input, and only the last extension of the file name is replaced:
// part.rev.nc becomes part.rev済.ncd, and "part" simply gains the ending. The console shows the
// name without folder or extension, for relative and absolute paths alike.
TEST_F(Cli, OutputNamesAndBytes) {
    fs::create_directories(dir / "jobs" / "x.y");
    write_file(dir / "jobs" / "x.y" / "part", program);
    // The text ends at the first Ctrl-Z, and the line end and further Ctrl-Z bytes after it count
    // as padding, not content. M30 has no line end before the Ctrl-Z, so the output gets none
    // either; the lone "%" below is treated alike.
    write_file(dir / "part.rev.nc", "G00X1\r\nM30\x1a\r\n\x1a\x1a");
    write_file(dir / "short.nc", "%");
    const ProgramRun run = run_program(dir, {"jobs/x.y/part", "part.rev.nc", dir / "short.nc", "-c"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner + close_line + "part\npart.rev\nshort\n" + done);
    EXPECT_EQ(read_file(dir / "jobs" / "x.y" / "part済.ncd"), converted);
    EXPECT_EQ(read_file(dir / "part.rev済.ncd"), header + "G00X1\r\nM30");
    EXPECT_EQ(read_file(dir / "short済.ncd"), header + "%");
    // The dot in the folder name x.y must not be taken for the start of an extension, which would
    // put the output at this path.
    EXPECT_FALSE(fs::exists(dir / "jobs" / "x済.ncd"));
}

TEST_F(Cli, ReplacesAnEarlierOutputWithTheModeOfANewFile) {
    write_file(dir / "a.nc", program);
    write_file(dir / "a済.ncd", "an older, longer output that must go entirely\n");
    chmod((dir / "a済.ncd").c_str(), 0600);
    // The program inherits the mask, so a fixed 022 makes the expected mode independent of the
    // environment: 0666 without the 022 bits is 0644, not the 0600 of the old file. The mask is
    // put back right after the run, as it belongs to the whole test process.
    const mode_t mask = umask(022);
    const ProgramRun run = run_program(dir, {"a.nc", "-c"});
    umask(mask);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "a済.ncd"), converted);
    struct stat st;
    ASSERT_EQ(stat((dir / "a済.ncd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.nc", "a済.ncd"}));
}

// The failing input stands between two good ones. The first must be converted and kept, the
// failure must end the run with status 255, and the third must never be started.
TEST_F(Cli, FailuresEndTheRunAndLeaveNothingUnderTheOutputName) {
    struct Row {
        const char* name;
        std::string bad;  // the second argument
        std::string message;
        // A plain function pointer, so the lambdas in the rows cannot capture anything; what they
        // need beyond the folder must be static.
        void (*arrange)(const fs::path&);
        rlim_t file_size_limit;
    };
    const std::string big_program = [] {
        std::string text;
        while (text.size() < 300'000) text += "N10G01X1.000Y2.000F300\n";
        return text;
    }();
    static std::string big;
    big = big_program;
    // The numbers in the messages are Linux errno values: 5 is EIO, 27 is EFBIG and 36 is
    // ENAMETOOLONG.
    const Row rows[] = {
        {"missing input", "missing.nc", open_failed + "  missing.nc: 見つかりません\n", [](const fs::path&) {}, 0},
        {"folder as input", "folder.nc", open_failed + "  folder.nc: フォルダです\n",
         [](const fs::path& d) { fs::create_directory(d / "folder.nc"); }, 0},
        {"a file inside a file", "a.nc/b.nc", open_failed + "  a.nc/b.nc: 見つかりません\n", [](const fs::path&) {}, 0},
        {"output name taken by a folder", "taken.nc", open_failed + "  taken済.ncd: フォルダです\n",
         [](const fs::path& d) {
             write_file(d / "taken.nc", "%\n");
             fs::create_directory(d / "taken済.ncd");
         },
         0},
        // Reading the program's own memory at address 0 fails with EIO after a successful open.
        {"read error", "mem.nc", read_failed + "  mem.nc: エラー 5\n",
         [](const fs::path& d) { fs::create_symlink("/proc/self/mem", d / "mem.nc"); }, 0},
        {"write error (file size limit)", "big.nc", write_failed + "  big済.ncd: エラー 27\n",
         [](const fs::path& d) {
             write_file(d / "big.nc", big);
             write_file(d / "big済.ncd", "previous output\n");
         },
         100'000},
        // No write bit for anyone: kept, whoever runs the program (root too).
        {"read-only old output", "big.nc", write_failed + "  big済.ncd: 読み取り専用です\n",
         [](const fs::path& d) {
             write_file(d / "big.nc", "%\n");
             write_file(d / "big済.ncd", "previous output\n");
             chmod((d / "big済.ncd").c_str(), 0444);
         },
         0},
        // 250 + 3 bytes fit a name of at most 255; with "済" (3 bytes) and ".ncd" the output does not.
        {"an output name longer than a name may be", std::string(250, 'n') + ".nc",
         open_failed + "  " + std::string(250, 'n') + "済.ncd: エラー 36\n",
         [](const fs::path& d) { write_file(d / (std::string(250, 'n') + ".nc"), "%\n"); }, 0},
        {"a second input with the first one's output", "./a.tap",
         open_failed + "  ./a済.ncd: この実行で先に書いた出力と同じ名前です\n",
         [](const fs::path& d) { write_file(d / "a.tap", "%\n"); }, 0},
        {"content after a Ctrl-Z", "z.nc", read_failed + "  z.nc: 2 行目の Ctrl-Z の後にも内容があります\n",
         [](const fs::path& d) { write_file(d / "z.nc", "%\nG00X1Y1\x1a\nM30\n%\n"); }, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows leave behind folders, links and read-only files under names that other rows use, so
        // each one starts from an empty folder.
        fs::remove_all(dir);
        fs::create_directory(dir);
        write_file(dir / "a.nc", program);
        write_file(dir / "c.nc", program);
        row.arrange(dir);
        // Taken after arrange, so the listing includes whatever the row set up; the only name the
        // run may add is the first output.
        auto before = listing(dir);
        const std::string previous = fs::exists(dir / "big済.ncd") ? read_file(dir / "big済.ncd") : "";
        const ProgramRun run = run_program(dir, {"a.nc", row.bad, "c.nc", "-c"}, row.file_size_limit);
        EXPECT_EQ(run.status, 255);
        // The name of the failing input is not printed on its own line, only in the message, and
        // the wait for a key comes even though -c is given.
        EXPECT_EQ(run.out, banner + close_line + "a\n" + row.message + pause);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir / "a済.ncd"), converted);
        before.push_back("a済.ncd");
        std::sort(before.begin(), before.end());
        EXPECT_EQ(listing(dir), before) << "only the first output is new; no temporary file is left";
        // A failed write must leave the older output whole, not shortened or half replaced.
        if (!previous.empty()) {
            EXPECT_EQ(read_file(dir / "big済.ncd"), previous);
        }
    }
}

// Two inputs of one run whose outputs are one file: the second is not converted, however its name
// reaches that file. Names the file system keeps apart stay apart.
TEST_F(Cli, AnOutputIsWrittenOnceARun) {
    struct Row {
        std::vector<std::string> args;
        std::string console;  // after the banner and the option line
        std::vector<std::string> outputs;
    };
    const std::string refused = open_failed + "  a済.ncd: この実行で先に書いた出力と同じ名前です\n" + pause;
    const Row rows[] = {
        {{"a.nc", "a.tap", "-c"}, "a\n" + refused, {"a済.ncd"}},
        {{"a.nc", "sub/../a.nc", "-c"}, "a\n" + open_failed + "  sub/../a済.ncd: この実行で先に書いた出力と同じ名前です\n" + pause,
         {"a済.ncd"}},
        {{"a.nc", "link/a.tap", "-c"}, "a\n" + open_failed + "  link/a済.ncd: この実行で先に書いた出力と同じ名前です\n" + pause,
         {"a済.ncd"}},
        {{"a.nc", "b.nc", "-c"}, "a\nb\n" + done, {"a済.ncd", "b済.ncd"}},
        {{"a.nc", "A.nc", "-c"}, "a\nA\n" + done, {"A済.ncd", "a済.ncd"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        // The link points to its own folder, so link/a済.ncd and a済.ncd are one file although the
        // paths differ as text; comparing names alone would miss it. The folder sub only has to
        // exist for sub/../a.nc to resolve.
        fs::create_directory_symlink(".", dir / "link");
        write_file(dir / "a.nc", program);
        // These hold different text from a.nc, so if a.tap were converted over the first output,
        // the last check of the loop would see it.
        for (const char* name : {"a.tap", "b.nc", "A.nc"}) write_file(dir / name, "%\n");
        const ProgramRun run = run_program(dir, row.args);
        // With -c, a run that succeeds ends with the done line and a refused one with the wait for
        // a key, so the end of the expected console gives the status too.
        EXPECT_EQ(run.status, row.console.ends_with(done) ? 0 : 255);
        EXPECT_EQ(run.out, banner + close_line + row.console);
        std::vector<std::string> expected = {"A.nc", "a.nc", "a.tap", "b.nc", "link", "sub"};
        expected.insert(expected.end(), row.outputs.begin(), row.outputs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(dir), expected);
        EXPECT_EQ(read_file(dir / "a済.ncd"), converted) << "the first output stays";
    }
}

// A pipe as the input: what follows its Ctrl-Z is read to the end and checked, also with -s and -m,
// which copy the pipe into a hidden file for their second read; more than a block of padding comes
// before the content, so the copy must not stop at the Ctrl-Z.
TEST_F(Cli, APipeIsReadToItsEndAfterItsCtrlZ) {
    const std::string padding(3 << 20, ' ');
    struct Row {
        const char* name;
        std::string input;
        bool converted;
    };
    const Row rows[] = {
        {"content after the padding", program + "\x1a" + padding + "\r\nM30\n", false},
        {"padding only", program + "\x1a" + padding + "\r\n\x1a", true},
    };
    for (const Row& row : rows) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-c"}, {"-s", "-c"}, {"-m", "-c"}}) {
            SCOPED_TRACE(std::string(row.name) + " with " + options[0]);
            fs::remove_all(dir);
            fs::create_directory(dir);
            // The link gives standard input a name in the test folder, so the program opens it as
            // a file and the output is named after the link.
            fs::create_symlink("/dev/stdin", dir / "in.nc");
            write_file(dir / "in済.ncd", "an older output\n");
            std::vector<std::string> args = options;
            args.push_back("in.nc");
            const ProgramRun run = run_program(dir, args, 0, row.input);
            const std::string lines = options[0] == "-s" ? safe_line + close_line
                                      : options[0] == "-m" ? motion_line + close_line
                                                           : close_line;
            if (row.converted) {
                EXPECT_EQ(run.status, 0);
                // Only the start is compared, because -s and -m print a report after the file
                // name.
                EXPECT_TRUE(run.out.starts_with(banner + lines + "in\n")) << run.out;
                EXPECT_EQ(read_file(dir / "in済.ncd").substr(0, header.size()), header);
            } else {
                EXPECT_EQ(run.status, 255);
                EXPECT_EQ(run.out, banner + lines + read_failed + "  in.nc: 5 行目の Ctrl-Z の後にも内容があります\n" + pause);
                // The content is found only after 3 MiB of padding, by which time the lines before
                // the Ctrl-Z have long been read; the older output must still be untouched.
                EXPECT_EQ(read_file(dir / "in済.ncd"), "an older output\n");
            }
            EXPECT_EQ(listing(dir), (std::vector<std::string>{"in.nc", "in済.ncd"})) << "no temporary file left";
        }
    }
}

TEST_F(Cli, ExampleConvertsToItsExpectedOutput) {
    const fs::path examples = KESTRUNE_EXAMPLES;
    // The example is copied because the output goes beside its input, and the examples folder must
    // stay unchanged.
    fs::copy_file(examples / "pocket.nc", dir / "pocket.nc");
    const ProgramRun run = run_program(dir, {"pocket.nc"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner + "pocket\n" + done + pause);
    EXPECT_EQ(read_file(dir / "pocket済.ncd"), read_file(examples / "pocket.expected.ncd"));
}

}  // namespace
