#!/usr/bin/env bash
# Counts the instructions the built kestrune runs on generated NC programs, with callgrind: the
# measure the speed work is held to where wall times on a shared machine move by more than the
# change being judged. Prints, for each input style, the total and the figure a byte and a line,
# and with several processors each thread's share (the piece threads, the reading thread, the
# thread that takes the pieces back and writes).
#
#   bench/instructions.sh [SIZE] [CPUS] [OPTIONS...]
#
# SIZE is the size of each input (default 8M; suffixes K, M, G). CPUS is a processor list for
# taskset (default 0: one processor, so the line step alone; 0-3 for the run in pieces). OPTIONS
# are passed to kestrune (none: the run without options). The binaries come from BUILD_DIR
# (default build/bench); STYLES (default "compact spaced crlf") picks the nc_gen styles. Needs
# valgrind. Nothing is asserted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
size=$(numfmt --from=iec "${1:-8M}")
cpus=${2:-0}
shift $(($# < 2 ? $# : 2))
build=${BUILD_DIR:-$root/build/bench}
styles=${STYLES:-compact spaced crlf}

for tool in valgrind taskset "$build/kestrune" "$build/nc_gen"; do
  command -v "$tool" >/dev/null || { echo "instructions.sh: $tool not found" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kestrune-instructions.XXXXXX)
trap 'rm -rf "$work"' EXIT

printf '%-8s %10s %8s %14s %10s %10s   %s\n' style bytes lines instructions "a byte" "a line" "threads (M)"
for style in $styles; do
  in=$work/$style.nc
  "$build/nc_gen" "$style" "$size" "$in"
  bytes=$(stat -c %s "$in")
  lines=$(tr -cd '\n' <"$in" | wc -c)
  rm -f "$work"/cg.out*
  taskset -c "$cpus" valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.out" \
    "$build/kestrune" -c "$@" "$in" >/dev/null 2>"$work/valgrind.txt"
  # One file a thread, each with its total.
  per_thread=$(for f in "$work"/cg.out*; do awk '/^totals:/ { print $2 }' "$f"; done)
  total=$(awk '{ s += $1 } END { print s }' <<<"$per_thread")
  shares=$(awk '{ printf "%s%.1f", (NR > 1 ? " + " : ""), $1 / 1e6 }' <<<"$per_thread")
  printf '%-8s %10s %8s %14s %10.2f %10.1f   %s\n' "$style" "$bytes" "$lines" "$total" \
    "$(awk -v t="$total" -v b="$bytes" 'BEGIN { print t / b }')" \
    "$(awk -v t="$total" -v l="$lines" 'BEGIN { print t / l }')" "$shares"
  rm -f "$work/$style"*.ncd "$work/$style"*.html
done
echo "processors $cpus${*:+; options $*}; $(numfmt --to=iec "$size") inputs from $build"
