#!/usr/bin/env bash
# Stress through the real server of the Linux build: concurrent random actions, state reads and
# hostile clients, all on 127.0.0.1 of a network namespace of its own and bounded in time; then
# a client of another user of the computer, which may read and may not change.
# Prints "stress: N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/netns.sh"
ensure_isolated "$here/stress.sh" "$@"
cd "$here/../.."
out=$(mktemp)
timeout --kill-after=10 240 python3 tests/system/stress_driver.py | tee "$out"; rc1=${PIPESTATUS[0]}
timeout --kill-after=10 60 python3 tests/system/peer_test.py | tee -a "$out"; rc2=${PIPESTATUS[0]}
p=$(grep -cE '^PASS ' "$out"); f=$(grep -cE '^FAIL ' "$out")
rm -f "$out"
# A part that failed without a FAIL line of its own (no program, a time-out) still counts.
[ $rc1 -ne 0 ] || [ $rc2 -ne 0 ] && [ "$f" -eq 0 ] && f=1
echo "stress: $p passed, $f failed"
[ $rc1 -eq 0 ] && [ $rc2 -eq 0 ] && [ "$f" -eq 0 ]
