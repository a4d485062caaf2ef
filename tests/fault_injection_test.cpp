// Faults injected into real runs of the built program: files that cannot be opened, writes that
// fail part way through a file, a folder that takes the output name just before the rename, and
// signals in the middle of a conversion. Whatever happens, no part of a program may be left under
// an output name, an earlier output of that name stays intact, and the outputs of the inputs
// converted before stay as written.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string banner = "NCコードにG00 Z0.050を埋め込んだりするソフトVer 1.13\n\n";
const std::string pause = "何かキーを押すと終了します . . .\n";
const std::string open_failed = "ファイルのオープンに失敗しました。\n";
const std::string write_failed = "ファイルの書き込みに失敗しました。\n";
const std::string header = "(Kestrune Ver 1.13)\r\n";

const std::string small_program = "N10G00X1Y1\nN20G01Z-1F100\nN30G01X2\nN40M30\n";
const std::string small_converted =
    header + "N10G00X1Y1\r\nG00 Z0.250000\r\nN20G01Z-1F100\r\nN30G01X2\r\nN40M30\r\n";
const std::string previous_output = "(an earlier, complete output of the same name)\r\nM30\r\n";

// A program of about the given size: a pocket's cut lines, repeated.
std::string large_program(std::size_t size) {
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) text += "N10G00X1.000Y2.000\nN20G01Z-0.500F100\nN30G01X5.000Y2.000F300\n";
    return text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Everything in a folder, each regular file with its bytes: what a run leaves behind is compared
// with this as a whole, so a stray temporary file shows as well as a changed output.
using Snapshot = std::map<std::string, std::optional<std::string>>;  // no value: a folder

Snapshot snapshot(const fs::path& dir) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_directory()) files[name] = std::nullopt;
        else if (entry.is_regular_file()) files[name] = read_file(entry.path());
        else files[name] = "(not a regular file)";  // a FIFO input: opening it to read would block
    }
    return files;
}

struct ChildOptions {
    rlim_t file_size_limit = 0;  // RLIMIT_FSIZE when above zero
    bool ignore_sigxfsz = false; // as a shell with "trap '' XFSZ" would start it
    std::vector<std::pair<std::string, std::string>> environment;  // set in the program's run only
};

// One run of the program, stdin from /dev/null so that "pause" returns at once.
class Child {
public:
    Child(const fs::path& dir, const std::vector<std::string>& args, ChildOptions options = {}) {
        int out_pipe[2];
        if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(out_pipe[1], STDERR_FILENO);  // anything on stderr shows up as a console mismatch
            signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            if (options.file_size_limit > 0) {
                const rlimit limit{options.file_size_limit, options.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(KESTRUNE_BIN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KESTRUNE_BIN, argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        out_fd_ = out_pipe[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_for_end();
        }
    }

    void send(int sig) const { kill(pid_, sig); }

    // Waits for the end; the status as a shell shows it (128 + signal for a signal).
    int wait_for_end() {
        char buf[4096];
        for (ssize_t n; (n = read(out_fd_, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            console_.append(buf, static_cast<std::size_t>(n));
        }
        close(out_fd_);
        int wstatus = 0;
        waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

    const std::string& console() const { return console_; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string console_;
};

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a program that dies while we feed its input must not end the test
        char pattern[] = "/tmp/kestrune-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        write_file(dir / "a.nc", small_program);
        write_file(dir / "c.nc", small_program);
    }
    void TearDown() override { fs::remove_all(dir); }

    // What a failed run must leave: the files as before, plus the first input's output.
    Snapshot expected_after_failure(Snapshot before) const {
        before["a済.ncd"] = small_converted;
        return before;
    }

    fs::path dir;
};

// Open failures: the input cannot be read as a file, or the output name is a folder. The run ends
// at the failing input; an output of the failing name made earlier is left alone.
TEST_F(FaultInjection, UnopenableFilesEndTheRunAndTouchNoEarlierOutput) {
    struct Case {
        const char* name;
        std::string input;
        void (*arrange)(const fs::path&);
        std::string detail;  // the line after the message: which file, and why
    };
    const Case cases[] = {
        {"missing input", "missing.nc", [](const fs::path& d) { write_file(d / "missing済.ncd", previous_output); },
         "  missing.nc: 見つかりません\n"},
        {"input is a folder", "folder.nc",
         [](const fs::path& d) {
             fs::create_directory(d / "folder.nc");
             write_file(d / "folder済.ncd", previous_output);
         },
         "  folder.nc: フォルダです\n"},
        {"a file inside a file", "a.nc/b.nc", [](const fs::path&) {}, "  a.nc/b.nc: 見つかりません\n"},
        {"output name is a folder", "taken.nc",
         [](const fs::path& d) {
             write_file(d / "taken.nc", small_program);
             fs::create_directory(d / "taken済.ncd");
             write_file(d / "taken済.ncd" / "inside.txt", "kept\n");
         },
         "  taken済.ncd: フォルダです\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(dir);
        const Snapshot before = snapshot(dir);
        Child child(dir, {"a.nc", c.input, "c.nc"});
        EXPECT_EQ(child.wait_for_end(), 255);
        EXPECT_EQ(child.console(), banner + "a\n" + open_failed + c.detail + pause);
        EXPECT_EQ(snapshot(dir), expected_after_failure(before));
        fs::remove(dir / "a済.ncd");
    }
}

// Writes that fail with EFBIG at different points of the output: in the first block written, and
// after a first block went out whole. The program must see the failure whether or not it was
// started with SIGXFSZ ignored.
TEST_F(FaultInjection, WriteFailureMidFileKeepsTheEarlierOutput) {
    struct Case {
        const char* name;
        std::size_t input_size;
        rlim_t limit;
    };
    const Case cases[] = {
        {"fails within the first block", 300'000, 1'000},
        {"fails after a whole block", 3 << 20, 3 << 19},
    };
    for (const Case& c : cases) {
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ default"));
            write_file(dir / "big.nc", large_program(c.input_size));
            write_file(dir / "big済.ncd", previous_output);
            const Snapshot before = snapshot(dir);
            Child child(dir, {"a.nc", "big.nc", "c.nc"}, {c.limit, ignored, {}});
            EXPECT_EQ(child.wait_for_end(), 255);
            EXPECT_EQ(child.console(), banner + "a\n" + write_failed + "  big済.ncd: エラー 27\n" + pause);  // EFBIG
            EXPECT_EQ(snapshot(dir), expected_after_failure(before));
            fs::remove(dir / "a済.ncd");
        }
    }
}

// An input that is a FIFO lets the test hold the program in the middle of a file: it has created
// its output and read part of the program, which it copies whole before converting it (a program
// found to jump to block numbers may have to be read again), and waits for more.
class HeldConversion {
public:
    HeldConversion(const fs::path& dir, const std::string& name) : dir_(dir), fifo_(dir / name) {
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
    ~HeldConversion() {
        if (fd_ >= 0) close(fd_);
    }

    // Opens the FIFO once the program opens it for reading, and feeds it bytes.
    bool feed(std::string_view bytes) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (fd_ < 0) {
            fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd_ >= 0) {
                fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
                break;
            }
            if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        while (!bytes.empty()) {
            const ssize_t n = write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void end_input() {
        close(fd_);
        fd_ = -1;
    }

    // Waits until there is a file that was not in `before`: the output in progress, under a name
    // of the program's own choosing.
    bool wait_for_output(const Snapshot& before) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : fs::directory_iterator(dir_)) {
                const std::string name = entry.path().filename().string();
                std::error_code ec;
                if (!before.count(name) && entry.is_regular_file(ec)) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

private:
    fs::path dir_;
    fs::path fifo_;
    int fd_ = -1;
};

// SIGINT, SIGTERM and SIGHUP in the middle of a file end the program by that signal, with the
// output in progress removed; SIGKILL cannot be caught, so only its hidden temporary file may stay,
// never a part of the program under the output name.
TEST_F(FaultInjection, SignalsMidFileLeaveNoPartUnderTheOutputName) {
    const std::string program = large_program(3 << 20);
    for (bool earlier_output : {false, true}) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (earlier_output ? ", earlier output" : ", no earlier output"));
            fs::remove_all(dir);
            fs::create_directory(dir);
            write_file(dir / "a.nc", small_program);
            if (earlier_output) write_file(dir / "held済.ncd", previous_output);
            HeldConversion held(dir, "held.nc");
            Snapshot before = snapshot(dir);
            before["a済.ncd"] = small_converted;

            Child child(dir, {"a.nc", "held.nc"});
            ASSERT_TRUE(held.feed(std::string_view(program).substr(0, 2 << 20)));
            ASSERT_TRUE(held.wait_for_output(before));
            child.send(sig);
            EXPECT_EQ(child.wait_for_end(), 128 + sig);

            Snapshot after = snapshot(dir);
            if (sig == SIGKILL) {
                std::erase_if(after, [&](const auto& file) { return !before.count(file.first) && file.first[0] == '.'; });
            }
            EXPECT_EQ(after, before);
        }
    }
}

// A folder that takes the output name while the file is being converted makes the final rename
// fail: a write failure, with the folder and its contents left as they are.
TEST_F(FaultInjection, FolderTakingTheOutputNameMakesTheRenameFail) {
    HeldConversion held(dir, "held.nc");
    const std::string program = large_program(3 << 20);
    Snapshot before = snapshot(dir);
    before["a済.ncd"] = small_converted;

    Child child(dir, {"a.nc", "held.nc", "c.nc"});
    ASSERT_TRUE(held.feed(std::string_view(program).substr(0, 2 << 20)));
    ASSERT_TRUE(held.wait_for_output(before));
    fs::create_directory(dir / "held済.ncd");
    write_file(dir / "held済.ncd" / "inside.txt", "kept\n");
    before["held済.ncd"] = std::nullopt;
    before["held済.ncd/inside.txt"] = "kept\n";
    ASSERT_TRUE(held.feed(std::string_view(program).substr(2 << 20)));
    held.end_input();

    EXPECT_EQ(child.wait_for_end(), 255);
    EXPECT_EQ(child.console(), banner + "a\n" + write_failed + "  held済.ncd: フォルダです\n" + pause);
    EXPECT_EQ(snapshot(dir), before);
}

// Whether the tests run under a sanitizer, whose runtime makes the calls below itself: calls loaded
// ahead of the C library are then never reached.
constexpr bool sanitizer_makes_the_calls() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
    return __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
    return false;
#endif
}

ChildOptions failing(std::vector<std::pair<std::string, std::string>> settings) {
    ChildOptions options;
    options.environment = {{"LD_PRELOAD", KESTRUNE_FAILING_CALLS}};
    for (auto& setting : settings) options.environment.push_back(std::move(setting));
    return options;
}

// An input whose fstat fails cannot be opened, told with the system's number; what the failed call
// left in its buffer (here a folder's mode) is not read.
TEST_F(FaultInjection, InputWhoseStatFailsIsToldWithTheSystemsNumber) {
    if (sanitizer_makes_the_calls()) GTEST_SKIP() << "the sanitizer's runtime makes the calls";
    const Snapshot before = snapshot(dir);
    Child child(dir, {"a.nc"}, failing({{"KESTRUNE_FAIL_FSTAT", "5"}}));
    EXPECT_EQ(child.wait_for_end(), 255);
    EXPECT_EQ(child.console(), banner + open_failed + "  a.nc: エラー 5\n" + pause);  // EIO
    EXPECT_EQ(snapshot(dir), before);
}

// A thread that cannot be started, the n-th of the run or every one from the n-th on: the run goes
// on with the threads it has, converting, proving and drawing in turn what the missing thread would
// have done, to the same bytes, console and status as a run that had them all. A hand-written
// program whose plunges only the work's top allows (-z), whose report rows say so, and a CAM job
// large enough to be read ahead, written behind and, without options, converted in pieces.
TEST_F(FaultInjection, ThreadsThatCannotStartChangeNoByte) {
    if (sanitizer_makes_the_calls()) GTEST_SKIP() << "the sanitizer's runtime makes the calls";
    const std::string hand_written =
        "%\nO1000\nG90 G21 G17\nG00 Z10.\nG00 X0. Y0.\nG01 Z-1. F100.\nG01 X20. F300.\nG01 Y20.\nG00 Z10.\n"
        "G00 X5. Y5.\nG01 Z-2. F100.\nG02 X15. Y5. R5. F300.\nG00 Z10.\nM30\n%\n";
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"-s"}, {"-m"}, {"-m", "-z"}, {"-r"}, {"-r", "-s"}, {"-r", "-m", "-z"}};
    for (const auto& [name, program] : {std::pair<std::string, std::string>{"w.nc", hand_written},
                                        std::pair<std::string, std::string>{"g.nc", large_program(3 << 20)}}) {
        for (const std::vector<std::string>& options : option_sets) {
            fs::remove_all(dir);
            fs::create_directory(dir);
            write_file(dir / name, program);
            std::vector<std::string> args = options;
            args.push_back("-c");
            args.push_back(name);
            Child whole(dir, args);
            const int status = whole.wait_for_end();
            const std::string console = whole.console();
            const Snapshot written = snapshot(dir);
            ASSERT_EQ(status, 0) << console;
            for (const bool later_too : {false, true}) {
                for (int thread = 1; thread <= (later_too ? 4 : 20); ++thread) {
                    std::string trace = name + " with";
                    for (const std::string& option : options) trace += " " + option;
                    SCOPED_TRACE(trace + ", thread " + std::to_string(thread) + (later_too ? " on" : " alone"));
                    fs::remove_all(dir);
                    fs::create_directory(dir);
                    write_file(dir / name, program);
                    std::vector<std::pair<std::string, std::string>> settings = {
                        {"KESTRUNE_FAIL_THREAD", std::to_string(thread)}};
                    if (later_too) settings.emplace_back("KESTRUNE_FAIL_LATER_THREADS", "1");
                    Child child(dir, args, failing(std::move(settings)));
                    EXPECT_EQ(child.wait_for_end(), status);
                    EXPECT_EQ(child.console(), console);
                    EXPECT_EQ(snapshot(dir), written);
                }
            }
        }
    }
}

}  // namespace
