#!/usr/bin/env bash
# Stress through the real server of the Linux build: concurrent random actions, state reads and
# hostile clients, all on 127.0.0.1 of a network namespace of its own and bounded in time.
# Prints "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/netns.sh"
ensure_isolated "$here/stress.sh" "$@"
cd "$here/../.."
exec timeout --kill-after=10 240 python3 tests/system/stress_driver.py
