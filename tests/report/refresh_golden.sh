#!/usr/bin/env bash
# Writes the golden report pages of the bundled example from the built program, to be reviewed in
# the diff and committed:
#
#   tests/report/refresh_golden.sh KESTRUNE_BIN
#
# One page per option set in golden_runs.txt, named pocket<suffix>.golden.html beside this script.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "$1")
work=$(mktemp -d /tmp/kestrune-golden.XXXXXX)
trap 'rm -rf "$work"' EXIT

while read -r suffix options; do
  [ -z "$suffix" ] || [ "${suffix#\#}" != "$suffix" ] && continue
  rm -f "$work"/*
  cp "$root/examples/pocket.nc" "$work/pocket.nc"
  # shellcheck disable=SC2086 # the options are words
  (cd "$work" && "$bin" -c -r $options pocket.nc > /dev/null)
  cp "$work/pocket済.html" "$here/pocket${suffix#=}.golden.html"
  echo "wrote tests/report/pocket${suffix#=}.golden.html ($options)"
done < "$here/golden_runs.txt"
