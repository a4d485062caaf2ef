#!/usr/bin/env bash
# Makes docs/report-example.png again: the report of the bundled example, converted as the README's
# quick start does (-c examples/pocket.nc) with -r, opened in chromium, checked as the browser test
# checks it, and saved whole. Review the image in the diff before committing it.
#   bash tests/browser/refresh_screenshot.sh [PROGRAM]   (build/dev/kestrune unless told)
set -euo pipefail
cd "$(dirname "$0")/../.."

program=${1:-build/dev/kestrune}
[ -x "$program" ] || { echo "no program at $program: build it first (cmake --workflow --preset dev)"; exit 1; }
[ -d tests/browser/node_modules/puppeteer-core ] || (cd tests/browser && npm ci --no-audit --no-fund)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Saved in the work folder first: a page that fails a check leaves docs/ as it was.
node tests/browser/report_test.mjs "$program" "$work" --example-png "$work/report-example.png"
mkdir -p docs
cp "$work/report-example.png" docs/report-example.png
echo "docs/report-example.png written"
