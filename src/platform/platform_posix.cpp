// The POSIX side of the platform layer: plain file descriptors, the output written to a temporary
// file beside its final name and renamed over it when complete, and a terminal "pause".
#include <fcntl.h>
#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <csignal>

#include "platform.hpp"

namespace kestrune::platform {

namespace {

// Shown by "pause" while it waits; in Japanese: "Press any key to end . . .".
constexpr std::string_view pause_prompt =
    "\xE4\xBD\x95\xE3\x81\x8B\xE3\x82\xAD\xE3\x83\xBC\xE3\x82\x92\xE6\x8A\xBC\xE3\x81\x99\xE3\x81\xA8"
    "\xE7\xB5\x82\xE4\xBA\x86\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99 . . .";

// The temporary output in progress, so that an interrupt can remove it: a converted program left
// half written under any name is a hazard.
const char* volatile temp_in_progress = nullptr;

extern "C" void remove_temp_and_reraise(int sig) {
    if (const char* path = temp_in_progress) unlink(path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signal_handlers() {
    // A closed console pipe or a file-size limit must surface as a failed write, not end the
    // process in the middle of a file.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_temp_and_reraise);
}

IoReason reason_of(int error, IoFile file) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return IoReason::not_found;
        case EISDIR: return IoReason::folder;
        case EACCES:
        case EPERM: return file == IoFile::input ? IoReason::read_denied : IoReason::write_denied;
        case EROFS: return IoReason::read_only;
        case ENOSPC:
        case EDQUOT: return IoReason::disk_full;
        default: return IoReason::other;
    }
}

// The failure of a step on a file, from the errno the failing call left.
IoStatus failed(IoResult step, IoFile file, int error = errno) {
    return {step, {file, reason_of(error, file), static_cast<std::uint64_t>(error)}};
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void wait_for_key() {
    char c;
    termios saved;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {}
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);  // drops the rest of a multi-byte key
        return;
    }
    // Not a terminal: one byte, so that end of input (a batch job, CI) returns at once.
    while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {}
}

class PosixPlatform final : public Platform {
public:
    PosixPlatform() { install_signal_handlers(); }
    ~PosixPlatform() override {
        close_input();
        close_output_reads();
        discard_output();
    }

    PathStyle path_style() const override { return PathStyle::posix; }

    void write_console(std::string_view text) override {
        write_all(STDOUT_FILENO, text.data(), text.size());  // a console that is gone is not a failure of the conversion
    }

    void run_final_command(FinalCommand command) override {
        if (command == FinalCommand::exit) return;
        write_console(pause_prompt);
        wait_for_key();
        write_console("\n");
    }

    IoStatus open_input(const std::string& path) override {
        close_input();
        input_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (input_ < 0) return failed(IoStatus::open_failed, IoFile::input);
        // The mode is read only where fstat filled it in: a failed fstat is told with its own number.
        struct stat st;
        const bool stated = fstat(input_, &st) == 0;
        if (!stated || S_ISDIR(st.st_mode)) {
            const int error = stated ? EISDIR : errno;
            close_input();
            return failed(IoStatus::open_failed, IoFile::input, error);
        }
        return IoStatus::ok;
    }

    IoStatus read_input(char* buffer, std::size_t capacity, std::size_t& got) override {
        if (positional_) return read_at(first_offset_, buffer, capacity, got);
        got = 0;
        for (;;) {
            ssize_t n = read(input_, buffer, capacity);
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return IoStatus::ok;
            }
            if (errno != EINTR) return failed(IoStatus::read_failed, IoFile::input);
        }
    }

    void close_input() override {
        if (input_ >= 0) close(input_);
        input_ = -1;
        positional_ = false;
        first_offset_ = second_offset_ = 0;
    }

    IoStatus open_second_read() override {
        struct stat st;
        if (fstat(input_, &st) != 0) return failed(IoStatus::read_failed, IoFile::input);
        if (!S_ISREG(st.st_mode)) {
            if (IoStatus s = spool_input(); s != IoStatus::ok) return s;
        }
        positional_ = true;
        first_offset_ = second_offset_ = 0;
        return IoStatus::ok;
    }

    IoStatus restart_input() override {
        if (!positional_) return failed(IoStatus::read_failed, IoFile::input, EINVAL);
        first_offset_ = 0;
        return IoStatus::ok;
    }

    IoStatus read_second(char* buffer, std::size_t capacity, std::size_t& got) override {
        return read_at(second_offset_, buffer, capacity, got);
    }

    IoStatus create_output(const std::string& path) override {
        discard_output();
        // Opening the name itself for writing would refuse a folder or a file we may not write;
        // the temporary file must not get past those checks either. A file that grants write to
        // no one was made read-only on purpose, and is kept whoever runs the program, root too,
        // as Windows keeps a read-only file.
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return failed(IoStatus::open_failed, IoFile::output, EISDIR);
            if ((st.st_mode & 0222) == 0)
                return {IoStatus::write_failed, {IoFile::output, IoReason::read_only, 0}};
            if (access(path.c_str(), W_OK) != 0) return failed(IoStatus::open_failed, IoFile::output);
        } else if (errno == ENAMETOOLONG) {
            // The output's name, three bytes of its mark and ".ncd" longer than the input's, can
            // pass what the file system allows where the input's just fits: no file can take it,
            // which opening it would have said before anything is written, while the short
            // temporary name would only fail at the rename.
            return failed(IoStatus::open_failed, IoFile::output);
        }
        // Beside the output, so that the final rename stays on one file system.
        temp_path_ = folder_of(path) + "/.kestrune-XXXXXX";
        output_ = mkostemp(temp_path_.data(), O_CLOEXEC);
        if (output_ < 0) {
            const IoStatus status = failed(IoStatus::open_failed, IoFile::output);
            temp_path_.clear();
            return status;
        }
        temp_in_progress = temp_path_.c_str();
        output_path_ = path;
        if (fchmod(output_, new_file_mode()) != 0) {
            const IoStatus status = failed(IoStatus::open_failed, IoFile::output);
            discard_output();
            return status;
        }
        return IoStatus::ok;
    }

    IoStatus write_output(std::string_view bytes) override {
        if (!write_all(output_, bytes.data(), bytes.size())) return failed(IoStatus::write_failed, IoFile::output);
        return IoStatus::ok;
    }

    // A second descriptor of the output's file, for both reads: a positional read moves nothing the
    // writes use, and the descriptor reads the file whatever its name becomes.
    IoStatus open_output_reads() override {
        close_output_reads();
        if (output_ < 0) return failed(IoStatus::read_failed, IoFile::output, EBADF);
        output_reads_ = fcntl(output_, F_DUPFD_CLOEXEC, 0);
        if (output_reads_ < 0) return failed(IoStatus::read_failed, IoFile::output);
        return IoStatus::ok;
    }

    void close_output_reads() override {
        if (output_reads_ >= 0) close(output_reads_);
        output_reads_ = -1;
    }

    unsigned processor_count() const override {
#if defined(__linux__)
        // Those this process may run on, as taskset or a container leaves them.
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
#endif
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<unsigned>(online) : 1;
    }

    void return_free_memory() override {
#if defined(__GLIBC__)
        // glibc keeps freed memory in its arenas, one for each thread that allocated it.
        malloc_trim(0);
#endif
    }

    IoStatus read_output(int, std::uint64_t offset, char* buffer, std::size_t capacity, std::size_t& got) override {
        return pread_at(output_reads_, IoFile::output, static_cast<off_t>(offset), buffer, capacity, got);
    }

    IoStatus commit_output() override {
        const int fd = output_;
        output_ = -1;
        if (close(fd) != 0 || rename(temp_path_.c_str(), output_path_.c_str()) != 0) {
            const IoStatus status = failed(IoStatus::write_failed, IoFile::output);
            discard_output();
            return status;
        }
        temp_in_progress = nullptr;
        temp_path_.clear();
        return IoStatus::ok;
    }

    void discard_output() override {
        if (output_ >= 0) close(output_);
        output_ = -1;
        if (!temp_path_.empty()) {
            temp_in_progress = nullptr;
            unlink(temp_path_.c_str());
            temp_path_.clear();
        }
    }

    std::string file_identity(const std::string& path) override {
        // The name's own file, not a link's target: the rename of an output replaces the link.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            return "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
        return "name " + path;
    }

private:
    // A read at offset that moves nothing another read of the same file uses.
    static IoStatus pread_at(int fd, IoFile file, off_t offset, char* buffer, std::size_t capacity, std::size_t& got) {
        got = 0;
        for (;;) {
            const ssize_t n = pread(fd, buffer, capacity, offset);
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return IoStatus::ok;
            }
            if (errno != EINTR) return failed(IoStatus::read_failed, file);
        }
    }

    IoStatus read_at(off_t& offset, char* buffer, std::size_t capacity, std::size_t& got) {
        const IoStatus s = pread_at(input_, IoFile::input, offset, buffer, capacity, got);
        offset += static_cast<off_t>(got);
        return s;
    }

    // Copies an input that cannot be read twice into a file beside the output, removed from its
    // folder at once: it is only ever read through its descriptor, and goes when that closes.
    IoStatus spool_input() {
        std::string name = folder_of(output_path_) + "/.kestrune-XXXXXX";
        const int spool = mkostemp(name.data(), O_CLOEXEC);
        if (spool < 0) return failed(IoStatus::write_failed, IoFile::output);
        unlink(name.c_str());
        constexpr std::size_t block = 1 << 20;
        std::string buffer(block, '\0');
        AfterCtrlZ after_end;
        for (;;) {
            ssize_t n = read(input_, buffer.data(), block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const IoStatus status = failed(IoStatus::read_failed, IoFile::input);
                close(spool);
                return status;
            }
            if (n == 0) break;
            if (!write_all(spool, buffer.data(), static_cast<std::size_t>(n))) {
                const IoStatus status = failed(IoStatus::write_failed, IoFile::output);
                close(spool);
                return status;
            }
            // A device may never end: once the copy holds what shows that the program goes on
            // after its Ctrl-Z, there is nothing more to read.
            if (after_end.finds_content({buffer.data(), static_cast<std::size_t>(n)})) break;
        }
        close(input_);
        input_ = spool;
        return IoStatus::ok;
    }

    int input_ = -1;
    bool positional_ = false;  // both reads go by their own offsets
    off_t first_offset_ = 0, second_offset_ = 0;
    int output_ = -1;
    int output_reads_ = -1;
    std::string temp_path_;
    std::string output_path_;
};

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::unique_ptr<Platform> make_system_platform() { return std::make_unique<PosixPlatform>(); }

}  // namespace kestrune::platform
