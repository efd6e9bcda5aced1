#!/usr/bin/env bash
# The built Linux program following another copy's settings through a shared folder, in a
# network namespace of its own with only the loopback address. Ends with "follow: N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/netns.sh"
ensure_isolated "$here/follow.sh" "$@"
cd "$here/../.."
out=$(mktemp)
timeout --kill-after=10 240 python3 tests/system/follow_test.py | tee "$out"; rc=${PIPESTATUS[0]}
p=$(grep -cE '^PASS ' "$out"); f=$(grep -cE '^FAIL ' "$out")
grep -qE "^[0-9]+ passed, [0-9]+ failed" "$out" || f=$((f + 1))
rm -f "$out"
echo "follow: $p passed, $f failed"
[ $rc -eq 0 ] && [ "$f" -eq 0 ]
