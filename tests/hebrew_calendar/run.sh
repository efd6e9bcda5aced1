#!/usr/bin/env bash
# Holds the program's Hebrew calendar against an independent one (@hebcal/core, pinned here):
# every Israeli day off of the civil years 1949-2200, its date and its name, must agree.
# HOLIDAY_TARGET=windows runs the Windows test executable under Wine instead of the Linux one;
# FIRST_YEAR and LAST_YEAR change the span. Ends with "N passed, N failed": the calendar over the
# span is one check, its days off counted beside it.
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

program_list "$target" hebrew_calendar_test holiday_list VELTANO_HOLIDAY_YEARS "$first-$last" \
  "$out/ours.txt" || fail_setup "the program's days off could not be listed"
[ -s "$out/oracle.txt" ] || fail_setup "the oracle listed nothing"
compare_with_oracle "$out/oracle.txt" "$out/ours.txt" "hebrew ($target, civil years $first-$last)"
