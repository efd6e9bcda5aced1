# Sourced by the calendar oracle suites: lists the program's days off with its test program and
# holds them against an independent list, one check per calendar and span of years.
#
#   program_list TARGET PROGRAM MODE VARIABLE YEARS OUT
#     runs tests/PROGRAM of the TARGET build (linux, or windows under Wine in a throwaway
#     prefix) in child mode MODE with VARIABLE=YEARS, and writes its sorted lines to OUT
#   compare_with_oracle ORACLE_FILE OURS_FILE LABEL [FIELD]
#     one check per calendar: the whole file is the calendar LABEL, or, with FIELD, each value
#     of that tab-separated field is a calendar of its own, LABEL beside its name
#
# Both return non-zero on failure. compare_with_oracle prints a line per check with the rows it
# held (what differs, at most 20 lines each way) and, last, the suite's "N passed, N failed".

oracle_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

program_list() {
  local target=$1 program=$2 mode=$3 variable=$4 years=$5 out=$6 exe rc prefix
  case "$target" in
    linux)
      exe="$oracle_root/build/linux/tests/$program"
      [ -x "$exe" ] || { echo "no $exe: build the linux preset first"; return 1; }
      env VELTANO_CHILD_MODE="$mode" "$variable=$years" "$exe" >"$out.raw"
      rc=$?
      ;;
    windows)
      exe="$oracle_root/build/windows/tests/$program.exe"
      [ -f "$exe" ] || { echo "no $exe: build the windows preset first"; return 1; }
      command -v wine >/dev/null || { echo "wine is missing (scripts/setup test installs it)"; return 1; }
      # A throwaway prefix and one wineserver for the run, as the Windows test suite has them.
      prefix=$(mktemp -d "/tmp/veltano-$program.XXXXXX")
      WINEPREFIX="$prefix" WINEDEBUG=-all VELTANO_CHILD_MODE="$mode" env "$variable=$years" \
        xvfb-run -a bash -c '
          wineserver -p
          wine wineboot >/dev/null 2>&1 </dev/null
          wine "$1" </dev/null; rc=$?
          wineserver -k
          exit $rc' bash "$exe" >"$out.raw"
      rc=$?
      rm -rf "$prefix"
      ;;
    *)
      echo "the target is linux or windows, not $target"
      return 1
      ;;
  esac
  [ "$rc" -eq 0 ] || { echo "the program's list failed (exit $rc)"; return 1; }
  tr -d '\r' <"$out.raw" | sort >"$out"
}

# The lines of FILE whose FIELD is NAME (all of them without a FIELD), sorted.
oracle_rows() {
  local file=$1 field=$2 name=$3
  if [ -z "$field" ]; then
    cat "$file"
  else
    awk -F'\t' -v f="$field" -v n="$name" '$f == n' "$file"
  fi | sort
}

compare_with_oracle() {
  local oracle=$1 ours=$2 label=$3 field=${4:-} names name rows missing extra passed=0 failed=0
  local work
  work=$(mktemp -d /tmp/veltano-oracle.XXXXXX)
  if [ -z "$field" ]; then
    names=-
  else
    # A calendar that only one side lists is a check of its own, and fails.
    names=$(cut -f"$field" "$oracle" "$ours" | sort -u)
  fi
  while read -r name; do
    oracle_rows "$oracle" "$field" "$name" >"$work/oracle"
    oracle_rows "$ours" "$field" "$name" >"$work/ours"
    rows=$(wc -l <"$work/oracle")
    missing=$(comm -23 "$work/oracle" "$work/ours" | wc -l)
    extra=$(comm -13 "$work/oracle" "$work/ours" | wc -l)
    local what=$label
    [ -n "$field" ] && what="$name ($label)"
    if [ "$rows" -gt 0 ] && [ "$missing" -eq 0 ] && [ "$extra" -eq 0 ]; then
      echo "PASS $what: $rows days off agree"
      passed=$((passed + 1))
    else
      echo "FAIL $what: $rows days off in the oracle, $missing of them not in the program, $extra only in the program"
      echo "  only in the oracle:"
      comm -23 "$work/oracle" "$work/ours" | head -20 | sed 's/^/    /'
      echo "  only in the program:"
      comm -13 "$work/oracle" "$work/ours" | head -20 | sed 's/^/    /'
      failed=$((failed + 1))
    fi
  done <<<"$names"
  rm -rf "$work"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
