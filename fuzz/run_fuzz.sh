#!/usr/bin/env bash
# Replays the regression fixtures through each fuzz target, then fuzzes each for a bounded time
# from the seeds and the examples. Usage: fuzz/run_fuzz.sh [SECONDS_PER_TARGET] (default 60).
# Needs the fuzz preset built: cmake --workflow --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build/fuzz
for target in fuzz_convert fuzz_split fuzz_safe fuzz_motion fuzz_work_top fuzz_report; do
  work="$build/corpus-$target"
  mkdir -p "$work" "$build/findings"
  # -runs=0 runs every file once and stops at the first broken property.
  "$build/$target" -runs=0 fuzz/regressions
  "$build/$target" -max_total_time="$seconds" -max_len=4096 -dict=fuzz/gcode.dict \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 \
    "$work" fuzz/corpus examples
done
