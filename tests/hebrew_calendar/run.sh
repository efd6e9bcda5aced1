#!/usr/bin/env bash
# Holds the program's Hebrew calendar against an independent one (@hebcal/core, pinned here):
# every Israeli day off of the civil years 1949-2200, its date and its name, must agree.
# HOLIDAY_TARGET=windows runs the Windows test executable under Wine instead of the Linux one;
# FIRST_YEAR and LAST_YEAR change the span. Ends with "N passed, N failed" (one per day off).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/lib/oracle.sh"
cd "$here"
export LC_ALL=C

fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}

first=${FIRST_YEAR:-1949}
last=${LAST_YEAR:-2200}
target=${HOLIDAY_TARGET:-linux}
command -v node >/dev/null || fail_setup "node is missing (scripts/setup test installs it)"

# Install the pinned oracle when it is missing or the lock file has changed.
installed="node_modules/.package-lock.json"
if [ ! -f node_modules/@hebcal/core/package.json ] || [ ! -f "$installed" ] \
  || [ package-lock.json -nt "$installed" ]; then
  npm ci --no-audit --no-fund --loglevel=error || fail_setup "npm ci failed"
fi

out="$root/build/logs/hebrew_calendar-$target"
mkdir -p "$out"
node oracle.mjs "$first" "$last" | sort >"$out/oracle.txt" || fail_setup "the oracle failed"

case "$target" in
  linux)
    exe="$root/build/linux/tests/hebrew_calendar_test"
    [ -x "$exe" ] || fail_setup "no $exe: build the linux preset first"
    VELTANO_CHILD_MODE=holiday_list VELTANO_HOLIDAY_YEARS="$first-$last" "$exe" >"$out/ours.raw"
    rc=$?
    ;;
  windows)
    exe="$root/build/windows/tests/hebrew_calendar_test.exe"
    [ -f "$exe" ] || fail_setup "no $exe: build the windows preset first"
    command -v wine >/dev/null || fail_setup "wine is missing (scripts/setup test installs it)"
    # A throwaway prefix and one wineserver for the run, as the Windows test suite has them.
    prefix=$(mktemp -d /tmp/veltano-hebrew.XXXXXX)
    WINEPREFIX="$prefix" WINEDEBUG=-all VELTANO_CHILD_MODE=holiday_list \
      VELTANO_HOLIDAY_YEARS="$first-$last" xvfb-run -a bash -c '
        wineserver -p
        wine wineboot >/dev/null 2>&1 </dev/null
        wine "$1" </dev/null; rc=$?
        wineserver -k
        exit $rc' bash "$exe" >"$out/ours.raw"
    rc=$?
    rm -rf "$prefix"
    ;;
  *) fail_setup "HOLIDAY_TARGET is linux or windows, not $target" ;;
esac
[ "$rc" -eq 0 ] || fail_setup "the program's list failed (exit $rc)"
tr -d '\r' <"$out/ours.raw" | sort >"$out/ours.txt"

[ -s "$out/oracle.txt" ] || fail_setup "the oracle listed nothing"
echo "$target, civil years $first-$last: $(wc -l <"$out/oracle.txt") days off in the oracle"
compare_with_oracle "$out/oracle.txt" "$out/ours.txt"
