/* A stand-in Windows program for the Wine tests, built beside them with the cross compiler.
 *
 * probe spawn EXE HEX  runs EXE with the command line "EXE" followed by a blank and the UTF-16
 *                      code units given as hex (four digits each), so that a test can hand the
 *                      program arguments no Unix argv can carry (an unpaired surrogate); it
 *                      exits with the program's exit status. COMSPEC is set for the program
 *                      from KESTRUNE_PROBE_COMSPEC, since Wine gives its own COMSPEC precedence
 *                      over the Unix environment.
 * probe hold PATH EXE HEX   the same, while PATH (UTF-16 in hex as well) is open in this
 *                      process with no sharing, as an editor or a machine link may hold a file.
 * probe ...            anything else: appends its own command line (UTF-16LE and a NUL unit)
 *                      to the file named by KESTRUNE_PROBE_LOG and exits 0; as COMSPEC or as a
 *                      planted CMD.EXE it shows whether, and how, the program started it. */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Appends the UTF-16 code units written as hex to text, which holds n units; returns the new n. */
static size_t append_hex(wchar_t *text, size_t n, size_t capacity, const char *hex) {
    for (; hex[0] && hex[1] && hex[2] && hex[3] && n + 1 < capacity; hex += 4) {
        unsigned unit = 0;
        sscanf(hex, "%4x", &unit);
        text[n++] = (wchar_t)unit;
    }
    text[n] = 0;
    return n;
}

static int spawn(const char *exe, const char *hex) {
    wchar_t line[4096];
    size_t n = (size_t)swprintf(line, 4096, L"\"%hs\" ", exe);
    append_hex(line, n, 4096, hex);
    wchar_t comspec[MAX_PATH];
    if (GetEnvironmentVariableW(L"KESTRUNE_PROBE_COMSPEC", comspec, MAX_PATH) > 0)
        SetEnvironmentVariableW(L"COMSPEC", comspec);
    wchar_t app[MAX_PATH];
    MultiByteToWideChar(CP_UTF8, 0, exe, -1, app, MAX_PATH);
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(app, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 125;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    return (int)status;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "spawn") == 0) return spawn(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "hold") == 0) {
        wchar_t name[MAX_PATH];
        append_hex(name, 0, MAX_PATH, argv[2]);
        HANDLE f = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (f == INVALID_HANDLE_VALUE) return 124;
        int status = spawn(argv[3], argv[4]);
        CloseHandle(f);
        return status;
    }
    wchar_t log[MAX_PATH];
    if (GetEnvironmentVariableW(L"KESTRUNE_PROBE_LOG", log, MAX_PATH) == 0) return 0;
    HANDLE f = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
    const wchar_t *line = GetCommandLineW();
    DWORD written;
    WriteFile(f, line, (DWORD)((wcslen(line) + 1) * sizeof(wchar_t)), &written, NULL);
    CloseHandle(f);
    return 0;
}
