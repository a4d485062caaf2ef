#!/usr/bin/env bash
# The packages a user installs: made by the package preset, their contents checked, the .deb
# installed with dpkg and its kestrune run on the example. The Windows ZIP is made and checked
# where the project has a mingw preset.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(Kestrune VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt"; exit 1; }
mark=$(printf '\xe6\xb8\x88')  # put before ".ncd" in the output's name
work=$(mktemp -d)
cleanup() {
    # Wine's server outlives the program; it must let go of the prefix before it is removed.
    if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# expect_entries LISTING ENTRY...: each entry is a line of the listing.
expect_entries() {
    local listing=$1 entry
    shift
    for entry in "$@"; do
        grep -Fxq -- "$entry" "$listing" || fail "$(basename "$listing") lacks $entry"
    done
}

# converts_example COMMAND...: the command converts a copy of the example, with the version in
# the banner and in the header line.
converts_example() {
    rm -rf "$work/run" && mkdir "$work/run" && cp examples/pocket.nc "$work/run/"
    (cd "$work/run" && "$@" -c pocket.nc </dev/null >"$work/console") || fail "$* -c pocket.nc failed"
    local output=$work/run/pocket$mark.ncd
    [ -f "$output" ] || fail "$* left no pocket$mark.ncd"
    [ "$(head -n1 "$output" | tr -d '\r')" = "(Kestrune Ver $version)" ] || fail "$*: the header line is not version $version"
    tr -d '\r' <"$work/console" | head -n1 | LC_ALL=C grep -q "Ver $version\$" || fail "$*: the banner is not version $version"
}

echo "== Linux packages"
cmake --workflow --preset package
deb=build/packages/kestrune_${version}_amd64.deb
tgz=build/packages/kestrune-${version}-Linux.tar.gz
[ -f "$deb" ] && [ -f "$tgz" ] || fail "the package preset did not make $deb and $tgz"

dpkg-deb -c "$deb" | awk '{ print $NF }' >"$work/deb.list"
expect_entries "$work/deb.list" ./usr/bin/kestrune ./usr/share/man/man1/kestrune.1.gz \
    ./usr/share/doc/kestrune/README.md ./usr/share/doc/kestrune/README.ja.md
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "$deb declares no dependency on libc6"

tar tzf "$tgz" >"$work/tgz.list"
top=kestrune-${version}-Linux
expect_entries "$work/tgz.list" "$top/bin/kestrune" "$top/share/man/man1/kestrune.1.gz" \
    "$top/share/doc/kestrune/README.md" "$top/share/doc/kestrune/README.ja.md"
tar xzf "$tgz" -C "$work"
converts_example "$work/$top/bin/kestrune"

echo "== the .deb installed"
dpkg -i "$deb"
[ "$(command -v kestrune)" = /usr/bin/kestrune ] || fail "kestrune is not /usr/bin/kestrune after dpkg -i"
converts_example kestrune
bash tests/console_quiet_test.sh /usr/bin/kestrune .
bash tests/manual_page_test.sh /usr/share/man/man1/kestrune.1.gz
dpkg -r kestrune >/dev/null
[ ! -e /usr/bin/kestrune ] || fail "dpkg -r left /usr/bin/kestrune"

echo "== Windows ZIP"
if ! cmake --list-presets=configure 2>/dev/null | grep -q '"mingw"'; then
    echo "There is no mingw preset: the Windows ZIP is not made and not checked."
    exit 0
fi
[ -f build/mingw/CMakeCache.txt ] || cmake --preset mingw
cmake --build build/mingw -j4
(cd build/mingw && cpack -G ZIP -B "$PWD/../packages")
zip=build/packages/Kestrune-${version}-win64.zip
[ -f "$zip" ] || fail "cpack made no $zip"
zip_path=$PWD/$zip
mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$zip_path")
(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort) >"$work/zip.list"
printf '%s\n' Kestrune.exe README.ja.md README.md >"$work/zip.expected"
diff "$work/zip.expected" "$work/zip.list" || fail "$zip must hold Kestrune.exe and both READMEs at its top, and nothing else"
wine=$(command -v wine || command -v wine64 || true)
if [ -z "$wine" ]; then
    [ "${CI:-}" != true ] || fail "wine is not installed: the ZIP's Kestrune.exe cannot be run"
    echo "Wine is not installed: the ZIP's contents are checked, Kestrune.exe is not run."
    exit 0
fi
# A prefix of its own, so that nothing of the machine's Wine setup takes part.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
converts_example "$wine" "$work/zip/Kestrune.exe"
echo "packages: all hold"
