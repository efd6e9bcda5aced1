#!/usr/bin/env bash
# The built Linux program against a model of its settings: random sequences of the page's actions,
# restores and kill -9 restarts, in a network namespace of its own with only the loopback address.
# MODEL_SEED replays a run. Ends with "model: N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/netns.sh"
ensure_isolated "$here/model.sh" "$@"
cd "$here/../.."
# Debian's Hypothesis lives with Debian's interpreter.
exec timeout --kill-after=10 600 /usr/bin/python3 tests/system/model_test.py
