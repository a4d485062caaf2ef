// The Windows side of the platform layer, and the only file that includes <windows.h>: arguments
// from the wide command line, files through the wide API, the output written to a temporary file
// beside its final name and renamed over it when complete, the console in UTF-16 or code page 932,
// and "pause" carried out by the system's command interpreter.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <malloc.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <limits>
#include <optional>

#include "platform.hpp"

namespace kestrune::platform {

namespace {

// Texts shown on a redirected console are in the code page of Japanese Windows, so that logs and
// pipes carry the same bytes as the console of the machines the program was written for.
constexpr UINT console_code_page = 932;

// The largest piece handed to one ReadFile, WriteFile or WriteConsoleW call.
constexpr std::size_t max_io_piece = 1u << 30;
constexpr std::size_t max_console_piece = 8192;

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c) {
    auto byte = [&out](char32_t b) { out += static_cast<char>(b); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

// UTF-16 as the system hands it over, to UTF-8. An unpaired surrogate names no character, and
// guessing one could open some other file: it is kept as its three-byte form, which is not UTF-8,
// so that to_wide refuses the path and opening it fails. An option stays an option all the same.
std::string to_utf8(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        const wchar_t c = *p;
        if (is_high_surrogate(c) && is_low_surrogate(p[1])) {
            const char32_t high = static_cast<char32_t>(c - 0xD800);
            const char32_t low = static_cast<char32_t>(p[1] - 0xDC00);
            append_utf8(out, 0x10000 + (high << 10) + low);
            ++p;
        } else {
            append_utf8(out, static_cast<char32_t>(c));
        }
    }
    return out;
}

// A surrogate written as three bytes begins 0xED 0xA0..0xBF; in UTF-8 proper 0xED is only ever
// followed by 0x80..0x9F. Checked here as well, so that no system's tolerance lets one through.
bool holds_encoded_surrogate(const std::string& text) {
    for (std::size_t i = text.find('\xED'); i != std::string::npos; i = text.find('\xED', i + 1)) {
        if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
    }
    return false;
}

// Strict UTF-8 to UTF-16; nothing for text that is not UTF-8.
std::optional<std::wstring> to_wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    if (holds_encoded_surrogate(text) || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
    return wide;
}

// For the console: as to_wide, but a surrogate that an argument held alone, kept in its three-byte
// form, stays that one code unit, which the console shows as one unknown character, so that a
// name that no file can have is still shown in a failure's line.
std::optional<std::wstring> to_console_wide(const std::string& text) {
    std::wstring wide;
    std::size_t done = 0;
    for (std::size_t i = text.find('\xED'); i != std::string::npos; i = text.find('\xED', i + 1)) {
        if (i + 2 >= text.size() || static_cast<unsigned char>(text[i + 1]) < 0xA0) continue;
        const std::optional<std::wstring> before = to_wide(text.substr(done, i - done));
        if (!before) return std::nullopt;
        wide += *before;
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        wide += static_cast<wchar_t>(0xD000u | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu));
        done = i + 3;
        i += 2;
    }
    const std::optional<std::wstring> rest = to_wide(text.substr(done));
    if (!rest) return std::nullopt;
    return wide + *rest;
}

// A NUL inside a path would cut the name the system sees: such a path names no file.
std::optional<std::wstring> to_path(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    return to_wide(path);
}

// One character at a time, so that a character the code page lacks (a surrogate pair among them)
// becomes exactly one "?", and no look-alike is put in its place.
std::string to_console_bytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const int units = is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1]) ? 2 : 1;
        if (text[i] == L'\n') {
            out += "\r\n";
        } else {
            char bytes[8];
            BOOL used_default = FALSE;
            const int n = WideCharToMultiByte(console_code_page, WC_NO_BEST_FIT_CHARS, &text[i], units, bytes,
                                              sizeof bytes, "?", &used_default);
            if (n <= 0 || used_default)
                out += '?';
            else
                out.append(bytes, static_cast<std::size_t>(n));
        }
        i += static_cast<std::size_t>(units);
    }
    return out;
}

IoReason reason_of(DWORD error, IoFile file) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return IoReason::not_found;
        case ERROR_ACCESS_DENIED: return file == IoFile::input ? IoReason::read_denied : IoReason::write_denied;
        case ERROR_WRITE_PROTECT: return IoReason::read_only;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return IoReason::in_use;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return IoReason::disk_full;
        default: return IoReason::other;
    }
}

// The failure of a step on a file, from the error the failing call left.
IoStatus failed(IoResult step, IoFile file, DWORD error) { return {step, {file, reason_of(error, file), error}}; }

// A name that no file can have, as the system would refuse it.
IoStatus failed_name(IoResult step, IoFile file) { return failed(step, file, ERROR_INVALID_NAME); }

DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }
bool has_attribute(DWORD attributes, DWORD attribute) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute) != 0;
}

// Why a file could not be replaced where the system says only that access is denied: a folder or
// a read-only file took its name, or another program holds it open (an editor, a machine link),
// which opening it for deletion shows.
IoReason why_not_replaced(const std::wstring& path) {
    const DWORD attributes = attributes_of(path);
    if (has_attribute(attributes, FILE_ATTRIBUTE_DIRECTORY)) return IoReason::folder;
    if (has_attribute(attributes, FILE_ATTRIBUTE_READONLY)) return IoReason::read_only;
    const HANDLE file = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return IoReason::write_denied;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? IoReason::in_use : IoReason::write_denied;
}

bool write_all(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min(size, max_io_piece));
        DWORD written = 0;
        if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void write_console_wide(HANDLE console, const std::wstring& text) {
    const wchar_t* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min(size, max_console_piece));
        DWORD written = 0;
        if (!WriteConsoleW(console, data, piece, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

bool is_existing_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// COMSPEC when it names a file; otherwise cmd.exe in the system folder. Never a cmd.exe that
// happens to lie in the current folder or along PATH: one planted beside the NC files would run.
std::optional<std::wstring> command_interpreter() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetEnvironmentVariableW(L"COMSPEC", buffer, static_cast<DWORD>(std::size(buffer)));
    if (n > 0 && n < std::size(buffer)) {
        std::wstring comspec(buffer, n);
        if (is_existing_file(comspec)) return comspec;
    }
    const UINT m = GetSystemDirectoryW(buffer, static_cast<UINT>(std::size(buffer)));
    if (m == 0 || m >= std::size(buffer)) return std::nullopt;
    std::wstring cmd(buffer, m);
    if (cmd.back() != L'\\') cmd += L'\\';
    cmd += L"cmd.exe";
    if (!is_existing_file(cmd)) return std::nullopt;
    return cmd;
}

// The interpreter's "pause" in this console. Its standard handles are this program's, passed on
// by the system as for any console program started without handles of its own: a console that a
// drop on the program opened, or the file or pipe a batch job redirected to.
void run_pause() {
    const std::optional<std::wstring> interpreter = command_interpreter();
    if (!interpreter) return;
    std::wstring command_line = L"\"" + *interpreter + L"\" /c pause";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(interpreter->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The folder part of a path, ending in its separator or drive colon; empty for a bare name.
std::wstring folder_prefix(const std::wstring& path) {
    const std::size_t end = path.find_last_of(L"\\/:");
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

// The temporary output in progress, so that Ctrl-C or a closed console can remove it: a
// converted program left half written under any name is a hazard.
const wchar_t* volatile temp_in_progress = nullptr;

BOOL WINAPI remove_temp_on_interrupt(DWORD) {
    // The handle is still open: the file goes when the process ends and closes it.
    if (const wchar_t* path = temp_in_progress) DeleteFileW(path);
    return FALSE;
}

class WindowsPlatform final : public Platform {
public:
    WindowsPlatform() : stdout_(GetStdHandle(STD_OUTPUT_HANDLE)) {
        DWORD mode = 0;
        stdout_is_console_ = stdout_ != nullptr && stdout_ != INVALID_HANDLE_VALUE && GetConsoleMode(stdout_, &mode);
        SetConsoleCtrlHandler(remove_temp_on_interrupt, TRUE);
    }
    ~WindowsPlatform() override {
        close_input();
        close_output_reads();
        discard_output();
    }

    PathStyle path_style() const override { return PathStyle::windows; }

    // Nothing is buffered: every text is handed to the system as it is printed.
    void write_console(std::string_view text) override {
        if (stdout_ == nullptr || stdout_ == INVALID_HANDLE_VALUE || text.empty()) return;
        const std::optional<std::wstring> wide = to_console_wide(std::string(text));
        if (!wide) return;
        if (stdout_is_console_) {
            write_console_wide(stdout_, *wide);
        } else {
            const std::string bytes = to_console_bytes(*wide);
            write_all(stdout_, bytes.data(), bytes.size());  // a console that is gone is not a failure of the conversion
        }
    }

    void run_final_command(FinalCommand command) override {
        if (command == FinalCommand::pause) run_pause();
    }

    IoStatus open_input(const std::string& path) override {
        close_input();
        const std::optional<std::wstring> name = to_path(path);
        if (!name) return failed_name(IoStatus::open_failed, IoFile::input);
        input_ = CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (input_ == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // A folder cannot be opened without backup semantics, and the system says only that
            // access is denied.
            if (has_attribute(attributes_of(*name), FILE_ATTRIBUTE_DIRECTORY))
                return {IoStatus::open_failed, {IoFile::input, IoReason::folder, error}};
            return failed(IoStatus::open_failed, IoFile::input, error);
        }
        return IoStatus::ok;
    }

    IoStatus read_input(char* buffer, std::size_t capacity, std::size_t& got) override {
        if (positional_) return read_at(first_offset_, buffer, capacity, got);
        got = 0;
        DWORD n = 0;
        const DWORD piece = static_cast<DWORD>(std::min(capacity, max_io_piece));
        if (!ReadFile(input_, buffer, piece, &n, nullptr)) {
            // A pipe whose writer has gone has simply ended.
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) return IoStatus::ok;
            return failed(IoStatus::read_failed, IoFile::input, error);
        }
        got = n;
        return IoStatus::ok;
    }

    void close_input() override {
        if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
        input_ = INVALID_HANDLE_VALUE;
        positional_ = false;
        first_offset_ = second_offset_ = 0;
    }

    IoStatus open_second_read() override {
        if (GetFileType(input_) != FILE_TYPE_DISK) {
            if (IoStatus s = spool_input(); s != IoStatus::ok) return s;
        }
        positional_ = true;
        first_offset_ = second_offset_ = 0;
        return IoStatus::ok;
    }

    IoStatus restart_input() override {
        if (!positional_) return failed(IoStatus::read_failed, IoFile::input, ERROR_INVALID_FUNCTION);
        first_offset_ = 0;
        return IoStatus::ok;
    }

    IoStatus read_second(char* buffer, std::size_t capacity, std::size_t& got) override {
        return read_at(second_offset_, buffer, capacity, got);
    }

    IoStatus create_output(const std::string& path) override {
        discard_output();
        const std::optional<std::wstring> name = to_path(path);
        if (!name) return failed_name(IoStatus::open_failed, IoFile::output);
        // Creating the name itself would refuse a folder or a read-only file; the temporary file
        // must not get past those checks either. A read-only file is never replaced: the user
        // made it so, to keep that program as it is.
        const DWORD attributes = attributes_of(*name);
        if (has_attribute(attributes, FILE_ATTRIBUTE_DIRECTORY))
            return {IoStatus::open_failed, {IoFile::output, IoReason::folder, 0}};
        if (has_attribute(attributes, FILE_ATTRIBUTE_READONLY))
            return {IoStatus::write_failed, {IoFile::output, IoReason::read_only, 0}};
        // The output's name is longer than the input's and can pass the 255 characters a name may
        // have where the input's just fits: no file can take it, which creating it would have said
        // before anything is written, while the short temporary name would only fail at the rename.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE)
                return failed(IoStatus::open_failed, IoFile::output, error);
        }
        // Beside the output, so that the final rename stays on one volume.
        const std::wstring folder = folder_prefix(*name);
        const DWORD process_id = GetCurrentProcessId();
        DWORD error = ERROR_FILE_EXISTS;
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            temp_path_ = folder + L".kestrune-" + std::to_wstring(process_id) + L"-" + std::to_wstring(++temp_serial_) +
                         L".tmp";
            // Shared for deletion, so that the interrupt handler can remove it while it is open, and
            // for reading, so that a report can read it as it is written.
            output_ = CreateFileW(temp_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (output_ != INVALID_HANDLE_VALUE) break;
            error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
        if (output_ == INVALID_HANDLE_VALUE) {
            temp_path_.clear();
            return failed(IoStatus::open_failed, IoFile::output, error);
        }
        temp_in_progress = temp_path_.c_str();
        output_path_ = *name;
        return IoStatus::ok;
    }

    IoStatus write_output(std::string_view bytes) override {
        if (!write_all(output_, bytes.data(), bytes.size()))
            return failed(IoStatus::write_failed, IoFile::output, GetLastError());
        return IoStatus::ok;
    }

    // A handle of its own for each read, so that neither moves the other's file pointer nor the
    // writes'; shared for deletion, so that the file can be renamed or removed while it is read.
    IoStatus open_output_reads() override {
        close_output_reads();
        for (HANDLE& read : output_reads_) {
            read = CreateFileW(temp_path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (read == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                close_output_reads();
                return failed(IoStatus::read_failed, IoFile::output, error);
            }
        }
        return IoStatus::ok;
    }

    IoStatus read_output(int which, std::uint64_t offset, char* buffer, std::size_t capacity, std::size_t& got) override {
        return read_handle_at(output_reads_[which == 0 ? 0 : 1], IoFile::output, offset, buffer, capacity, got);
    }

    IoStatus commit_output() override {
        const HANDLE handle = output_;
        output_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle) ||
            !MoveFileExW(temp_path_.c_str(), output_path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            IoStatus status = failed(IoStatus::write_failed, IoFile::output, GetLastError());
            if (status.failure.code == ERROR_ACCESS_DENIED) status.failure.reason = why_not_replaced(output_path_);
            discard_output();
            return status;
        }
        temp_in_progress = nullptr;
        temp_path_.clear();
        return IoStatus::ok;
    }

    void discard_output() override {
        if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
        output_ = INVALID_HANDLE_VALUE;
        if (!temp_path_.empty()) {
            temp_in_progress = nullptr;
            DeleteFileW(temp_path_.c_str());
            temp_path_.clear();
        }
    }

    std::string file_identity(const std::string& path) override {
        const std::optional<std::wstring> name = to_path(path);
        if (!name) return "name " + path;
        // No access asked for, so that a file another program holds without sharing can still be
        // told apart; the name's own file, not a link's target, which a rename would replace.
        const HANDLE file = CreateFileW(name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info;
            const BOOL known = GetFileInformationByHandle(file, &info);
            CloseHandle(file);
            if (known) {
                const std::uint64_t index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
                return "file " + std::to_string(info.dwVolumeSerialNumber) + " " + std::to_string(index);
            }
        }
        // Nothing there: the whole name, in the one case the file system compares names in.
        std::wstring full(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetFullPathNameW(name->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
            if (n == 0) {
                full = *name;
                break;
            }
            const bool fits = n < full.size();
            full.resize(n);
            if (fits) break;
        }
        CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
        return "name " + to_utf8(full.c_str());
    }

    void close_output_reads() override {
        for (HANDLE& read : output_reads_) {
            if (read != INVALID_HANDLE_VALUE) CloseHandle(read);
            read = INVALID_HANDLE_VALUE;
        }
    }

    void return_free_memory() override { _heapmin(); }

    unsigned processor_count() const override {
        DWORD_PTR process = 0, system = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }

private:

    // A read at offset that moves nothing another read of the same file uses.
    static IoStatus read_handle_at(HANDLE handle, IoFile file, std::uint64_t offset, char* buffer, std::size_t capacity,
                                   std::size_t& got) {
        got = 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        const DWORD piece = static_cast<DWORD>(std::min(capacity, max_io_piece));
        if (!ReadFile(handle, buffer, piece, &n, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) return IoStatus::ok;
            return failed(IoStatus::read_failed, file, error);
        }
        got = n;
        return IoStatus::ok;
    }

    IoStatus read_at(std::uint64_t& offset, char* buffer, std::size_t capacity, std::size_t& got) {
        const IoStatus s = read_handle_at(input_, IoFile::input, offset, buffer, capacity, got);
        offset += got;
        return s;
    }

    // Copies an input that cannot be read twice into a file beside the output that the system
    // removes when it is closed, at the latest when the process ends.
    IoStatus spool_input() {
        const std::wstring folder = folder_prefix(output_path_);
        HANDLE spool = INVALID_HANDLE_VALUE;
        DWORD error = ERROR_FILE_EXISTS;
        for (unsigned attempt = 0; attempt < 100 && spool == INVALID_HANDLE_VALUE; ++attempt) {
            const std::wstring name = folder + L".kestrune-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(++temp_serial_) + L".spool";
            spool = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (spool != INVALID_HANDLE_VALUE) break;
            error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
        if (spool == INVALID_HANDLE_VALUE) return failed(IoStatus::write_failed, IoFile::output, error);
        constexpr std::size_t block = 1 << 20;
        std::string buffer(block, '\0');
        AfterCtrlZ after_end;
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(input_, buffer.data(), static_cast<DWORD>(block), &n, nullptr)) {
                error = GetLastError();
                if (error == ERROR_BROKEN_PIPE) break;
                CloseHandle(spool);
                return failed(IoStatus::read_failed, IoFile::input, error);
            }
            if (n == 0) break;
            if (!write_all(spool, buffer.data(), n)) {
                error = GetLastError();
                CloseHandle(spool);
                return failed(IoStatus::write_failed, IoFile::output, error);
            }
            // A device may never end: once the copy holds what shows that the program goes on
            // after its Ctrl-Z, there is nothing more to read.
            if (after_end.finds_content({buffer.data(), n})) break;
        }
        CloseHandle(input_);
        input_ = spool;
        return IoStatus::ok;
    }

    HANDLE stdout_;
    bool stdout_is_console_ = false;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    bool positional_ = false;  // both reads go by their own offsets
    std::uint64_t first_offset_ = 0, second_offset_ = 0;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE output_reads_[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    unsigned temp_serial_ = 0;
    std::wstring temp_path_;
    std::wstring output_path_;
};

}  // namespace

// The narrow arguments of main are in the ANSI code page and lose every character outside it;
// the wide command line, split as the system splits it, keeps them all.
std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

std::unique_ptr<Platform> make_system_platform() { return std::make_unique<WindowsPlatform>(); }

}  // namespace kestrune::platform
