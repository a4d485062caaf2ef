#!/usr/bin/env bash
# Times Kestrune.exe under Wine beside the POSIX build on one generated compact program, in
# interleaved runs with the Wine server already started, and prints the medians and their ratio.
#
#   bench/wine_compare.sh KESTRUNE KESTRUNE_EXE NC_GEN [SIZE] [ROUNDS]
#
# SIZE defaults to 64M, ROUNDS to 5. Needs wine64 (or wine) and wineserver.
set -euo pipefail

posix=$(realpath "$1")
exe=$(realpath "$2")
nc_gen=$(realpath "$3")
size=$(numfmt --from=iec "${4:-64M}")
rounds=${5:-5}
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)
wineserver=$(command -v wineserver || command -v /usr/lib/wine/wineserver)

work=$(mktemp -d /tmp/kestrune-wine-compare.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p60
"$nc_gen" compact "$size" "$work/compact.nc"
cp "$exe" "$work/Kestrune.exe"

posix_times=""
wine_times=""
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
for ((round = 1; round <= rounds; round++)); do
  start=$EPOCHREALTIME
  (cd "$work" && "$posix" -c compact.nc >/dev/null)
  posix_times+="$(elapsed "$start" "$EPOCHREALTIME") "
  rm -f "$work"/compact*.ncd
  start=$EPOCHREALTIME
  (cd "$work" && "$wine" Kestrune.exe -c compact.nc >/dev/null 2>&1)
  wine_times+="$(elapsed "$start" "$EPOCHREALTIME") "
  rm -f "$work"/compact*.ncd
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p=$(median <<<"$posix_times")
w=$(median <<<"$wine_times")
echo "POSIX      $p s   ($posix_times)"
echo "Wine       $w s   ($wine_times)"
echo "Wine / POSIX: $(awk -v a="$w" -v b="$p" 'BEGIN { printf "%.2f", a / b }')  (at most 1.5)"
