#!/usr/bin/env bash
# Holds the program's Arab, Druze and Christian school calendars against an independent
# computation (oracle.py: ICU's Umm al-Qura calendar read day by day, Gauss's computus checked
# against dateutil's easter(), the Hebrew new year's arithmetic for Independence Day): every day
# off of every such calendar in the civil years 1990-2100, each feast as long as such schools
# usually keep it, its date and both names, must agree; the western church twice, with the
# Julian Easter of Israel's parishes and with the Gregorian one of Jerusalem and Bethlehem.
# FIRST_YEAR and LAST_YEAR change the span; SECTOR_TARGET=windows lists the program's days
# with the Windows test executable under Wine instead of the Linux one. Ends with "N passed,
# N failed": each calendar over the span is one check, its days off counted beside it.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/lib/oracle.sh"
export LC_ALL=C

fail_setup() {
  echo "$1"
  echo "0 passed, 1 failed"
  exit 1
}

first=${FIRST_YEAR:-1990}
last=${LAST_YEAR:-2100}
target=${SECTOR_TARGET:-linux}
# Debian's python, which python3-icu and python3-dateutil install into.
py=/usr/bin/python3
[ -x "$py" ] || fail_setup "no $py (scripts/setup test installs it)"
"$py" -c 'import icu, dateutil' 2>/dev/null \
  || fail_setup "python3-icu or python3-dateutil is missing (scripts/setup test installs them)"

out="$root/build/logs/sector_calendars-$target"
mkdir -p "$out"
"$py" "$here/oracle.py" "$first" "$last" >"$out/oracle.raw" || fail_setup "the oracle failed"
sort "$out/oracle.raw" >"$out/oracle.txt"

program_list "$target" sector_calendars_test sector_list VELTANO_SECTOR_YEARS "$first-$last" \
  "$out/ours.txt" || fail_setup "the program's days off could not be listed"
[ -s "$out/oracle.txt" ] || fail_setup "the oracle listed nothing"
# The calendar is the second field of each line.
compare_with_oracle "$out/oracle.txt" "$out/ours.txt" "$target, civil years $first-$last" 2
