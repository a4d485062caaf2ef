#!/usr/bin/env bash
# Keeps README.md and README.ja.md true to the program. A fenced block that follows a line
#   <!-- check: WHAT -->
# is checked according to WHAT:
#   commands          each line is a shell command run in the source folder; the presets, build
#                     folders, programs and files it names must exist
#   input FILE        lines of FILE (relative to the source folder), in order; "..." skips lines
#   output [OPTION...] FILE
#                     lines of the program's conversion of FILE with those options (and -c), in
#                     the same way
#   console ARGS...   exactly what the program prints when run with ARGS in a copy of the sources
# Both READMEs must carry the same checked blocks in the same order, so that they stay in step.
#
#   readme_check.sh commands SOURCE_DIR CMAKE VERSION
#   readme_check.sh excerpts SOURCE_DIR KESTRUNE VERSION
set -euo pipefail

mode=$1
src=$(cd "$2" && pwd)
tool=$3
[[ $tool != */* ]] || tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
version=$4
readmes=(README.md README.ja.md)
converted_mark=$(printf '\xe6\xb8\x88')  # put before ".ncd" in the output's name

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Writes each checked block of a README to $2/N and its WHAT to $2/N.what.
extract_blocks() {
    mkdir -p "$2"
    awk -v out="$2" '
        match($0, /<!-- check: .* -->/) {
            what = substr($0, RSTART + 12, RLENGTH - 16); pending = 1; next
        }
        pending && /^ *```/ {
            n++; indent = match($0, /[^ ]/) - 1; pending = 0; inside = 1
            print what > (out "/" n ".what"); printf "" > (out "/" n); next
        }
        inside && /^ *```/ { inside = 0; close(out "/" n); next }
        inside { print substr($0, indent + 1) > (out "/" n) }
    ' "$1"
}

for readme in "${readmes[@]}"; do
    extract_blocks "$src/$readme" "$work/$readme"
done

block_count() { find "$work/$1" -name '*.what' | wc -l; }

# The checked blocks are the same in both READMEs.
for readme in "${readmes[@]}"; do
    [ "$(block_count "$readme")" -gt 0 ] || fail "$readme has no checked blocks"
done
if ! diff -r "$work/README.md" "$work/README.ja.md" >"$work/diff"; then
    fail "the checked blocks of README.md and README.ja.md differ:"
    cat "$work/diff"
fi

check_version_mentions() {
    local readme=$1 found
    # Every version the text shows (banner, header line, package names) is the project's.
    while read -r found; do
        [ "$found" = "$version" ] || fail "$readme shows version $found, the project is $version"
    done < <(grep -oE 'Ver [0-9][0-9.]*[0-9]|kestrune_[0-9][0-9.]*[0-9]_|kestrune-[0-9][0-9.]*[0-9]-Linux|Kestrune-[0-9][0-9.]*[0-9]-win' "$src/$readme" |
        grep -oE '[0-9][0-9.]*[0-9]')
}

presets_of_kind() {
    # The names cmake lists under "Available <kind> presets:".
    awk -v kind="$1" '
        /^Available / { on = ($2 == kind); next }
        on && /"/ { split($0, q, "\""); print q[2] }
    ' "$work/presets"
}

has_preset() {
    presets_of_kind "$1" | grep -Fxq -- "$2" || fail "command '$3': no $1 preset '$2'"
}

# A path in a command is either a build folder of a configure preset or a file of the sources.
check_path() {
    local path=${1#./} cmd=$2
    if [[ $path == build/* ]]; then
        local folder=${path#build/}
        folder=${folder%%/*}
        if [ "$folder" = packages ]; then
            grep -Fq '"packageDirectory": "${sourceDir}/build/packages"' "$src/CMakePresets.json" ||
                fail "command '$cmd': no package preset writes to build/packages"
        else
            has_preset configure "$folder" "$cmd"
        fi
        local program=${path#build/"$folder"}
        program=${program#/}
        if [ -n "$program" ] && ! grep -rqE "add_executable\(${program}( |$)" "$src/src"; then
            fail "command '$cmd': nothing builds $program"
        fi
    elif [ ! -e "$src/$path" ]; then
        fail "command '$cmd': $path does not exist"
    fi
}

check_simple_command() {
    local cmd=$1
    local -a w
    read -ra w <<<"$cmd"
    case "${w[0]}" in
    cmake)
        case "${w[1]} ${w[2]:-}" in
        "--workflow --preset") has_preset workflow "${w[3]}" "$cmd" ;;
        "--preset "*) has_preset configure "${w[2]}" "$cmd" ;;
        "--build --preset") has_preset build "${w[3]}" "$cmd" ;;
        "--install "*) check_path "${w[2]}" "$cmd" ;;
        *) fail "command '$cmd': this check does not know it; teach tests/readme_check.sh" ;;
        esac
        ;;
    ctest | cpack)
        [ "${w[1]}" = --preset ] || fail "command '$cmd': expected --preset"
        if [ "${w[0]}" = ctest ]; then has_preset test "${w[2]}" "$cmd"; else has_preset package "${w[2]}" "$cmd"; fi
        ;;
    ./*)
        check_path "${w[0]}" "$cmd"
        local arg
        for arg in "${w[@]:1}"; do
            [[ $arg == -* ]] || check_path "$arg" "$cmd"
        done
        ;;
    *) fail "command '$cmd': this check does not know it; teach tests/readme_check.sh" ;;
    esac
}

check_commands() {
    (cd "$src" && "$tool" --list-presets=all) >"$work/presets" 2>&1 ||
        { fail "cmake cannot read the presets:"; cat "$work/presets"; }
    local readme n line part
    for readme in "${readmes[@]}"; do
        check_version_mentions "$readme"
        for n in $(seq 1 "$(block_count "$readme")"); do
            [ "$(cat "$work/$readme/$n.what")" = commands ] || continue
            while IFS= read -r line; do
                [ -n "$line" ] || continue
                while [ -n "$line" ]; do
                    part=${line%%&&*}
                    [ "$part" = "$line" ] && line= || line=${line#*&&}
                    part=$(echo "$part" | sed -e 's/^ *//' -e 's/ *$//')
                    check_simple_command "$part"
                done
            done <"$work/$readme/$n"
        done
    done
    # The quick start opens README.md: its first fenced block is a block of two commands.
    [ "$(cat "$work/README.md/1.what")" = commands ] && [ "$(grep -c . "$work/README.md/1")" -eq 2 ] ||
        fail "README.md must open with the two quick-start commands"
    [ "$(grep -m1 '^ *```' "$src/README.md")" = '```sh' ] ||
        fail "the quick-start block must be the first fenced block of README.md"
    # What the READMEs tell a newcomer to install is what CI installs on a fresh machine.
    local pkg
    for readme in "${readmes[@]}"; do
        for pkg in $(grep -oE 'apt-get install [a-z0-9+. -]+' "$src/$readme" | sed 's/apt-get install//'); do
            grep -qE "(^|[[:space:]])${pkg//+/\\+}([[:space:]]|$)" "$src/.ci/run" ||
                fail "$readme installs $pkg, which .ci/run does not"
        done
    done
}

# Lines of $2 appear in $1 in order; a line "..." in $2 stands for any number of lines.
check_lines_in() {
    local file=$1 excerpt=$2 label=$3 rest segment=
    rest=$'\n'"$(tr -d '\r' <"$file")"$'\n'
    flush() {
        [ -n "$segment" ] || return 0
        segment+=$'\n'
        if [[ $rest == *"$segment"* ]]; then
            rest=$'\n'"${rest#*"$segment"}"
        else
            fail "$label: these lines are not in $(basename "$file") in this order:${segment%$'\n'}"
        fi
        segment=
    }
    while IFS= read -r line; do
        if [ "$line" = ... ]; then flush; else segment+=$'\n'"$line"; fi
    done <"$excerpt"
    flush
}

check_excerpts() {
    # The NC programs alone, so that no converted file lying in the sources can stand in.
    local copy=$work/sources folder
    for folder in examples tests/readme; do
        mkdir -p "$copy/$folder"
        cp "$src/$folder"/*.nc "$copy/$folder/"
    done
    local n what file output status option
    local -a words
    for n in $(seq 1 "$(block_count README.md)"); do
        what=$(cat "$work/README.md/$n.what")
        case "$what" in
        input\ *)
            check_lines_in "$src/${what#input }" "$work/README.md/$n" "block $n ($what)"
            ;;
        output\ *)
            read -ra words <<<"${what#output }"
            file=${words[-1]}
            for option in "${words[@]:0:${#words[@]}-1}"; do
                [[ $option == -* ]] || fail "block $n ($what): only options may stand before the file"
            done
            rm -f "$copy/${file%.*}$converted_mark.ncd"
            (cd "$copy" && "$tool" -c "${words[@]}" </dev/null >/dev/null 2>&1) || fail "block $n: converting $file failed"
            output=$copy/${file%.*}$converted_mark.ncd
            if [ -f "$output" ]; then
                check_lines_in "$output" "$work/README.md/$n" "block $n ($what)"
            else
                fail "block $n: no $output"
            fi
            ;;
        console*)
            status=0
            # shellcheck disable=SC2086  # the arguments are words
            (cd "$copy" && "$tool" ${what#console} </dev/null >"$work/stdout" 2>"$work/stderr") || status=$?
            cmp -s "$work/stdout" "$work/README.md/$n" ||
                { fail "block $n ($what): the program prints something else:"; diff "$work/README.md/$n" "$work/stdout" || true; }
            [ ! -s "$work/stderr" ] || fail "block $n ($what): the program wrote to standard error"
            ;;
        esac
    done
}

case "$mode" in
commands) check_commands ;;
excerpts) check_excerpts ;;
*) echo "usage: readme_check.sh commands|excerpts SOURCE_DIR TOOL VERSION" >&2; exit 2 ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures problem(s) in the READMEs"; exit 1; }
echo "READMEs: $mode hold"
