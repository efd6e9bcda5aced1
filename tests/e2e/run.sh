#!/usr/bin/env bash
# Runs the control page's browser tests against the Linux build in Debian's Chromium.
# Ends with "N passed, N failed" and a non-zero status when a test failed.
# E2E_TARGET=mock runs them against mock_server.js instead of the program.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$here"

fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}

command -v node >/dev/null || fail_setup "node is missing (scripts/setup test installs it)"
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || fail_setup "chromium is missing (scripts/setup test installs it)"
export E2E_TARGET="${E2E_TARGET:-real}"
if [ "$E2E_TARGET" = real ]; then
  export VELTANO_BIN="${VELTANO_BIN:-$root/build/linux/Veltano}"
  [ -x "$VELTANO_BIN" ] || fail_setup "no program at $VELTANO_BIN: build the linux preset first"
fi

# Install the pinned playwright-core when it is missing or the lock file has changed.
installed="node_modules/.package-lock.json"
if [ ! -f node_modules/playwright-core/package.json ] || [ ! -f "$installed" ] \
  || [ package-lock.json -nt "$installed" ]; then
  npm ci --no-audit --no-fund --loglevel=error || fail_setup "npm ci failed"
fi

mkdir -p "$root/build/screenshots" "$root/build/logs"
tap="$root/build/logs/e2e.tap"
node --test --test-concurrency=1 --test-reporter=tap "$here"/*.test.js | tee "$tap"
rc=${PIPESTATUS[0]}

pass=$(grep -E '^# pass [0-9]+' "$tap" | tail -1 | awk '{print $3}')
failed=$(grep -E '^# fail [0-9]+' "$tap" | tail -1 | awk '{print $3}')
pass=${pass:-0}
failed=${failed:-0}
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "screenshots: $root/build/screenshots"
echo "$pass passed, $failed failed"
[ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
