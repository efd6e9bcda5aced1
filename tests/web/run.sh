#!/usr/bin/env bash
# Runs the page's unit tests (the modules of web/ that need no browser) under node's own test
# runner; no packages are installed. Ends with "N passed, N failed" and a non-zero status when
# a test failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
command -v node >/dev/null || { echo "node is missing"; echo "0 passed, 1 failed"; exit 1; }
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
node --test --test-reporter=tap "$here"/*.test.mjs | tee "$out"
rc=${PIPESTATUS[0]}
pass=$(grep -E '^# pass [0-9]+' "$out" | tail -1 | awk '{print $3}')
failed=$(grep -E '^# fail [0-9]+' "$out" | tail -1 | awk '{print $3}')
pass=${pass:-0}
failed=${failed:-0}
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "$pass passed, $failed failed"
[ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
