#!/usr/bin/env bash
# The report pages the built program writes for the bundled example, byte for byte against the
# golden pages refresh_golden.sh wrote; a golden page missing is a failure.
#
#   tests/report/golden_check.sh KESTRUNE_BIN
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "$1")
work=$(mktemp -d /tmp/kestrune-golden.XXXXXX)
trap 'rm -rf "$work"' EXIT

checked=0
status=0
while read -r suffix options; do
  [ -z "$suffix" ] || [ "${suffix#\#}" != "$suffix" ] && continue
  golden="$here/pocket${suffix#=}.golden.html"
  if [ ! -f "$golden" ]; then
    echo "$(basename "$golden") is missing: run tests/report/refresh_golden.sh and review the pages"
    status=1
    continue
  fi
  rm -f "$work"/*
  cp "$root/examples/pocket.nc" "$work/pocket.nc"
  # shellcheck disable=SC2086 # the options are words
  (cd "$work" && "$bin" -c -r $options pocket.nc > /dev/null)
  if ! cmp -s "$golden" "$work/pocket済.html"; then
    echo "report of pocket.nc with -c -r $options differs from $(basename "$golden"):"
    diff -u "$golden" "$work/pocket済.html" | head -40 || true
    echo "if the change is meant, run tests/report/refresh_golden.sh and review the diff"
    status=1
  fi
  checked=$((checked + 1))
done < "$here/golden_runs.txt"
echo "$checked report pages of pocket.nc as their golden copies"
exit "$status"
