#!/usr/bin/env python3
"""Starts at the same moment: every start rewrites the icon files in the program folder, and
then reads icon.png back for the tray. Copies that start together (here each in a network
namespace of its own, so that each is a first copy) must all start; a torn icon.png read back
from another start's write fails a start at "12 tray icon". Found by the model test when
several of its runs started programs at once. Run by tests/system/model.sh. Prints PASS/FAIL
lines and 'N passed, N failed'."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_test as harness  # noqa: E402
from clock_test import isolated  # noqa: E402

STARTERS = 3
ROUNDS = int(os.environ.get("START_RACE_ROUNDS", "15"))


def starter():
    """ROUNDS starts and stops of the program in this namespace; prints each failed start."""
    bad = 0
    for _ in range(ROUNDS):
        p = harness.Program()
        p.write_config(harness.FIXTURE)
        try:
            p.start()
        except AssertionError as e:
            bad += 1
            print("start failed: " + " ".join(str(e).split())[:400], flush=True)
        finally:
            p.close()
    return 1 if bad else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--starter":
        return starter()
    procs = [subprocess.Popen(isolated([sys.executable, os.path.abspath(__file__), "--starter"]),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
             for _ in range(STARTERS)]
    told = []
    for p in procs:
        out, _ = p.communicate(timeout=120)
        told += [line for line in out.splitlines() if line.startswith("start failed")]
    ok = not told
    print(("PASS " if ok else "FAIL ") + f"{STARTERS} copies started {ROUNDS} times each, "
          f"together" + ("" if ok else f"  ({len(told)} failed; first: {told[0]})"))
    print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
