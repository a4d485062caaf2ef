#!/usr/bin/env bash
# -s, -m and -m -z through the built program on generated programs of a few MiB, as a user runs
# them: the plan and the words of each line are read ahead from a second read of the file on
# threads of their own, and the approach moves are proven on another, beside the conversion; with
# -r the report's plan and proof read the output at once on two threads. A
# small test program fits in one block of each; here the threads pass hundreds of blocks and lists
# of lines between them, and wait for each other both ways. Under ThreadSanitizer a race between
# them ends the run with its report.
#
#   threaded_runs.sh KESTRUNE NC_GEN BYTES
set -euo pipefail
kestrune=$1 nc_gen=$2 bytes=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Compact words for -s, whose rules read only those; spaced, modal words for -m.
"$nc_gen" compact "$bytes" "$work/compact.nc"
"$nc_gen" spaced "$bytes" "$work/spaced.nc"

# Runs the program on one file with the options given: it must end with status 0, write the whole
# output and report approach moves, so that the proof found work to do on its thread.
run() {
  local file=$1
  shift
  local name out status=0
  name=$(basename "$file" .nc)
  out=$work/$name済.ncd
  rm -f "$out"
  "$kestrune" -c "$@" "$file" </dev/null >"$work/console.txt" || status=$?
  if [ "$status" -ne 0 ] || [ ! -s "$out" ] || ! grep -q '^  接近移動 [1-9]' "$work/console.txt"; then
    echo "kestrune -c $* $name.nc: status $status" >&2
    cat "$work/console.txt" >&2
    exit 1
  fi
  echo "kestrune -c $* $name.nc: $(grep '^  接近移動' "$work/console.txt")"
}

# Without options a program of more than a block is read ahead and written behind by threads of
# their own; a pipe, copied first, converts to the same bytes.
for name in compact spaced; do
  "$kestrune" -c "$work/$name.nc" </dev/null >"$work/console.txt"
  grep -qx "$name" "$work/console.txt" || { cat "$work/console.txt" >&2; exit 1; }
  cp "$work/$name済.ncd" "$work/$name.plain.ncd"
done
mkfifo "$work/plain_pipe.nc"
cat "$work/compact.nc" >"$work/plain_pipe.nc" &
"$kestrune" -c "$work/plain_pipe.nc" </dev/null >"$work/console.txt"
wait
cmp "$work/compact.plain.ncd" "$work/plain_pipe済.ncd"
echo "kestrune -c compact.nc, spaced.nc and a pipe: converted"

run "$work/compact.nc" -s
run "$work/compact.nc" -m
run "$work/spaced.nc" -m
# A pipe can be read only once: it is copied into a hidden file first and read twice from there,
# and converts to the same bytes as the file.
mkfifo "$work/piped.nc"
cat "$work/spaced.nc" >"$work/piped.nc" &
run "$work/piped.nc" -m
wait
cmp "$work/spaced済.ncd" "$work/piped済.ncd"
run "$work/spaced.nc" -m -z
# The report's two reads at once, with and without the conversion's threads: each run ends with
# status 0 and names its report, which is written whole.
for opts in "-r" "-r -s" "-r -m"; do
  status=0
  # shellcheck disable=SC2086
  "$kestrune" -c $opts "$work/compact.nc" </dev/null >"$work/console.txt" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^  レポート compact済.html$' "$work/console.txt" ||
    ! grep -q '</html>' "$work/compact済.html"; then
    echo "kestrune -c $opts compact.nc: status $status" >&2
    cat "$work/console.txt" >&2
    exit 1
  fi
  echo "kestrune -c $opts compact.nc: $(wc -c <"$work/compact済.html") bytes of report"
  [ "$opts" != "-r" ] || cmp "$work/compact.plain.ncd" "$work/compact済.ncd"
  rm -f "$work/compact済.html"
done
