/*
 * Stands in for the real platform with files held in memory, and supplies the text and program
 * helpers the tests share. Input is read by two independent positions over the same open path, and
 * output gathers in output_ until commit_output puts it among the files. The output calls share
 * state under output_mutex_; the input calls take no lock. Faults come from settings such as
 * fail_read_at and fail_write_of, checked before any bytes are copied or appended.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace kestrune::testing {

using platform::IoFailure;
using platform::IoFile;
using platform::IoReason;
using platform::IoStatus;

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// A folder is refused before the lookup among the files, so a path listed as both reports the
// folder. Only the first reader's position is rewound here; the second's is set by
// open_second_read.
IoStatus RecordingPlatform::open_input(const std::string& path) {
    if (listed(folders, path)) return {IoStatus::open_failed, {IoFile::input, IoReason::folder, 21}};
    if (files.find(path) == files.end()) return {IoStatus::open_failed, {IoFile::input, IoReason::not_found, 2}};
    input_path_ = path;
    input_pos_ = 0;
    input_open_ = true;
    return IoStatus::ok;
}

// An I/O error of the device (EIO).
const IoStatus read_error{IoStatus::read_failed, {IoFile::input, IoReason::other, 5}};

// The end of the file is a success with got at 0. With read_block at 4 and enough capacity, a file
// of 10 bytes arrives as 4, 4, 2, then 0.
IoStatus RecordingPlatform::read_input(char* buffer, std::size_t capacity, std::size_t& got) {
    if (!input_open_) return read_error;
    // The named file fails only after some bytes were delivered, so the caller meets the error
    // midway.
    if (input_path_ == fail_read_of && input_pos_ > 0) return read_error;
    // Judged by where the read starts: with a limit of 5 and blocks of 4, the reads at 0 and 4
    // succeed and the one at 8 fails.
    if (input_pos_ >= fail_read_at) return read_error;
    const std::string& data = files.at(input_path_);
    got = std::min({capacity, read_block, data.size() - input_pos_});
    std::copy_n(data.data() + input_pos_, got, buffer);
    input_pos_ += got;
    return IoStatus::ok;
}

// Rewinds both readers, unlike restart_input, which leaves the second where it is.
IoStatus RecordingPlatform::open_second_read() {
    if (!input_open_) return read_error;
    ++second_read_opens;
    input_pos_ = 0;
    second_pos_ = 0;
    return IoStatus::ok;
}

IoStatus RecordingPlatform::restart_input() {
    if (!input_open_) return read_error;
    input_pos_ = 0;
    return IoStatus::ok;
}

IoStatus RecordingPlatform::read_second(char* buffer, std::size_t capacity, std::size_t& got) {
    if (!input_open_) return read_error;
    if (input_path_ == fail_read_of && second_read_fails && second_pos_ > 0) return read_error;
    // An entry in second_reads gives the second reader other contents than the first saw, as if
    // the file had changed between the readings.
    const auto changed = second_reads.find(input_path_);
    const std::string& data = changed != second_reads.end() ? changed->second : files.at(input_path_);
    got = std::min({capacity, read_block, data.size() - second_pos_});
    std::copy_n(data.data() + second_pos_, got, buffer);
    second_pos_ += got;
    return IoStatus::ok;
}

// Nothing in files changes here: an existing file of this name keeps its contents until
// commit_output.
IoStatus RecordingPlatform::create_output(const std::string& path) {
    const std::lock_guard lock(output_mutex_);
    if (listed(folders, path)) return {IoStatus::open_failed, {IoFile::output, IoReason::folder, 21}};
    if (listed(read_only, path)) return {IoStatus::write_failed, {IoFile::output, IoReason::read_only, 0}};
    output_path_ = path;
    output_.clear();
    output_open_ = true;
    return IoStatus::ok;
}

IoStatus RecordingPlatform::write_output(std::string_view bytes) {
    // The wait comes before the lock, so a slow write does not hold up read_output on another
    // thread.
    if (write_time.count() != 0) std::this_thread::sleep_for(write_time);
    const std::lock_guard lock(output_mutex_);
    // A write that would pass the limit is refused whole. With a limit of 10 and 8 bytes held, 2
    // more fit and 3 fail, leaving output_ as it was.
    if (!output_open_ || output_path_ == fail_write_of || output_.size() + bytes.size() > fail_write_at)
        return {IoStatus::write_failed, {IoFile::output, IoReason::disk_full, 28}};
    output_ += bytes;
    bytes_written += bytes.size();
    return IoStatus::ok;
}

IoStatus RecordingPlatform::open_output_reads() {
    const std::lock_guard lock(output_mutex_);
    if (!output_open_ || output_reads_fail) return {IoStatus::read_failed, {IoFile::output, IoReason::other, 9}};
    ++output_reads_opened;
    output_reads_open_ = true;
    return IoStatus::ok;
}

// Each read names its own offset and moves no shared position, so reads may come in any order. An
// offset equal to the size succeeds with got at 0; one beyond it fails.
IoStatus RecordingPlatform::read_output(int, std::uint64_t offset, char* buffer, std::size_t capacity,
                                        std::size_t& got) {
    const std::lock_guard lock(output_mutex_);
    got = 0;
    if (!output_reads_open_ || offset > output_.size())
        return {IoStatus::read_failed, {IoFile::output, IoReason::other, 5}};
    got = std::min({capacity, read_block, output_.size() - static_cast<std::size_t>(offset)});
    // Judged by where the read ends, unlike fail_read_at: with a limit of 10, 4 bytes from offset
    // 8 fail.
    if (offset + got > fail_output_read_at) return {IoStatus::read_failed, {IoFile::output, IoReason::other, 5}};
    std::copy_n(output_.data() + offset, got, buffer);
    return IoStatus::ok;
}

IoStatus RecordingPlatform::commit_output() {
    const std::lock_guard lock(output_mutex_);
    if (!output_open_) return {IoStatus::write_failed, {IoFile::output, IoReason::other, 9}};
    // A path that is another name for a file replaces that file's contents instead of adding a
    // second entry.
    files[same_files.contains(output_path_) ? same_files.at(output_path_) : output_path_] = output_;
    output_open_ = false;
    return IoStatus::ok;
}

// Two paths mean the same file when their results are equal. The other name is resolved first, by
// its exact spelling, and only then are ASCII letters raised, so in the Windows style "a.nc" and
// "A.NC" agree.
std::string RecordingPlatform::file_identity(const std::string& path) {
    std::string name = same_files.contains(path) ? same_files.at(path) : path;
    if (style == platform::PathStyle::windows)
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// A file that cannot be opened reads as an empty string; binary mode keeps the line ends as they
// are.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> real_programs(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
    // Directory iteration has no set order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

bool real_programs_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

std::string no_real_programs(const std::filesystem::path& root) {
    std::string note = "no real NC programs at " + root.string();
    if (real_programs_required()) return note + ": with CI=true they must be there";
    return note + ": skipped here, as on any machine without them; with CI=true this fails";
}

// Each line keeps its LF, so joining the lines gives the text back. "a\n\nb" gives "a\n", "\n" and
// "b"; a final LF adds no empty line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

}  // namespace kestrune::testing

namespace kestrune::testing {

// Pairs what feeding line i wrote, and the state after it, with line i - 3. Five lines therefore
// give two steps, for the first and second; the last three lines get none. Clearing out before
// each feed also drops what convert_begin wrote.
std::vector<PassStep> trace_pass(const std::vector<std::string>& lines) {
    std::vector<PassStep> steps;
    convert::ConvertStream stream;
    std::string out;
    convert::convert_begin(stream, out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.clear();
        convert::convert_feed(stream, lines[i], out);
        if (i >= 3) steps.push_back({lines[i - 3], out, stream.state});
    }
    return steps;
}

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string pockets(int features) {
    std::string in = "%\nO0001\n";
    unsigned n = 0;
    for (int f = 0; f < features; ++f) {
        // Block numbers start over at every seventh feature, so they repeat within one program:
        // features 0 to 5 run from N10 to N790, and feature 6 begins at N10 again.
        if (f % 7 == 6) n = 0;
        const std::string x = std::to_string(10 + f % 9) + ".5";
        // Every fifth feature is a pair of holes under a G81 cycle, cancelled by G80; the others
        // are cut in three passes, at Z-1, Z-2 and Z-3.
        if (f % 5 == 4) {
            in += "N" + std::to_string(n += 10) + "G00X" + x + "Y3.\n";
            in += "N" + std::to_string(n += 10) + "G81Z-4.R1.F60\n";
            in += "N" + std::to_string(n += 10) + "X" + x + "Y6.\n";
            in += "N" + std::to_string(n += 10) + "G80\n";
            continue;
        }
        for (int pass = 1; pass <= 3; ++pass) {
            in += "N" + std::to_string(n += 10) + "G00X" + x + "Y2.\n";
            in += "N" + std::to_string(n += 10) + "G00Z" + (pass == 1 ? "5." : "1.") + "\n";
            in += "N" + std::to_string(n += 10) + "G01Z-" + std::to_string(pass) + ".F100\n";
            in += "N" + std::to_string(n += 10) + "G01X" + std::to_string(20 + f % 9) + ".Y4.\n";
            in += "N" + std::to_string(n += 10) + "G00Z5.\n";
        }
    }
    return in + "M30\n%\n";
}

}  // namespace kestrune::testing
