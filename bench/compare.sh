#!/usr/bin/env bash
# Times the built kestrune beside cat, cp and unix2dos on generated NC programs, in interleaved
# rounds, and prints the medians, the ratios the program is held to and its peak memory.
#
#   bench/compare.sh [SIZE] [ROUNDS]
#
# SIZE is the size of each large input (default 1G; suffixes K, M, G), ROUNDS the number of rounds
# (default 5). The binaries come from BUILD_DIR (default build/bench: `cmake --preset bench &&
# cmake --build --preset bench`); the inputs are written under WORK_DIR (default a new folder in
# /tmp), which needs about seven times SIZE of free space. CPUS, when set, is a processor list for
# taskset (such as 0 or 0-3): every command runs on those processors only, to measure one core or
# a few. OLD_BUILD_DIR, when set, holds another build whose kestrune runs beside this one's in
# every round ("old" rows), for a comparison of the two on the same inputs; PLAIN=1 runs only the
# rows without options (the copies, kestrune and the old build), which is much quicker. Nothing
# here asserts a time: the machine decides those, and the ratios are what to read.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
size=$(numfmt --from=iec "${1:-1G}")
rounds=${2:-5}
build=${BUILD_DIR:-$root/build/bench}
kestrune=$build/kestrune
nc_gen=$build/nc_gen
crlf_copy=$build/crlf_copy
small_count=2000
small_bytes=4096

old_kestrune=${OLD_BUILD_DIR:+$OLD_BUILD_DIR/kestrune}
for tool in "$kestrune" "$nc_gen" "$crlf_copy" /usr/bin/time unix2dos ${old_kestrune:+"$old_kestrune"}; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool not found" >&2; exit 2; }
done

work=${WORK_DIR:-$(mktemp -d /tmp/kestrune-compare.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

echo "generating inputs of $(numfmt --to=iec "$size") in $work"
for style in compact crlf spaced; do "$nc_gen" "$style" "$size" "$work/$style.nc"; done
# One line as long as a sixteenth of the input: memory may grow by the longest line, no more.
long_bytes=$((size / 16))
{ head -c "$long_bytes" /dev/zero | tr '\0' 'X'; printf '\nN10G00X1.000Y1.000\nN20G01Z-1.000F100\nN30G01X2.000Y1.000\n'; } \
  >"$work/longline.nc"
mkdir -p "$work/small" "$work/copy"
"$nc_gen" compact "$small_bytes" "$work/small" "$small_count"

declare -A seconds cpu rss  # per case: space-separated list of the rounds' figures

pin=()
if [ -n "${CPUS:-}" ]; then
  command -v taskset >/dev/null || { echo "compare.sh: CPUS needs taskset" >&2; exit 2; }
  pin=(taskset -c "$CPUS")
fi

# Runs a command under /usr/bin/time, stdout to $out_file; records wall seconds, user+sys CPU
# seconds and peak RSS (KiB).
measure() {
  local name=$1 out_file=$2
  shift 2
  local start end
  start=$EPOCHREALTIME
  "${pin[@]}" /usr/bin/time -v -o "$work/time.txt" "$@" <"/dev/null" >"$out_file"
  end=$EPOCHREALTIME
  seconds[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') "
  cpu[$name]+="$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.2f", u + s }' "$work/time.txt") "
  rss[$name]+="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt") "
}

run_case() {
  local name=$1 style=${1#* }
  local in=$work/$style.nc
  case $name in
    "cat "*)      measure "$name" "$work/out" cat "$in" ;;
    "crlf_copy "*) measure "$name" /dev/null "$crlf_copy" "$in" "$work/out" ;;
    "unix2dos "*) measure "$name" /dev/null unix2dos -q -n "$in" "$work/out" ;;
    "cp small")   rm -rf "$work/copy"; mkdir "$work/copy"
                  measure "$name" /dev/null cp "$work"/small/*.nc "$work/copy/" ;;
    "kestrune small") measure "$name" /dev/null "$kestrune" -c "$work"/small/*.nc
                  rm -f "$work"/small/*.ncd ;;
    "old small")  measure "$name" /dev/null "$old_kestrune" -c "$work"/small/*.nc
                  rm -f "$work"/small/*.ncd ;;
    "old "*)      measure "$name" /dev/null "$old_kestrune" -c "$in"
                  rm -f "$work/$style"*.ncd ;;
    "kestrune "*) local words=${name#kestrune }; style=${words##* }; in=$work/$style.nc
                  local -a opts=()
                  [ "$words" = "$style" ] || read -r -a opts <<<"${words% *}"
                  measure "$name" /dev/null "$kestrune" -c "${opts[@]}" "$in"
                  rm -f "$work/$style"*.ncd "$work/$style"*.html ;;
  esac
  rm -f "$work/out"
}

cases=("cat compact" "crlf_copy compact" "kestrune compact" "kestrune -s compact" "kestrune -m compact"
       "kestrune -m -z compact" "kestrune -r compact" "kestrune -r -s compact" "kestrune -r -m compact"
       "unix2dos compact" "cat crlf" "crlf_copy crlf" "kestrune crlf"
       "kestrune -s crlf" "kestrune -m crlf" "kestrune -m -z crlf" "cat spaced" "crlf_copy spaced"
       "kestrune spaced" "kestrune -s spaced" "kestrune -m spaced" "kestrune -m -z spaced" "cp small"
       "kestrune small")
if [ -n "${PLAIN:-}" ]; then
  cases=()
  for style in compact crlf spaced; do
    cases+=("cat $style" "crlf_copy $style" "kestrune $style")
    [ -z "$old_kestrune" ] || cases+=("old $style")
  done
  cases+=("cp small" "kestrune small")
elif [ -n "$old_kestrune" ]; then
  cases+=("old compact" "old crlf" "old spaced")
fi
[ -z "$old_kestrune" ] || cases+=("old small")
for ((round = 1; round <= rounds; round++)); do
  echo "round $round of $rounds"
  for name in "${cases[@]}"; do run_case "$name"; done
done
measure "kestrune longline" /dev/null "$kestrune" -c "$work/longline.nc"

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { tr ' ' '\n' | grep . | sort -g | tail -1; }
med() { median <<<"${seconds[$1]:-}"; }
medcpu() { median <<<"${cpu[$1]:-}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

echo
printf '%-24s %10s %10s %14s   %s\n' case "median s" "CPU s" "peak RSS" "all rounds (s)"
for name in "${cases[@]}" "kestrune longline"; do
  printf '%-24s %10s %10s %14s   %s\n' "$name" "$(med "$name")" "$(medcpu "$name")" \
    "$(mib "$(maximum <<<"${rss[$name]}")")" "${seconds[$name]}"
done

echo
echo "inputs: $(numfmt --to=iec "$size") each; $small_count files of $small_bytes bytes; $rounds rounds${CPUS:+; on processors $CPUS}"
limit="at most 1.5 on one processor, 0.8 on four"
echo "target 1  kestrune / crlf_copy, compact LF: $(ratio "$(med "kestrune compact")" "$(med "crlf_copy compact")")  ($limit)"
echo "          kestrune / crlf_copy, CR LF:      $(ratio "$(med "kestrune crlf")" "$(med "crlf_copy crlf")")  ($limit; the copy keeps the CR)"
echo "          kestrune / crlf_copy, spaced:     $(ratio "$(med "kestrune spaced")" "$(med "crlf_copy spaced")")  ($limit)"
if [ -n "$old_kestrune" ]; then
  for style in compact crlf spaced; do
    printf '          old kestrune / crlf_copy, %-8s %s\n' "$style:" "$(ratio "$(med "old $style")" "$(med "crlf_copy $style")")"
  done
  echo "          kestrune / old kestrune, small files: $(ratio "$(med "kestrune small")" "$(med "old small")")  (no slower)"
fi
echo "          kestrune / cat, compact LF:       $(ratio "$(med "kestrune compact")" "$(med "cat compact")")"
[ -n "${PLAIN:-}" ] || echo "          unix2dos / kestrune, compact LF:  $(ratio "$(med "unix2dos compact")" "$(med "kestrune compact")")"
large_rss=$(maximum <<<"${rss["kestrune compact"]} ${rss["kestrune crlf"]} ${rss["kestrune spaced"]}")
echo "target 2  peak RSS, large inputs:      $(mib "$large_rss")  (under 8 MiB on one processor, 64 MiB on more)"
echo "          peak RSS, $(numfmt --to=iec "$long_bytes") line:       $(mib "$(maximum <<<"${rss["kestrune longline"]}")")  (under 8 MiB plus the line)"
echo "          kestrune / cp, small files:  $(ratio "$(med "kestrune small")" "$(med "cp small")")  (at most 3)"
[ -z "${PLAIN:-}" ] || exit 0
for style in compact crlf spaced; do
  for option in -s -m "-m -z"; do
    printf '          kestrune %-5s / kestrune, %-8s wall %s, CPU %s  (wall at most 1.5 on two cores or more, 3 on one; CPU at most 3)\n' \
      "$option" "$style:" "$(ratio "$(med "kestrune $option $style")" "$(med "kestrune $style")")" \
      "$(ratio "$(medcpu "kestrune $option $style")" "$(medcpu "kestrune $style")")"
  done
done
proof_rss=""
for style in compact crlf spaced; do
  for option in -s -m "-m -z"; do proof_rss+="${rss["kestrune $option $style"]} "; done
done
echo "          peak RSS with -s, -m and -m -z: $(mib "$(maximum <<<"$proof_rss")")  (under 64 MiB)"
report_ratio() {
  printf '          kestrune %-6s / kestrune %-3s, compact: wall %s, CPU %s  (wall at most 1.5)\n' "$1" "$2" \
    "$(ratio "$(med "kestrune $1 compact")" "$(med "kestrune $2 compact")")" \
    "$(ratio "$(medcpu "kestrune $1 compact")" "$(medcpu "kestrune $2 compact")")"
}
report_ratio -r -s
report_ratio "-r -s" -s
report_ratio "-r -m" -m
report_rss="${rss["kestrune -r compact"]} ${rss["kestrune -r -s compact"]} ${rss["kestrune -r -m compact"]}"
echo "          peak RSS with -r: $(mib "$(maximum <<<"$report_rss")")  (under 64 MiB)"
