#!/usr/bin/env bash
# The built program driven from outside: the Linux edition, then the Windows build under Wine
# (and there a client of another uid, which may read and not change), both in a network
# namespace of their own with only the loopback address.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/netns.sh"
ensure_isolated "$here/program.sh" "$@"
cd "$here/../.."
out=$(mktemp)
python3 tests/system/program_test.py linux | tee "$out"; rc1=${PIPESTATUS[0]}
prefix=$(mktemp -d /tmp/veltano-wine-sys.XXXXXX)
WINEPREFIX="$prefix" WINEDEBUG=-all xvfb-run -a bash -c '
  wineserver -p; wine wineboot >/dev/null 2>&1 </dev/null
  python3 tests/system/program_test.py wine; rc=$?
  python3 tests/system/peer_test.py wine || rc=1
  wineserver -k; exit $rc' | tee -a "$out"; rc2=${PIPESTATUS[0]}
rm -rf "$prefix"
p=$(grep -cE '^PASS ' "$out"); f=$(grep -cE '^FAIL ' "$out")
rm -f "$out"
echo "system: $p passed, $f failed"
[ $rc1 -eq 0 ] && [ $rc2 -eq 0 ] && [ "$f" -eq 0 ]
