#!/usr/bin/env bash
# The built Linux program under a wall clock moved by libfaketime (steps forward and back, the
# changes to and from summer time in Asia/Jerusalem), each case in a network namespace of its
# own. Ends with "clock: N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
exec timeout --kill-after=10 300 /usr/bin/python3 tests/system/clock_test.py
