#!/usr/bin/env bash
# Builds the libFuzzer targets with the `fuzz` preset (clang-14) and runs each one for a bounded
# time on a scratch copy of its committed seeds. Prints one line per target and, last,
# "N passed, N failed". FUZZ_SECONDS sets the time per target (default 15); FUZZ_BUILD_DIR the
# build folder (default build/fuzz); FUZZ_PARALLEL how many targets run at once (default: the
# cores). Findings are kept under <build>/findings/.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-15}"
jobs="${FUZZ_JOBS:-$(nproc)}"

command -v clang++-14 >/dev/null || { echo "clang++-14 is missing (scripts/setup test)"; echo "0 passed, 1 failed"; exit 1; }
if ! { cmake --preset fuzz -B "$build" && cmake --build "$build" -j"$jobs"; } >"/tmp/veltano-fuzz-build.$$" 2>&1; then
  tail -30 "/tmp/veltano-fuzz-build.$$"
  rm -f "/tmp/veltano-fuzz-build.$$"
  echo "fuzz build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
rm -f "/tmp/veltano-fuzz-build.$$"

findings="$build/findings"
mkdir -p "$findings"
# Each target runs on one core; as many run side by side as there are cores (FUZZ_PARALLEL).
parallel="${FUZZ_PARALLEL:-$(nproc)}"
results=$(mktemp -d "/tmp/veltano-fuzz-results.XXXXXX")

# fuzz_one SOURCE: runs one target and writes its one-line verdict (and, on failure, its log's
# tail) to $results/NAME.
fuzz_one() {
  local src=$1 name exe work log rc runs corpus
  name=$(basename "$src" .cpp)
  exe="$build/tests/fuzz/$name"
  work=$(mktemp -d "/tmp/veltano-$name.XXXXXX")
  mkdir -p "$work/corpus"
  [ -d "$here/seeds/$name" ] && cp "$here/seeds/$name/"* "$work/corpus/" 2>/dev/null
  log="$work/log"
  # The outer time-out only catches a target that ignores its own limit.
  (cd "$work" && timeout --kill-after=10 $((seconds + 120)) "$exe" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    corpus >"$log" 2>&1)
  rc=$?
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)
  corpus=$(ls "$work/corpus" | wc -l)
  if [ "$rc" -eq 0 ] && [ -n "$runs" ]; then
    echo "PASS $name: $runs executions in ${seconds} s, corpus $corpus inputs" >"$results/$name"
  else
    {
      echo "FAIL $name (exit $rc, ${runs:-?} executions); its log:"
      grep -vE '^#[0-9]+' "$log" | tail -40 | sed 's/^/    /'
    } >"$results/$name"
    cp "$log" "$findings/$name.log"
  fi
  rm -rf "$work"
}

running=0
for src in "$here"/*_fuzz.cpp; do
  fuzz_one "$src" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
pass=0
fail=0
for src in "$here"/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  if [ -f "$results/$name" ] && head -1 "$results/$name" | grep -q '^PASS '; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    [ -f "$results/$name" ] || echo "FAIL $name (no verdict)" >"$results/$name"
  fi
  cat "$results/$name"
done
rm -rf "$results"
# The targets' scratch folders outlive them (libFuzzer ends without exit handlers). Only those
# named by a process id that has ended: another run's results folder matches the glob too.
for d in /dev/shm/veltano-fuzz-* "${TMPDIR:-/tmp}"/veltano-fuzz-*; do
  pid=${d##*-}
  [[ $pid =~ ^[0-9]+$ ]] && [ -d "$d" ] && ! kill -0 "$pid" 2>/dev/null && rm -rf "$d"
done
echo "fuzz: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
