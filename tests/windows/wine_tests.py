#!/usr/bin/env python3
"""Kestrune.exe run under Wine as a user's shell would run it, console output redirected.

One Wine prefix in a temporary folder serves every group ("setup" makes it, "cleanup" removes it);
each group is a CTest test of its own. Console texts are checked as the code page 932 bytes with
CR LF line ends that the program writes when its output is a file or a pipe, and every converted
file is checked byte for byte against the POSIX build's output for the same input.
"""
import argparse
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BANNER = "NCコードにG00 Z0.050を埋め込んだりするソフトVer 1.13\n\n"
CLOSE = "option :widow close\n"
OPTION_ERROR = "option :指定エラー\n"
SAFE = "option :safe approach\n"
# After each converted file's name with -s: PROGRAM gets one approach move, at the surface height.
SAFE_REPORT = "  接近移動 1 件、うち Z0.250000 に上げたもの 0 件\n"
SAFE_REPORT_NONE = "  接近移動 0 件、うち Z0.250000 に上げたもの 0 件\n"
MOTION = "option :motion approach\n"
# After each converted file's name with -m: SPACED gets one approach, over its first pass's floor,
# which saves 5.95 of feed at F100 (3.57 s).
MOTION_REPORT = "  接近移動 1 件、早送りにした送り 6.0 (約 0 分 04 秒)\n"
VERSION = "Kestrune 1.13\n"
DONE = "全ての処理が終わりました(っ･ω･)っ\n"
USAGE = ("KestruneはGUIに対応していません(^･ω･^)\n"
         "Kestrune.exeに直接変換元ファイルをドラッグしてください(^･ω･^)\n"
         "Send Toにショートカットを登録しておくと何かと楽ですお(^･ω･^)\n")
OPEN_FAILED = "ファイルのオープンに失敗しました。\n"
READ_FAILED = "ファイルの読み込みに失敗しました。\n"
WRITE_FAILED = "ファイルの書き込みに失敗しました。\n"


def because(name, reason):
    """The line after a failure's message: the file as the user named it, and why it failed."""
    return f"  {name}: {reason}\n"


SAME_OUTPUT = "この実行で先に書いた出力と同じ名前です"

PROGRAM = b"N10G00X1Y1\nN20G01Z-1F100\nN30G01X2\nN40M30\n"
CONVERTED = (b"(Kestrune Ver 1.13)\r\nN10G00X1Y1\r\nG00 Z0.250000\r\nN20G01Z-1F100\r\n"
             b"N30G01X2\r\nN40M30\r\n")

# A pocket in two passes in modal, spaced words, and its conversion with -m.
SPACED = b"G0 X10. Y10.\nG1 Z-1. F100\nX30.\nX10.\nG0 Z5.\nG0 X10. Y10.\nG1 Z-2. F100\nX30.\nG0 Z5.\nM30\n"
SPACED_MOTION = (b"(Kestrune Ver 1.13)\r\nG0 X10. Y10.\r\nG1 Z-1. F100\r\nX30.\r\nX10.\r\nG0 Z5.\r\n"
                 b"G0 X10. Y10.\r\nG00 Z-0.950000\r\nG1 Z-2. F100\r\nX30.\r\nG0 Z5.\r\nM30\r\n")

# Marks the final "pause" in an expected console: the interpreter's own prompt goes there.
PAUSE = object()


def cp932(text):
    """The bytes the program writes for a console text when its output is redirected."""
    return text.replace("\n", "\r\n").encode("cp932", errors="replace")


def utf16_hex(text):
    """A command line for the probe's spawn mode: UTF-16 code units as hex, surrogates kept."""
    units = text.encode("utf-16-le", errors="surrogatepass")
    return "".join(f"{units[i + 1]:02X}{units[i]:02X}" for i in range(0, len(units), 2))


def windows_path(path):
    """A Unix path as Wine's Z: drive shows it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Wine:
    def __init__(self, opts, state):
        self.opts = opts
        self.state = state
        self.env = wine_environment(opts, state["prefix"])
        self.pause_prompt = bytes.fromhex(state["pause_prompt"])

    def run(self, args, cwd, env=None, program=None, timeout=180):
        command = [self.opts.wine, program or self.opts.exe, *args]
        # Kestrune ends with 0 or 255 and always shows its banner or a text first; status 1 with
        # nothing shown is Wine failing to start it on a loaded machine, so that start is retried.
        for attempt in range(3):
            status, out, err = run_captured(command, cwd=cwd, env={**self.env, **(env or {})}, timeout=timeout)
            if not (status == 1 and out == b""):
                break
            print(f"note: Wine did not start {command[1:]} (attempt {attempt + 1}): {err[-300:]!r}")
        return status, out, err

    def spawn(self, command_line, cwd, hold=None, env=None):
        """Runs the program with a raw Windows command line (after its own quoted path)."""
        exe = windows_path(self.opts.exe)
        args = ["hold", utf16_hex(hold), exe, utf16_hex(command_line)] if hold else \
               ["spawn", exe, utf16_hex(command_line)]
        return self.run(args, cwd, env=env, program=self.state["probe"])

    def run_on_terminal(self, args, cwd, timeout=60):
        """Runs the program with a terminal as its console; returns what the terminal showed,
        without the terminal's control sequences and CRs."""
        master, slave = pty.openpty()
        process = subprocess.Popen([self.opts.wine, self.opts.exe, *args], cwd=cwd, stdin=slave, stdout=slave,
                                   stderr=slave, env=self.env)
        os.close(slave)
        shown = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                data = os.read(master, 65536)
            except OSError:  # the terminal is gone once every process on it has ended
                break
            if not data:
                break
            shown += data
        os.close(master)
        process.wait(timeout=timeout)
        shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", b"", shown)
        return process.returncode, shown.replace(b"\r", b"")

    def console(self, *parts):
        return b"".join(self.pause_prompt if p is PAUSE else cp932(p) for p in parts)


def run_captured(command, stdin=subprocess.DEVNULL, **kwargs):
    """Runs a command with its output in files, not pipes: Wine's own background processes,
    started by whichever run comes first, inherit its output and would hold a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, stdin=stdin, stdout=out, stderr=err, **kwargs)
        out.seek(0)
        err.seek(0)
        return done.returncode, out.read(), err.read()


def wine_environment(opts, prefix):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)  # console programs only: no window may be needed
    env.update({
        "WINEPREFIX": prefix,
        "WINEDEBUG": "-all",
        # Wine names Unix files in the locale's character set: make it UTF-8 whatever CI sets.
        "LC_ALL": "C.UTF-8",
        # No Mono or Gecko installer dialog while the prefix is made.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    return env


class Checks:
    def __init__(self):
        self.failures = 0
        self.count = 0

    def equal(self, what, actual, expected):
        self.count += 1
        if actual == expected:
            return True
        self.failures += 1
        print(f"FAIL {what}\n  actual:   {show(actual)}\n  expected: {show(expected)}")
        return False

    def true(self, what, condition):
        return self.equal(what, bool(condition), True)

    def finish(self, group):
        print(f"{group}: {self.count - self.failures} of {self.count} checks passed")
        return 1 if self.failures else 0


def show(value):
    if isinstance(value, bytes):
        try:
            return repr(value.decode("cp932"))
        except UnicodeDecodeError:
            return repr(value)
    return repr(value)


def write(path, data):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*"))


def posix_outputs(opts, inputs, work):
    """Each input converted by the POSIX build, as {name: output bytes}."""
    work = Path(work)
    work.mkdir()
    for name, data in inputs.items():
        write(work / name, data)
    subprocess.run([opts.posix, *inputs, "-c"], cwd=work, stdin=subprocess.DEVNULL,
                   capture_output=True, check=True, timeout=600)
    return {name: (work / output_name(name)).read_bytes() for name in inputs}


def output_name(name):
    stem, dot, _ = name.rpartition(".")
    return (stem if dot else name) + "済.ncd"


# ---------------------------------------------------------------------------------------------

def group_arguments(wine, checks, root):
    """The argument table with options anywhere, --help and --version alone, and the exact bytes
    of each console text."""
    rows = [
        ([], [BANNER, USAGE, PAUSE], [], 255),
        (["-c"], [BANNER, CLOSE, DONE], [], 0),
        (["a.nc", "-c"], [BANNER, CLOSE, "a\n", DONE], ["a済.ncd"], 0),
        (["-c", "a.nc"], [BANNER, CLOSE, "a\n", DONE], ["a済.ncd"], 0),
        (["-C", "a.nc", "b.nc"], [BANNER, CLOSE, "a\nb\n", DONE], ["a済.ncd", "b済.ncd"], 0),
        (["a.nc", "-x"], [BANNER, OPTION_ERROR, "a\n", DONE, PAUSE], ["a済.ncd"], 0),
        (["a.nc", "-x", "b.nc"], [BANNER, OPTION_ERROR, "a\nb\n", DONE, PAUSE], ["a済.ncd", "b済.ncd"], 0),
        (["a.nc", "-close"], [BANNER, CLOSE, "a\n", DONE], ["a済.ncd"], 0),
        (["-", "-c"], [BANNER, OPTION_ERROR, CLOSE, DONE], [], 0),
        (["-s", "a.nc", "-c", "b.nc"], [BANNER, SAFE, CLOSE, "a\n", SAFE_REPORT, "b\n", SAFE_REPORT_NONE, DONE],
         ["a済.ncd", "b済.ncd"], 0),
        (["--version"], [VERSION], [], 0),
        (["a.nc", "--version", "-x"], [VERSION], [], 0),
        # Nothing expands wildcards: "*.nc" names no file, though a.nc and b.nc match it.
        (["*.nc", "-c"], [BANNER, CLOSE, OPEN_FAILED, because("*.nc", "エラー 123"), PAUSE], [], 255),
    ]
    for args, console, outputs, status in rows:
        folder = Path(tempfile.mkdtemp(dir=root))
        write(folder / "a.nc", PROGRAM)
        write(folder / "b.nc", b"%\n")
        code, out, err = wine.run(args, folder)
        what = f"arguments {args}"
        checks.equal(f"{what}: status", code, status)
        checks.equal(f"{what}: console", out, wine.console(*console))
        checks.equal(f"{what}: nothing on standard error", err, b"")
        checks.equal(f"{what}: files", listing(folder), sorted(["a.nc", "b.nc", *outputs]))
        if "a済.ncd" in outputs:
            checks.equal(f"{what}: a済.ncd", (folder / "a済.ncd").read_bytes(), CONVERTED)

    # -m in any case and spelling, alone or with -s (whose counts it replaces); its lines, every
    # character in code page 932, and the approach it inserts.
    motion_bytes = MOTION_REPORT.replace("\n", "\r\n").encode("cp932")
    for args, options in ((["-m", "p.nc", "-c"], [MOTION, CLOSE]),
                          (["p.nc", "-S", "-Motion", "-c"], [SAFE, MOTION, CLOSE])):
        folder = Path(tempfile.mkdtemp(dir=root))
        write(folder / "p.nc", SPACED)
        code, out, err = wine.run(args, folder)
        what = f"arguments {args}"
        checks.equal(f"{what}: status", code, 0)
        checks.equal(f"{what}: console", out, wine.console(BANNER, *options, "p\n", MOTION_REPORT, DONE))
        checks.true(f"{what}: the -m line whole in code page 932", motion_bytes in out)
        checks.equal(f"{what}: nothing on standard error", err, b"")
        checks.equal(f"{what}: p済.ncd", (folder / "p済.ncd").read_bytes(), SPACED_MOTION)

    # The help text is the POSIX build's, every character of it in code page 932: none may turn
    # into a "?" when the output is redirected. It comes alone, whatever else is given.
    help_text = subprocess.run([wine.opts.posix, "--help"], stdin=subprocess.DEVNULL, capture_output=True,
                               check=True, timeout=60).stdout.decode("utf-8")
    try:
        help_bytes = help_text.replace("\n", "\r\n").encode("cp932")
    except UnicodeEncodeError as e:
        checks.true(f"help: every character has a code page 932 form ({e})", False)
        help_bytes = cp932(help_text)
    for args in (["--help"], ["a.nc", "--help", "-c"], ["--version", "--help"]):
        folder = Path(tempfile.mkdtemp(dir=root))
        write(folder / "a.nc", PROGRAM)
        code, out, err = wine.run(args, folder)
        what = f"arguments {args}"
        checks.equal(f"{what}: status", code, 0)
        checks.equal(f"{what}: console", out, help_bytes)
        checks.equal(f"{what}: nothing on standard error", err, b"")
        checks.equal(f"{what}: files", listing(folder), ["a.nc"])

    # Command lines as the shell writes them, split by the system's rules: quotes around a path
    # with blanks, a backslash kept before anything but a quote, and an argument that UTF-16
    # cannot turn into a character (an unpaired surrogate), which must name no file at all,
    # though a file whose name holds the replacement character is there.
    rows = [
        ('"sub dir\\my part.nc" -c', [BANNER, CLOSE, "my part\n", DONE], ["sub dir/my part済.ncd"], 0),
        ('a.nc "-c"  sub" dir\\my "part.nc', [BANNER, CLOSE, "a\nmy part\n", DONE],
         ["a済.ncd", "sub dir/my part済.ncd"], 0),
        # The name no file can have is still shown, with one "?" for the lone surrogate.
        ('a.nc -c\ud800 a\ud800.nc b.nc', [BANNER, CLOSE, "a\n", OPEN_FAILED, because("a?.nc", "エラー 123"), PAUSE],
         ["a済.ncd"], 255),
    ]
    for line, console, outputs, status in rows:
        folder = Path(tempfile.mkdtemp(dir=root))
        inputs = ["a.nc", "b.nc", "a\ufffd.nc", "sub dir/my part.nc"]
        for name in inputs:
            write(folder / name, PROGRAM)
        code, out, err = wine.spawn(line, folder)
        what = f"command line {line!r}"
        checks.equal(f"{what}: status", code, status)
        checks.equal(f"{what}: console", out, wine.console(*console))
        checks.equal(f"{what}: files", listing(folder), sorted(["sub dir", *inputs, *outputs]))
        for name in outputs:
            checks.equal(f"{what}: {name}", (folder / name).read_bytes(), CONVERTED)


def group_names(wine, checks, root):
    """Output names beside their inputs and the printed names, for paths the ANSI code page
    cannot hold, folders with a ".", and "/" and "\\" separators; an earlier output is replaced."""
    folder = Path(tempfile.mkdtemp(dir=root))
    cases = [  # (argument, input file, output file, printed name)
        ("a.nc", "a.nc", "a済.ncd", "a"),
        ("部品.nc", "部品.nc", "部品済.ncd", "部品"),
        ("деталь/фреза.nc", "деталь/фреза.nc", "деталь/фреза済.ncd", "фреза"),
        ("Ünïcødé🔩/pièce🔩.nc", "Ünïcødé🔩/pièce🔩.nc", "Ünïcødé🔩/pièce🔩済.ncd", "pièce🔩"),
        ("jobs/x.y/part", "jobs/x.y/part", "jobs/x.y/part済.ncd", "part"),
        ("jobs\\rev.2\\cut.nc", "jobs/rev.2/cut.nc", "jobs/rev.2/cut済.ncd", "cut"),
        ("part.rev.nc", "part.rev.nc", "part.rev済.ncd", "part.rev"),
        (windows_path(folder) + "\\abs\\оснастка.tap", "abs/оснастка.tap", "abs/оснастка済.ncd", "оснастка"),
    ]
    programs = {}
    for i, (_, name, _, _) in enumerate(cases):
        programs[name] = PROGRAM.replace(b"X2", b"X2.%d" % i)
        write(folder / name, programs[name])
    write(folder / "a済.ncd", b"an older, longer output that must go entirely\r\n" * 10)
    expected = posix_outputs(wine.opts, {f"f{i}.nc": programs[c[1]] for i, c in enumerate(cases)},
                             tempfile.mkdtemp(dir=root) + "/posix")
    code, out, err = wine.run([c[0] for c in cases] + ["-c"], folder)
    checks.equal("names: status", code, 0)
    # A character code page 932 lacks (accented Latin, an emoji) is shown as one "?" each.
    checks.equal("names: console", out, wine.console(BANNER, CLOSE, *(c[3] + "\n" for c in cases), DONE))
    checks.equal("names: nothing on standard error", err, b"")
    for i, (_, name, output, _) in enumerate(cases):
        path = folder / output
        checks.true(f"names: {output} exists", path.is_file())
        if path.is_file():
            checks.equal(f"names: {output} is the POSIX conversion", path.read_bytes(), expected[f"f{i}.nc"])
    made = {c[1] for c in cases} | {c[2] for c in cases}
    folders = {str(p) for c in cases for p in Path(c[1]).parents if str(p) != "."}
    checks.equal("names: nothing else in the folders (no temporary file, no x済.ncd)",
                 listing(folder), sorted(made | folders))


def group_terminal(wine, checks, root):
    """On a console the texts go through the console's own character interface: every character
    of a name survives, whatever the code page (here Wine's terminal shows them as UTF-8)."""
    folder = Path(tempfile.mkdtemp(dir=root))
    # Characters outside code page 932 and inside UTF-16's first plane: Wine's terminal console
    # shows each half of a surrogate pair (an emoji) as a replacement character of its own.
    names = ["pièce", "деталь-її", "部品"]
    for name in names:
        write(folder / f"{name}.nc", PROGRAM)
    code, shown = wine.run_on_terminal([f"{name}.nc" for name in names] + ["-c"], folder)
    checks.equal("terminal: status", code, 0)
    checks.equal("terminal: console", shown.decode("utf-8", errors="replace"),
                 BANNER + CLOSE + "".join(name + "\n" for name in names) + DONE)
    for name in names:
        checks.equal(f"terminal: {name}済.ncd", (folder / f"{name}済.ncd").read_bytes(), CONVERTED)


def group_final_command(wine, checks, root):
    """"pause" runs the interpreter in the same console after everything is written, reading
    standard input; "exit" starts nothing; COMSPEC is honoured, a planted CMD.EXE is not."""
    folder = Path(tempfile.mkdtemp(dir=root))
    write(folder / "a.nc", PROGRAM)

    # Standard input left open: the interpreter's pause must be waiting for its key.
    started = time.monotonic()
    console = tempfile.TemporaryFile()
    process = subprocess.Popen([wine.opts.wine, wine.opts.exe, "a.nc"], cwd=folder, stdin=subprocess.PIPE,
                               stdout=console, stderr=subprocess.DEVNULL, env=wine.env)
    waited = True
    while time.monotonic() - started < 30 and not (folder / "a済.ncd").exists():
        time.sleep(0.2)
    time.sleep(2)
    waited = process.poll() is None
    process.stdin.write(b"x")
    process.stdin.close()
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
    console.seek(0)
    out = console.read()
    checks.true("pause: waits while no key has been pressed", waited)
    checks.equal("pause: a key ends it, status 0", process.returncode, 0)
    checks.equal("pause: console", out, wine.console(BANNER, "a\n", DONE, PAUSE))

    # The probe records how it was started; as COMSPEC it replaces the interpreter's prompt.
    probe = folder / "tools" / "interp.exe"
    probe.parent.mkdir()
    shutil.copy(wine.state["probe"], probe)
    log = folder / "interp.log"
    env = {"KESTRUNE_PROBE_COMSPEC": windows_path(probe), "KESTRUNE_PROBE_LOG": windows_path(log)}
    pause = f'"{windows_path(probe)}" /c pause'
    for args, console, status, started_with in [
        (["a.nc"], [BANNER, "a\n", DONE], 0, pause),
        ([], [BANNER, USAGE], 255, pause),
        (["a.nc", "-c"], [BANNER, CLOSE, "a\n", DONE], 0, None),
        (["missing.nc", "-c"], [BANNER, CLOSE, OPEN_FAILED, because("missing.nc", "見つかりません")], 255, pause),
    ]:
        log.unlink(missing_ok=True)
        code, out, _ = wine.spawn(" ".join(args), folder, env=env)
        what = f"COMSPEC, arguments {args}"
        checks.equal(f"{what}: status", code, status)
        checks.equal(f"{what}: console", out, wine.console(*console))
        recorded = log.read_bytes().decode("utf-16-le").split("\0")[:-1] if log.exists() else []
        checks.equal(f"{what}: interpreter started", recorded, [started_with] if started_with else [])

    # COMSPEC naming no file: cmd.exe from the system folder, not the CMD.EXE lying in the
    # current folder and on the search path.
    shutil.copy(wine.state["probe"], folder / "CMD.EXE")
    log.unlink(missing_ok=True)
    env = {"KESTRUNE_PROBE_COMSPEC": windows_path(folder / "nowhere" / "cmd.exe"),
           "KESTRUNE_PROBE_LOG": windows_path(log), "WINEPATH": windows_path(folder)}
    code, out, _ = wine.spawn("a.nc", folder, env=env)
    checks.equal("planted CMD.EXE: the system's interpreter pauses", out, wine.console(BANNER, "a\n", DONE, PAUSE))
    checks.true("planted CMD.EXE: not started", not log.exists())
    checks.equal("planted CMD.EXE: status", code, 0)


def group_failures(wine, checks, root):
    """A failed file ends the run after the earlier outputs were written, leaves nothing new under
    its output name and says which file failed and why, in the reasons Windows gives; -1 reaches
    the shell as 255."""
    def read_only(d):
        write(d / "ro.nc", PROGRAM)
        write(d / "ro済.ncd", b"previous output\r\n")
        os.chmod(d / "ro済.ncd", 0o444)  # what Wine shows as the read-only attribute

    rows = [  # (name, bad argument, arrange, message lines)
        ("missing input", "missing.nc", lambda d: None, [OPEN_FAILED, because("missing.nc", "見つかりません")]),
        ("a file inside a file", "a.nc\\b.nc", lambda d: None, [OPEN_FAILED, because("a.nc\\b.nc", "見つかりません")]),
        ("folder as input", "folder.nc", lambda d: (d / "folder.nc").mkdir(),
         [OPEN_FAILED, because("folder.nc", "フォルダです")]),
        ("output name taken by a folder", "taken.nc",
         lambda d: (write(d / "taken.nc", PROGRAM), (d / "taken済.ncd").mkdir()),
         [OPEN_FAILED, because("taken済.ncd", "フォルダです")]),
        ("read-only old output", "ro.nc", read_only, [WRITE_FAILED, because("ro済.ncd", "読み取り専用です")]),
        ("content after a Ctrl-Z", "z.nc", lambda d: write(d / "z.nc", b"%\r\nG00X1Y1\x1a\r\nM30\r\n%\r\n"),
         [READ_FAILED, because("z.nc", "2 行目の Ctrl-Z の後にも内容があります")]),
        # The output of a.nc again, by another extension, in another case, by another path.
        ("another extension", "a.tap", lambda d: write(d / "a.tap", PROGRAM),
         [OPEN_FAILED, because("a済.ncd", SAME_OUTPUT)]),
        ("another case", "A.TAP", lambda d: write(d / "A.TAP", PROGRAM), [OPEN_FAILED, because("A済.ncd", SAME_OUTPUT)]),
        ("another path", "sub\\..\\a.nc", lambda d: (d / "sub").mkdir(),
         [OPEN_FAILED, because("sub\\..\\a済.ncd", SAME_OUTPUT)]),
    ]
    for name, bad, arrange, message in rows:
        folder = Path(tempfile.mkdtemp(dir=root))
        write(folder / "a.nc", PROGRAM)
        write(folder / "c.nc", PROGRAM)
        arrange(folder)
        before = {p: p.read_bytes() for p in folder.rglob("*") if p.is_file()}
        code, out, err = wine.run(["a.nc", bad, "c.nc", "-c"], folder)
        checks.equal(f"{name}: status", code, 255)
        checks.equal(f"{name}: console", out, wine.console(BANNER, CLOSE, "a\n", *message, PAUSE))
        checks.equal(f"{name}: nothing on standard error", err, b"")
        checks.equal(f"{name}: only a済.ncd is new", listing(folder),
                     sorted([str(p.relative_to(folder)) for p in before] + ["a済.ncd"] +
                            [str(p.relative_to(folder)) for p in folder.iterdir() if p.is_dir()]))
        checks.equal(f"{name}: a済.ncd", (folder / "a済.ncd").read_bytes(), CONVERTED)
        checks.true(f"{name}: the other files as they were", all(p.read_bytes() == b for p, b in before.items()))

    # A file held open without sharing (an editor, a machine link): an input cannot be read, an
    # earlier output cannot be replaced; the new output must not survive under any name, and the
    # held file stays intact.
    for name, held, message in [
        ("held input", "held.nc", [OPEN_FAILED, because("held.nc", "ほかのプログラムが使っています")]),
        ("held output", "held済.ncd", [WRITE_FAILED, because("held済.ncd", "ほかのプログラムが使っています")]),
    ]:
        folder = Path(tempfile.mkdtemp(dir=root))
        for file in ("a.nc", "held.nc", "c.nc"):
            write(folder / file, PROGRAM)
        write(folder / "held済.ncd", b"previous output\r\n")
        before = listing(folder)
        code, out, err = wine.spawn("a.nc held.nc c.nc -c", folder, hold=windows_path(folder / held))
        checks.equal(f"{name}: status", code, 255)
        checks.equal(f"{name}: console", out, wine.console(BANNER, CLOSE, "a\n", *message, PAUSE))
        checks.equal(f"{name}: only a済.ncd is new", listing(folder), sorted(before + ["a済.ncd"]))
        checks.equal(f"{name}: earlier output intact", (folder / "held済.ncd").read_bytes(), b"previous output\r\n")


def fixture_inputs():
    """Inputs at the edges of the byte rules and of the read and write blocks."""
    long_line = b"(" + b"x" * 200_000 + b")\n"
    block = b"N10G00X1.000Y2.000\nN20G01Z-0.500F100\nN30G01X5.000\n"
    big = block * ((3 << 20) // len(block) + 1)
    return {
        "empty.nc": b"",
        "one.nc": b"G00X1Y1",
        "two.nc": b"%\nG00X1Y1\n",
        "three.nc": b"%\r\nO1000\r\nM30\r\n",
        "four.nc": PROGRAM,
        "lone-cr.nc": b"N10G00X1Y1\rN20G01Z-1F100\r\nN30G01X2\nN40M30\r",
        "ctrl-z.nc": PROGRAM + b"\x1a\r\n\x1a \t",  # padded after the Ctrl-Z, as old editors pad
        "nul.nc": b"N10G00X1Y1\nN20G01Z\x00-1F100\nN30G01X2\nN40M30\n\x00\n",
        "long-lines.nc": long_line + PROGRAM + long_line + long_line,
        "no-final-end.nc": PROGRAM.rstrip(b"\n"),
        "restart.nc": b"N0G00X1Y1\nN10G01Z-1F100\nN0G01X2\nN10G00X3Y3\nN20G01Z-2F100\nN30M30\n",
        "blocks.nc": big,
        "shift-jis.nc": "(部品 加工)\nN10G00X1Y1\nN20G01Z-1F100\n".encode("cp932") + b"N30M30\n",
        # Plunges just at the reach of a circle cut before them, and arcs drawn a pixel either side:
        # the proof and the drawing read the same angles and lengths on both builds.
        "arc-reach-13.nc": arc_reach_program(b"12.998999999", b"X5Y12", b"X6Y12"),
        "arc-reach-27.nc": arc_reach_program(b"27.498999999", b"X7.7Y26.4", b"X8.7Y26.4"),
        "arc-pixel.nc": b"N106G03X24Y3I1.J0\r\nN109G03X32.062Y94I1.J0",
    }


def arc_reach_program(radius, plunge_at, feed_to):
    """A full circle cut at Z-1 of the radius given, then a plunge to Z-1.5 at a point about
    0.001 from it, where the proof's reach ends, and a feed on from there."""
    return b"\n".join([
        b"%", b"O1", b"G90G54G17", b"G00Z5.", b"G00X" + radius + b"Y0.", b"G01Z-1.F100",
        b"G03X-" + radius + b"Y0.I-" + radius + b"J0.", b"G03X" + radius + b"Y0.I" + radius + b"J0.",
        b"G00Z5.", b"G00" + plunge_at, b"G01Z-1.5F100", b"G01" + feed_to + b"F300", b"G00Z5.", b"M30", b"%", b""])


def large_program(size):
    """A program of at least size bytes, CR LF lines, whose numbering restarts at N0 half way."""
    lines = [b"%", b"O0001", b"G90G54"]
    total, n = 0, 10
    while total < size:
        if n == 200000:
            n = 0
        block = b"N%dG00X%d.Y1.\r\nG00Z5.\r\nG01Z-1.F100\r\nG01X2.Y%d." % (n, n % 97, n % 89)
        lines.append(block)
        total += len(block) + 2
        n += 10
    lines += [b"M30", b"%"]
    return b"\r\n".join(lines) + b"\r\n"


def group_identity(wine, checks, root):
    """Every conversion byte for byte the POSIX build's: the examples, the fixtures and the real
    programs of the corpus."""
    inputs = {}
    for path in sorted(Path(wine.opts.examples).glob("*.nc")):
        inputs[f"example-{path.name}"] = path.read_bytes()
    for name, data in fixture_inputs().items():
        inputs[f"fixture-{name}"] = data
    corpus = sorted(p for p in Path(wine.opts.corpus).rglob("*") if p.is_file() and p.suffix != ".md")
    if not corpus:
        print(f"identity: no real NC programs at {wine.opts.corpus}; examples and fixtures only")
    for i, path in enumerate(corpus):
        inputs[f"real-{i:02d}-{path.name}"] = path.read_bytes()
    # More than a block of 1 MiB: the rest is read ahead and written behind on threads of their own.
    inputs["large.nc"] = large_program(3 << 20)
    expected = posix_outputs(wine.opts, inputs, tempfile.mkdtemp(dir=root) + "/posix")
    folder = Path(tempfile.mkdtemp(dir=root))
    for name, data in inputs.items():
        write(folder / name, data)
    code, out, _ = wine.run([*inputs, "-c"], folder, timeout=900)
    checks.equal("identity: status", code, 0)
    printed = [name.rpartition(".")[0] for name in inputs]
    checks.equal("identity: console", out, wine.console(BANNER, CLOSE, *(n + "\n" for n in printed), DONE))
    matched = 0
    for name in inputs:
        path = folder / output_name(name)
        if checks.equal(f"identity: {name}", path.read_bytes() if path.exists() else None, expected[name]):
            matched += 1
    print(f"identity: {matched} of {len(inputs)} outputs identical to the POSIX build's "
          f"({len(corpus)} real programs, {sum(map(len, inputs.values()))} input bytes)")


def group_report(wine, checks, root):
    """With -r the report is byte for byte the POSIX build's, in every mode, beside an output that
    is too; the examples and the fixtures, each mode a run of its own."""
    inputs = {f"example-{p.name}": p.read_bytes() for p in sorted(Path(wine.opts.examples).glob("*.nc"))}
    features = Path(wine.opts.examples).parent / "tests" / "readme" / "three_features.nc"
    inputs["three_features.nc"] = features.read_bytes()
    for name, data in fixture_inputs().items():
        inputs[f"fixture-{name}"] = data
    for mode in ([], ["-s"], ["-m"], ["-m", "-z"]):
        label = " ".join(["-r", *mode])
        posix = Path(tempfile.mkdtemp(dir=root))
        folder = Path(tempfile.mkdtemp(dir=root))
        for name, data in inputs.items():
            write(posix / name, data)
            write(folder / name, data)
        subprocess.run([wine.opts.posix, *inputs, *mode, "-r", "-c"], cwd=posix, stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=600)
        code, _, _ = wine.run([*inputs, *mode, "-r", "-c"], folder, timeout=900)
        checks.equal(f"report {label}: status", code, 0)
        matched = 0
        for name in inputs:
            for made in (output_name(name), output_name(name)[: -len(".ncd")] + ".html"):
                path = folder / made
                if checks.equal(f"report {label}: {made}", path.read_bytes() if path.exists() else None,
                                (posix / made).read_bytes()):
                    matched += 1
        print(f"report {label}: {matched} of {2 * len(inputs)} files identical to the POSIX build's")


GROUPS = {
    "arguments": group_arguments,
    "names": group_names,
    "terminal": group_terminal,
    "final_command": group_final_command,
    "failures": group_failures,
    "identity": group_identity,
    "report": group_report,
}

# ---------------------------------------------------------------------------------------------


def setup(opts):
    cleanup(opts)
    root = tempfile.mkdtemp(prefix="kestrune-wine-")
    prefix = os.path.join(root, "prefix")
    env = wine_environment(opts, prefix)
    code, _, err = run_captured([opts.wine, "wineboot", "--init"], env=env, timeout=600)
    if code != 0:
        print(f"wineboot --init failed ({code}): {err.decode(errors='replace')}")
        return 1
    subprocess.run([opts.wineserver, "-w"], env=env, timeout=600)
    # One server, and one set of Wine's background processes, for all the groups' runs.
    subprocess.Popen([opts.wineserver, "-f", "-p120"], env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    probe = os.path.join(root, "probe.exe")
    subprocess.run([opts.cc, "-static", "-O1", "-o", probe, opts.probe_source], check=True, timeout=300)
    # The interpreter's own prompt, as it appears after the program's texts.
    _, prompt, _ = run_captured([opts.wine, "cmd", "/c", "pause"], env=env, timeout=300)
    if not prompt:
        print("cmd /c pause printed nothing under this Wine")
        return 1
    Path(opts.state).write_text(json.dumps({"root": root, "prefix": prefix, "probe": probe,
                                            "pause_prompt": prompt.hex()}))
    print(f"Wine prefix made in {prefix}; the interpreter's pause prompt is {prompt!r}")
    return 0


def cleanup(opts):
    state_file = Path(opts.state)
    if not state_file.exists():
        return 0
    state = json.loads(state_file.read_text())
    subprocess.run([opts.wineserver, "-k"], env=wine_environment(opts, state["prefix"]),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    shutil.rmtree(state["root"], ignore_errors=True)
    state_file.unlink()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("command", choices=["setup", "cleanup", *GROUPS])
    for name in ("exe", "posix", "wine", "wineserver", "cc", "probe-source", "state", "examples", "corpus"):
        parser.add_argument(f"--{name}", required=True)
    opts = parser.parse_args()
    if opts.command == "setup":
        return setup(opts)
    if opts.command == "cleanup":
        return cleanup(opts)
    wine = Wine(opts, json.loads(Path(opts.state).read_text()))
    checks = Checks()
    root = tempfile.mkdtemp(prefix=f"{opts.command}-", dir=wine.state["root"])
    try:
        GROUPS[opts.command](wine, checks, root)
    finally:
        if not checks.failures:
            shutil.rmtree(root, ignore_errors=True)
    return checks.finish(opts.command)


if __name__ == "__main__":
    sys.exit(main())
