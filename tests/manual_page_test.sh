#!/usr/bin/env bash
# The manual page formats without a single warning from groff or man.
#
#   manual_page_test.sh PAGE    (exit status 77: no groff here, nothing checked)
set -euo pipefail

page=$1
command -v groff >/dev/null || { echo "groff is not installed: the manual page is not checked"; exit 77; }
# An installed page may be compressed; groff reads only plain text.
warnings=$(if [[ $page == *.gz ]]; then zcat "$page"; else cat "$page"; fi | groff -k -man -Tutf8 -ww -z 2>&1)
if command -v man >/dev/null; then
    warnings+=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
fi
[ -z "$warnings" ] || { echo "FAIL: $page:"; echo "$warnings"; exit 1; }
echo "manual page: no warnings"
