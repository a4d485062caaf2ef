// Helpers shared by the in-process tests: a recording platform and small file utilities.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

namespace kestrune::testing {

// Files held in memory; the console and the final command recorded in order.
class RecordingPlatform : public platform::Platform {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;   // names that open as folders
    std::string console;
    std::vector<platform::FinalCommand> final_commands;
    std::string fail_read_of;    // reading this input fails after its first block
    bool second_read_fails = true;  // and so does its second read
    std::string fail_write_of;   // writing this output fails, the disk being full
    // Reading any input fails once this many of its bytes have been read; writing an output fails,
    // the disk being full, where it would take it past this many bytes.
    std::size_t fail_read_at = ~std::size_t{0};
    std::size_t fail_write_at = ~std::size_t{0};
    // Each write takes this long, so that a conversion goes on far past a write that failed.
    std::chrono::milliseconds write_time{0};
    std::vector<std::string> read_only;  // old outputs that are read-only
    // Names that reach another file, as a link or a second path to it does: name -> that file.
    std::map<std::string, std::string> same_files;
    std::size_t read_block = 7;  // small blocks, so lines cross block ends
    // What the second read of an input gives instead of its text, as for a file changed between
    // its two reads.
    std::map<std::string, std::string> second_reads;
    std::size_t second_read_opens = 0;  // each starts both reads again from the start
    std::size_t bytes_written = 0;      // to every output created, those discarded included
    // Reading an output back as it is written fails where a read would reach past this many bytes.
    std::size_t fail_output_read_at = ~std::size_t{0};
    bool output_reads_fail = false;  // an output cannot be read back as it is written at all
    std::size_t output_reads_opened = 0;
    unsigned processors = 1;  // more: a large program without options is converted in pieces

    platform::PathStyle path_style() const override { return style; }
    void write_console(std::string_view text) override { console += text; }
    void run_final_command(platform::FinalCommand command) override { final_commands.push_back(command); }
    platform::IoStatus open_input(const std::string& path) override;
    platform::IoStatus read_input(char* buffer, std::size_t capacity, std::size_t& got) override;
    void close_input() override { input_open_ = false; }
    platform::IoStatus open_second_read() override;
    platform::IoStatus read_second(char* buffer, std::size_t capacity, std::size_t& got) override;
    platform::IoStatus restart_input() override;
    platform::IoStatus create_output(const std::string& path) override;
    platform::IoStatus write_output(std::string_view bytes) override;
    platform::IoStatus open_output_reads() override;
    platform::IoStatus read_output(int which, std::uint64_t offset, char* buffer, std::size_t capacity,
                                   std::size_t& got) override;
    void close_output_reads() override {
        const std::lock_guard lock(output_mutex_);
        output_reads_open_ = false;
    }
    platform::IoStatus commit_output() override;
    void discard_output() override {
        const std::lock_guard lock(output_mutex_);
        output_open_ = false;
    }
    unsigned processor_count() const override { return processors; }
    // An output created and neither committed nor discarded: on a disk, its temporary file left.
    bool output_left_open() const {
        const std::lock_guard lock(output_mutex_);
        return output_open_;
    }
    // With the windows style, names that differ only in the case of ASCII letters are one file.
    std::string file_identity(const std::string& path) override;

    platform::PathStyle style = platform::PathStyle::posix;

private:
    std::string input_path_;
    std::size_t input_pos_ = 0;
    std::size_t second_pos_ = 0;
    bool input_open_ = false;
    std::string output_path_;
    std::string output_;  // written by one thread, read back by others: under output_mutex_
    bool output_open_ = false;
    bool output_reads_open_ = false;  // read back from output_, which a commit copies and keeps
    mutable std::mutex output_mutex_;
};

std::string read_file(const std::string& path);

// The real NC programs under root (their PROVENANCE.md left out), in name order; none when root
// is not a folder.
std::vector<std::filesystem::path> real_programs(const std::filesystem::path& root);

// Whether the real NC programs must be there: on CI (the environment variable CI is "true") a
// test over them that found none would pass without reading a line, so there it fails instead.
bool real_programs_required();

// What a test says when it finds no real NC programs under root, on CI and elsewhere.
std::string no_real_programs(const std::filesystem::path& root);

// In a test body where no real NC program was found under root: the test fails on CI and is
// skipped elsewhere, saying so.
#define KESTRUNE_END_WITHOUT_REAL_PROGRAMS(root)                                          \
    do {                                                                                  \
        if (::kestrune::testing::real_programs_required())                                \
            FAIL() << ::kestrune::testing::no_real_programs(root);                        \
        GTEST_SKIP() << ::kestrune::testing::no_real_programs(root);                      \
    } while (false)

// Lines of a text, each with its line end; the last without one if the text has none.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace kestrune::testing

#include "convert.hpp"

namespace kestrune::testing {

// What the real conversion pass did with one current line.
struct PassStep {
    std::string line_read;
    std::string written;  // output bytes for this line (CR LF line ends)
    convert::ConversionState state_after;
};

// Runs lines through the conversion pass one at a time and records, for every line that went
// through the line step, what was written and the state after it. The last three lines, written
// as read, are not recorded.
std::vector<PassStep> trace_pass(const std::vector<std::string>& lines);

// The text with every LF written as CR LF.
std::string crlf(std::string_view text);

// A CAM-style job of about 200 bytes a feature: pockets in passes at rising depths, each from a
// rapid to Z5. or Z1. and a feed plunge, drilled holes in a G81 cycle, and numbering restarting at
// N0 every few features.
std::string pockets(int features);

}  // namespace kestrune::testing
