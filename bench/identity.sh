#!/usr/bin/env bash
# Checks that two builds of kestrune write the same bytes: every converted file and every console
# text, with no option, with -s, with -m and with -m -z, on the bundled example, the real NC programs, the fuzz
# seeds and regression fixtures, and large generated programs of every style.
#
#   bench/identity.sh OLD_KESTRUNE NEW_KESTRUNE NC_GEN [SIZE]
#
# OLD_KESTRUNE is the build to hold the new one to (a checkout of the commit to compare with,
# built with the release or bench preset); NC_GEN writes the generated programs, SIZE bytes each
# (default 64M). Exits 1 at the first difference, naming the file and the option. With REPORT=1
# every run also writes its report (-r), and the reports are compared too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
nc_gen=$(realpath "$3")
size=$(numfmt --from=iec "${4:-64M}")
real=${KESTRUNE_REAL_CORPUS:-$root/../shared/corpus/real}

work=$(mktemp -d /tmp/kestrune-identity.XXXXXX)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Every input under one folder with a name of its own; the real programs are linked, not copied.
n=0
add_input() {
  n=$((n + 1))
  local base
  base=$(basename "$1")
  ln -s "$(realpath "$1")" "$work/in/$(printf '%05d' "$n")_${base%.*}.nc"
}
for f in "$root"/examples/*.nc "$root"/fuzz/corpus/* "$root"/fuzz/regressions/* "$root"/tests/readme/*.nc; do
  add_input "$f"
done
if [ -d "$real" ]; then
  while IFS= read -r -d '' f; do add_input "$f"; done < <(find "$real" -type f ! -name PROVENANCE.md -print0 | sort -z)
fi
for style in compact crlf spaced long; do
  "$nc_gen" "$style" "$size" "$work/in/gen_$style.nc"
  n=$((n + 1))
done

files=0
bytes=0
report=${REPORT:+-r}
for option in "" -s -m "-m -z"; do
  for build in old new; do
    rm -rf "$work/$build"
    mkdir "$work/$build"
    cp -s "$work"/in/* "$work/$build/" 2>/dev/null || cp -P "$work"/in/* "$work/$build/"
  done
  for f in "$work"/in/*.nc; do
    name=$(basename "$f" .nc)
    for build in old new; do
      bin=$old
      [ "$build" = new ] && bin=$new
      status=0
      (cd "$work/$build" && "$bin" -c $report $option "$name.nc" </dev/null >"$name.console" 2>&1) || status=$?
      echo "$status" >>"$work/$build/$name.console"
    done
    for suffix in "済.ncd" "済.html" ".console"; do
      a=$work/old/$name$suffix
      b=$work/new/$name$suffix
      if [ -e "$a" ] || [ -e "$b" ]; then
        if ! cmp "$a" "$b"; then
          echo "identity.sh: differs with option '${option}': $name$suffix" >&2
          exit 1
        fi
        bytes=$((bytes + $(stat -c %s "$a")))
      fi
    done
    files=$((files + 1))
    rm -f "$work/old/$name済.ncd" "$work/new/$name済.ncd" "$work/old/$name済.html" "$work/new/$name済.html"
  done
done
echo "identical: $files conversions of $n inputs (no option, -s, -m, -m -z${report:+, each with $report}), $(numfmt --to=iec "$bytes") compared"
