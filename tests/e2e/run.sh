#!/usr/bin/env bash
# Runs the control page's browser tests against the Linux build in Debian's Chromium.
# Ends with "N passed, N failed" and a non-zero status when a test failed.
# The tests, the program and Chromium run in a network namespace of their own, so a copy of the
# program already running on this machine, or a second run, cannot take the fixed ports.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$here"

fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}

net_ns() { readlink /proc/self/ns/net; }

if [ -z "${VELTANO_E2E_HOST_NETNS:-}" ]; then
  command -v node >/dev/null || fail_setup "node is missing (scripts/setup test installs it)"
  [ -x "${CHROMIUM:-/usr/bin/chromium}" ] || fail_setup "chromium is missing (scripts/setup test installs it)"
  export VELTANO_BIN="${VELTANO_BIN:-$root/build/linux/Veltano}"
  [ -x "$VELTANO_BIN" ] || fail_setup "no program at $VELTANO_BIN: build the linux preset first"

  # Install the pinned playwright-core and axe-core when either is missing or the lock file has
  # changed; this needs the network, so it happens before leaving it.
  installed="node_modules/.package-lock.json"
  if [ ! -f node_modules/playwright-core/package.json ] || [ ! -f node_modules/axe-core/axe.min.js ] \
    || [ ! -f "$installed" ] \
    || [ package-lock.json -nt "$installed" ]; then
    npm ci --no-audit --no-fund --loglevel=error || fail_setup "npm ci failed"
  fi

  # Root may make the namespace directly; anyone else needs a user namespace around it.
  if unshare -n true 2>/dev/null; then
    ns=(unshare -n)
  elif unshare -rn true 2>/dev/null; then
    ns=(unshare -rn)
  else
    fail_setup "cannot make a network namespace (unshare -n and unshare -rn were refused); the browser tests do not run on the machine's own network"
  fi
  VELTANO_E2E_HOST_NETNS="$(net_ns)"
  export VELTANO_E2E_HOST_NETNS
  exec "${ns[@]}" bash "$here/$(basename "$0")" "$@"
fi

# From here on inside the namespace, where only loopback exists and starts down.
[ "$(net_ns)" != "$VELTANO_E2E_HOST_NETNS" ] \
  || fail_setup "still on the machine's network after unshare"
PATH="$PATH:/usr/sbin:/sbin"
ip link set lo up || fail_setup "cannot bring up loopback in the test namespace (ip link set lo up)"

mkdir -p "$root/build/screenshots" "$root/build/logs"
tap="$root/build/logs/e2e.tap"
# Test files may be named on the command line (tests/e2e/run.sh special_days.test.js); all by default.
files=()
for f in "$@"; do files+=("$here/$(basename "$f")"); done
[ ${#files[@]} -gt 0 ] || files=("$here"/*.test.js)
node --test --test-concurrency=1 --test-reporter=tap "${files[@]}" | tee "$tap"
rc=${PIPESTATUS[0]}

pass=$(grep -E '^# pass [0-9]+' "$tap" | tail -1 | awk '{print $3}')
failed=$(grep -E '^# fail [0-9]+' "$tap" | tail -1 | awk '{print $3}')
todo=$(grep -E '^# todo [0-9]+' "$tap" | tail -1 | awk '{print $3}')
pass=${pass:-0}
failed=${failed:-0}
todo=${todo:-0}
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "screenshots: $root/build/screenshots"
# A test marked todo waits for something the program does not do yet; it runs, and its outcome is
# listed above, but it does not fail the run.
[ "$todo" -eq 0 ] || echo "$todo waiting for the program (marked todo; see their lines above)"
echo "$pass passed, $failed failed"
[ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
