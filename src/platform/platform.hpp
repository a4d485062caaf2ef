// Everything that differs between the systems: arguments, files, console and the final command.
// The driver talks to the system only through this interface; tests replace it with a recorder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

enum class IoStatus {
    ok,
    open_failed,   // the input cannot be opened (missing, a folder, no access), or the output not created
    read_failed,   // reading the input failed part way
    write_failed,  // writing, flushing, closing or renaming the output failed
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
    // terminal) is first copied up to its end, or its first Ctrl-Z, into a temporary file beside
    // the output that never appears under any name; both reads then read that copy, so the proof
    // and the conversion see the very same bytes. Call after create_output and before the first
    // read_input; called again, both reads start again from the start of the input, to convert it
    // once more. close_input ends both reads.
    virtual IoStatus open_second_read() = 0;
    virtual IoStatus read_second(char* buffer, std::size_t capacity, std::size_t& got) = 0;

    // Starts the output that will appear under path. Nothing is visible under that name until
    // commit_output succeeds: an earlier file of that name stays intact until it is replaced.
    virtual IoStatus create_output(const std::string& path) = 0;
    virtual IoStatus write_output(std::string_view bytes) = 0;
    // Flushes and closes the output and puts it under its name, replacing any earlier file.
    virtual IoStatus commit_output() = 0;
    // Abandons an output that was created but not committed, removing what was written.
    virtual void discard_output() = 0;
};

// The program's arguments after argument 0, as UTF-8 (or the system's bytes) in order.
std::vector<std::string> program_arguments(int argc, char** argv);

// The platform of the system the program was built for.
std::unique_ptr<Platform> make_system_platform();

}  // namespace kestrune::platform
