#!/usr/bin/env bash
# The program prints nothing it does not document: no debug lines, no locale warnings, nothing on
# standard error, in normal runs and in failing ones alike. Every line it prints must be a text
# that both READMEs show (a converted file's name included), and its status must be 0 or 255. A
# line with counts or line numbers in it may differ from the READMEs' example of it in those
# numbers alone.
#
#   console_quiet_test.sh KESTRUNE SOURCE_DIR
set -euo pipefail

tool=$1
[[ $tool != */* ]] || tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/examples/pocket.nc" "$work/"
mkdir "$work/folder.nc"
failures=0

# Every number, and every list of numbers joined by ", ", written as one "#".
numbers_as_marks() { sed -E 's/[0-9]+(, [0-9]+)*/#/g'; }
for readme in README.md README.ja.md; do
    numbers_as_marks <"$src/$readme" >"$work/$readme.marked"
done

documented() {
    local readme marked
    marked=$(printf '%s\n' "$1" | numbers_as_marks)
    for readme in README.md README.ja.md; do
        grep -Fq -- "$1" "$src/$readme" || grep -Fq -- "$marked" "$work/$readme.marked" || return 1
    done
}

# run EXPECTED_STATUS ARGS...: in the work folder, with no input, under the environment given.
run() {
    local expected=$1 status=0 line
    shift
    (cd "$work" && "$@" </dev/null >stdout 2>stderr) || status=$?
    local label="${*/#$tool/kestrune}"
    [ "$status" -eq "$expected" ] || { echo "FAIL: $label: status $status, expected $expected"; failures=$((failures + 1)); }
    if [ -s "$work/stderr" ]; then
        echo "FAIL: $label: wrote to standard error:"
        cat "$work/stderr"
        failures=$((failures + 1))
    fi
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        if ! documented "$line"; then
            echo "FAIL: $label: prints a line that the READMEs do not show: $line"
            failures=$((failures + 1))
        fi
    done <"$work/stdout"
}

# A locale that does not exist on the machine must not draw a warning either.
for locale in C C.UTF-8 xx_XX.UTF-8; do
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" -c pocket.nc
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" pocket.nc
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" pocket.nc -x
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" -s pocket.nc -c
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" -m pocket.nc -c
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" -s -m pocket.nc -c
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" -m -z pocket.nc -c
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" -z pocket.nc -c
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" pocket.nc --help
    run 0 env LC_ALL="$locale" LANG="$locale" "$tool" --version
    run 255 env LC_ALL="$locale" LANG="$locale" "$tool"
    run 255 env LC_ALL="$locale" LANG="$locale" "$tool" -c pocket.nc missing.nc
    run 255 env LC_ALL="$locale" LANG="$locale" "$tool" -c folder.nc
done

[ "$failures" -eq 0 ] || { echo "$failures problem(s)"; exit 1; }
echo "console: nothing unexpected"
