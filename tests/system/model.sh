#!/usr/bin/env bash
# The built Linux program against a model of its settings: random sequences of the page's actions,
# restores and kill -9 restarts, in a network namespace of its own with only the loopback address;
# then starts of several copies at once. MODEL_SEED replays the model's run.
# Ends with "model: N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/netns.sh"
ensure_isolated "$here/model.sh" "$@"
cd "$here/../.."
out=$(mktemp)
# Debian's Hypothesis lives with Debian's interpreter.
timeout --kill-after=10 300 /usr/bin/python3 tests/system/model_test.py | tee "$out"
timeout --kill-after=10 120 /usr/bin/python3 tests/system/start_race_test.py | tee -a "$out"
p=$(grep -cE "^PASS " "$out"); f=$(grep -cE "^FAIL (the|[0-9])" "$out")
# A script that ended without its own line counts as a failure too.
grep -qE "^[0-9]+ passed, [0-9]+ failed" "$out" || f=$((f + 1))
rm -f "$out"
echo "model: $p passed, $f failed"
[ "$f" -eq 0 ]
