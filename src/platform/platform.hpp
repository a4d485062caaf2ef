// Everything that differs between the systems: arguments, files, console and the final command.
// The driver talks to the system only through this interface; tests replace it with a recorder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// Which step of a file failed; its console message says so.
enum class IoResult {
    ok,
    open_failed,   // the input cannot be opened (missing, a folder, no access), or the output not created
    read_failed,   // reading the input failed part way
    write_failed,  // writing, flushing, closing or renaming the output failed, or an old output is read-only
};

// The file a failure is about: the input as given, or the output named after it.
enum class IoFile : std::uint8_t { input, output };

// Why a file failed, as the user is told it.
enum class IoReason : std::uint8_t {
    not_found,     // no such file, or a folder on the way to it is missing or is a file
    folder,        // a folder stands under the name
    read_denied,   // the system does not let this user read the file
    write_denied,  // nor write the file or in its folder
    read_only,     // a read-only old output, or a medium that cannot be written
    in_use,        // another program holds the file (Windows)
    disk_full,
    other,         // any other error of the system: code is its number (errno, GetLastError())
    // Found by the driver, not the system: code is the line of the Ctrl-Z, from 1.
    content_after_ctrl_z,  // the input goes on after the Ctrl-Z that ends the program
    // Found by the driver: an earlier input of this run was converted to the same file.
    output_written_before,
    // Found by the driver: memory ran out while the file was converted.
    out_of_memory,
};

struct IoFailure {
    IoFile file = IoFile::input;
    IoReason reason = IoReason::other;
    std::uint64_t code = 0;
};

// The outcome of a file operation; on failure, which step failed, on which file and why.
struct IoStatus {
    using enum IoResult;
    IoResult result = ok;
    IoFailure failure;

    constexpr IoStatus() = default;
    constexpr IoStatus(IoResult r) : result(r) {}  // so that IoStatus::ok is a status
    constexpr IoStatus(IoResult r, IoFailure f) : result(r), failure(f) {}
    friend constexpr bool operator==(const IoStatus& s, IoResult r) { return s.result == r; }
};

// Memory that ran out while a file was being made, on any thread of its conversion or its report:
// the file fails as one whose writing failed, and nothing of it is kept.
inline constexpr IoStatus out_of_memory_failure{IoStatus::write_failed, {IoFile::output, IoReason::out_of_memory, 0}};

// Reads an input's blocks, in order, for what follows its first Ctrl-Z, which ends the program.
// Old editors pad a file after it with blanks, tabs, line ends and more Ctrl-Z bytes; any other
// byte there, NUL included, means that the program goes on after its end. The copy of a pipe for
// a second read stops where this is settled, and the driver checks it where the program ends.
class AfterCtrlZ {
public:
    // Whether this block, after those given before, holds a byte other than padding after the
    // first Ctrl-Z.
    bool finds_content(std::string_view block) {
        std::size_t from = 0;
        if (!seen_) {
            from = block.find('\x1a');
            if (from == std::string_view::npos) return false;
            seen_ = true;
        }
        return std::any_of(block.begin() + static_cast<std::ptrdiff_t>(from), block.end(), [](char c) {
            return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\x1a';
        });
    }

private:
    bool seen_ = false;
};

enum class FinalCommand {
    pause,  // let the user read the console: wait for a key
    exit,   // end at once
};

// How a path names its folders: the driver cuts extensions and prints names by this rule.
enum class PathStyle {
    posix,    // "/" separates folders
    windows,  // "\" and "/" separate folders
};

// One input and one output at a time: both files of an input are closed before the next opens.
class Platform {
public:
    virtual ~Platform() = default;

    virtual PathStyle path_style() const = 0;

    // Shows UTF-8 text with LF line ends on standard output at once, in the console's encoding.
    virtual void write_console(std::string_view text) = 0;

    // Flushes everything still buffered, then carries out the command; its result is ignored.
    virtual void run_final_command(FinalCommand command) = 0;

    virtual IoStatus open_input(const std::string& path) = 0;
    // Reads up to capacity bytes; got == 0 with ok means the end of the input.
    virtual IoStatus read_input(char* buffer, std::size_t capacity, std::size_t& got) = 0;
    virtual void close_input() = 0;

    // A second read of the input from its start, independent of read_input, for a proof that must
    // see the program ahead of its conversion. An input that can be read only once (a pipe, a
    // terminal) is first copied into a temporary file beside the output that never appears under
    // any name: up to its end, or, after its first Ctrl-Z, up to the first byte that is not
    // padding, which settles that the program goes on after the Ctrl-Z. Both reads then read that
    // copy, so the proof and the conversion see the very same bytes. Call after create_output and
    // before the first read_input; called again, both reads start again from the start of the
    // input, to convert it once more. close_input ends both reads.
    virtual IoStatus open_second_read() = 0;
    virtual IoStatus read_second(char* buffer, std::size_t capacity, std::size_t& got) = 0;
    // The first read from the input's start again, the second read left where it is: a reader of
    // a file read twice at once that needs a third pass. Only after open_second_read.
    virtual IoStatus restart_input() = 0;

    // Starts the output that will appear under path. Nothing is visible under that name until
    // commit_output succeeds: an earlier file of that name stays intact until it is replaced. An
    // earlier file that is read-only is never replaced: that is a write failure.
    virtual IoStatus create_output(const std::string& path) = 0;
    virtual IoStatus write_output(std::string_view bytes) = 0;
    // Two reads of the output being written, each from its start and independent of the other and
    // of the writes: a report reads the output while the conversion writes it, each read on a
    // thread of its own. read_output gives up to capacity bytes at offset of read `which` (0 or
    // 1), of those written so far: its caller knows how many that is. Opened after create_output,
    // they read the same file after commit_output or discard_output, until close_output_reads.
    virtual IoStatus open_output_reads() = 0;
    virtual IoStatus read_output(int which, std::uint64_t offset, char* buffer, std::size_t capacity,
                                 std::size_t& got) = 0;
    virtual void close_output_reads() = 0;
    // Flushes and closes the output and puts it under its name, replacing any earlier file.
    virtual IoStatus commit_output() = 0;
    // Abandons an output that was created but not committed, removing what was written.
    virtual void discard_output() = 0;

    // Gives the memory freed so far back to the system, where the allocator keeps it: a report
    // drawn after a large file's -s or -m conversion would otherwise stand beside the memory the
    // conversion freed. Nothing by default.
    virtual void return_free_memory() {}

    // The processors this process may run on: a large program is converted in pieces on as many
    // threads where there are several. One by default.
    virtual unsigned processor_count() const { return 1; }

    // A text that two paths share exactly when they name the same file, as far as the system can
    // tell: for a file that exists, the file itself (reached by any name, in any case the file
    // system ignores); for a name under which nothing is, the name as the file system compares
    // names.
    virtual std::string file_identity(const std::string& path) = 0;
};

// The program's arguments after argument 0, as UTF-8 (or the system's bytes) in order.
std::vector<std::string> program_arguments(int argc, char** argv);

// The platform of the system the program was built for.
std::unique_ptr<Platform> make_system_platform();

}  // namespace kestrune::platform
