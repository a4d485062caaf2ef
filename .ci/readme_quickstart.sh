#!/usr/bin/env bash
# Runs the quick start exactly as README.md shows it, on this fresh clone: the first command must
# build the program and leave the converted example beside it; the second must be the test
# command this CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

mark=$(printf '\xe6\xb8\x88')  # put before ".ncd" in the output's name
converted=examples/pocket$mark.ncd

# The first checked block of commands in README.md.
mapfile -t commands < <(awk '
    /<!-- check: commands -->/ { pending = 1; next }
    pending && /^```/ { inside = 1; pending = 0; next }
    inside && /^```/ { exit }
    inside && NF { print }
' README.md)
[ "${#commands[@]}" -eq 2 ] || { echo "README.md: expected two quick-start commands, found ${#commands[@]}"; exit 1; }

rm -f "$converted"
echo "+ ${commands[0]}"
bash -euo pipefail -c "${commands[0]}" </dev/null
[ -f "$converted" ] || { echo "the quick start left no $converted"; exit 1; }
rm -f "$converted"

grep -Fxq -- "${commands[1]}" .ci/run || { echo "README.md's test command '${commands[1]}' is not run by .ci/run"; exit 1; }
echo "quick start: both commands hold"
