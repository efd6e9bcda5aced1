# Sourced by the calendar oracle suites: compares the program's sorted list of days off with an
# independent one, line by line.
#
#   compare_with_oracle ORACLE_FILE OURS_FILE
#
# Prints what differs (at most 20 lines each way) and the suite's "N passed, N failed" line, one
# per line of the oracle; returns non-zero when a line is only on one side.

compare_with_oracle() {
  local oracle=$1 ours=$2 passed missing extra failed
  passed=$(comm -12 "$oracle" "$ours" | wc -l)
  missing=$(comm -23 "$oracle" "$ours" | wc -l)
  extra=$(comm -13 "$oracle" "$ours" | wc -l)
  if [ "$missing" -gt 0 ] || [ "$extra" -gt 0 ]; then
    echo "only in the oracle:"
    comm -23 "$oracle" "$ours" | head -20 | sed 's/^/  /'
    echo "only in the program:"
    comm -13 "$oracle" "$ours" | head -20 | sed 's/^/  /'
  fi
  failed=$((missing + extra))
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
