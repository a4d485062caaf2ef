#!/usr/bin/env bash
# Converts large hostile inputs with the built program and reports, for each, whether the output
# is right, the time taken and the peak resident memory (from /usr/bin/time -v). Memory must stay
# bounded by the longest line, never grow with the file.
#
# Usage: bench/hostile_inputs.sh [PROGRAM] (default build/release/kestrune)
# Needs about 3 GiB of free space in TMPDIR and the "time" package.
set -eu  # no pipefail: the generators end "yes" with a broken pipe
export LC_ALL=C

program=$(realpath "${1:-build/release/kestrune}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-hostile-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

header=$'(Kestrune Ver 1.13)\r\n'
mib=$((1 << 20))

# Writes the output the program must give for a file whose lines no rule acts on: the header, then
# the input with each LF written as CR LF.
expect_copy() {
  { printf '%s' "$header"; sed 's/$/\r/' "$1"; } >"$2"
}

# A file of the given size holding one word repeated.
repeat_to_size() {
  local word=$1 size=$2
  yes "$word" | tr -d '\n' | head -c "$size"
}

# Runs one case: name, input file, expected output file.
run_case() {
  local name=$1 input=$2 expected=$3
  local output="${input%.*}済.ncd"
  /usr/bin/time -v -o time.txt "$program" -c "$input" >console.txt </dev/null
  local rss_kib seconds verdict
  rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' time.txt)
  if cmp -s "$output" "$expected"; then verdict=ok; else verdict=WRONG; fi
  printf '%-34s %10s MiB in %10s MiB out %8s MiB peak RSS %10s  %s\n' "$name" \
    $(( $(stat -c %s "$input") / mib )) $(( $(stat -c %s "$output") / mib )) \
    $(( rss_kib / 1024 )) "$seconds" "$verdict"
  rm -f "$input" "$output" "$expected"
  [ "$verdict" = ok ]
}

status=0

# The reference: an ordinary program of 512 MiB, lines of about 20 bytes.
yes 'N100G01X12.345Y6.789' | head -n $((512 * mib / 21)) >ordinary.nc
expect_copy ordinary.nc ordinary.expected
run_case "ordinary lines, 512 MiB" ordinary.nc ordinary.expected || status=1

# 512 MiB without a single line end: one line, copied whole.
repeat_to_size 'G01X1.0Y2.0' $((512 * mib)) >noeol.nc
{ printf '%s' "$header"; cat noeol.nc; } >noeol.expected
run_case "one line, no line end, 512 MiB" noeol.nc noeol.expected || status=1

# Ten million empty lines.
head -c 10000000 /dev/zero | tr '\0' '\n' >empty.nc
expect_copy empty.nc empty.expected
run_case "10 million empty lines" empty.nc empty.expected || status=1

# Lines of exactly 255, 256 and 65536 bytes before their line end, over and over.
{
  line255=$(repeat_to_size 'X' 255)
  line256=$(repeat_to_size 'Y' 256)
  line64k=$(repeat_to_size 'Z' 65536)
  for _ in $(seq 1000); do printf '%s\n%s\n%s\n' "$line255" "$line256" "$line64k"; done
} >lengths.nc
expect_copy lengths.nc lengths.expected
run_case "lines of 255, 256, 64 Ki bytes" lengths.nc lengths.expected || status=1

# Every byte value but LF, CR and Ctrl-Z in each line (CR would be dropped, Ctrl-Z ends the input).
{
  all=$(printf '%b' "$(printf '\\0%03o' $(seq 1 255 | grep -vxE '10|13|26'))")
  for _ in $(seq 100000); do printf '\0%s\n' "$all"; done
} >bytes.nc
expect_copy bytes.nc bytes.expected
run_case "every byte value, 100000 lines" bytes.nc bytes.expected || status=1

# N-words of 40 digits, rising modulo 2^32: each is 10^39 + k, read as k, so none is rewritten.
seq -f "N1%039.0fX1.0" 1 1000000 >n40.nc
expect_copy n40.nc n40.expected
run_case "N-words of 40 digits, 1 million" n40.nc n40.expected || status=1

exit $status
