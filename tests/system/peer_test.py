#!/usr/bin/env python3
"""Another user of the computer against the built Linux program: a client of uid 65534
(setpriv, no Origin header) is refused every action, the export and the restore with 403 and
the sentence of who may change the bells, and nothing on disk changes (config.json byte for
byte, a file of the program's user named to publish_settings); it reads the page, its words
and the state, which says it cannot change. The program's own user is served as before.
`peer_test.py wine` does the same with the Windows build under Wine (in a Wine session that is
set up already, as tests/system/program.sh makes one). Needs root (to start a client as
another uid); says so and counts nothing without it. Prints PASS/FAIL lines and
'N passed, N failed'."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(__file__))
from program_test import (Linux, RESULTS, TOP, Wine, check, fresh, get_state,  # noqa: E402
                          only_loopback, wait_for)

PORT = 47352
BASE = f"http://127.0.0.1:{PORT}"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
REFUSAL = "רק המשתמש שהתוכנה פועלת בחשבונו יכול לשנות את הצלצולים."


def curl(path, body=None, as_nobody=True):
    """(status, body bytes) of one request, sent by curl as uid 65534 or as this user."""
    cmd = (NOBODY if as_nobody else []) + [
        "curl", "-q", "-sS", "--max-time", "5", "-w", "\n%{http_code}", BASE + path]
    if body is not None:
        cmd[-1:-1] = ["-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-"]
    r = subprocess.run(cmd, input=body if body is not None else b"", capture_output=True, timeout=15)
    text, _, status = r.stdout.rpartition(b"\n")
    return (int(status) if status.isdigit() else None), text


def all_ops():
    """Every op name the program's action tables know, from their sources."""
    names = set()
    for rel in ("app/ui/actions.cpp", "app/ui/follow_actions.cpp"):
        with open(os.path.join(TOP, rel), encoding="utf-8") as f:
            text = f.read()
        names.update(re.findall(r'^\s{4}\{"([a-z_]+)",', text, re.M))
        names.update(re.findall(r'op == "([a-z_]+)"', text))
    return sorted(names)


def snapshot(folder):
    """Every file of a folder with its bytes, by name within it."""
    out = {}
    for base, _, files in os.walk(folder):
        for name in files:
            p = os.path.join(base, name)
            with open(p, "rb") as f:
                out[os.path.relpath(p, folder)] = f.read()
    return out


def main(which):
    def verdict(name, cond, detail=""):
        check(f"{which}: {name}", cond, detail)

    if not only_loopback():
        print("not in a network namespace of its own: run tests/system/stress.sh")
        print("0 passed, 1 failed")
        return 1
    if os.geteuid() != 0:
        print("peer: skipped, not root: a client of another uid needs setpriv as root")
        return 0
    p = Wine() if which == "wine" else Linux()
    # Paths as the program names them.
    native = p.winpath if which == "wine" else (lambda path: path)
    root, appdata, blog = fresh("peer")
    data = p.data_dir(appdata)
    os.makedirs(data)
    config = {"eula_accepted": True, "paused": False, "volume": 0.5,
              "schedule": {"monday": [{"time": "08:00", "enabled": True}]}}
    with open(os.path.join(data, "config.json"), "w", encoding="utf-8") as f:
        json.dump(config, f)
    # A file of the program's user that publishing would overwrite, and a timetable of the
    # other user's that following would take.
    victim = os.path.join(root, "notes.txt")
    with open(victim, "wb") as f:
        f.write(b"the program's user's own file\n")
    theirs = os.path.join(root, "theirs.json")
    with open(theirs, "w", encoding="utf-8") as f:
        json.dump(dict(config, schedule={"monday": [{"time": "03:00", "enabled": True}]}), f)
    proc = p.start(appdata, blog, ["--background"])
    try:
        if not wait_for(lambda: get_state() is not None, 30):
            verdict("the program answers", False, "no state")
            return 1
        # A first start writes config.json once more on its own (the tray's hint shown): wait
        # until it has settled, so that only what the stranger does could change it.
        config_before = snapshot(data).get("config.json")
        settled = time.time()
        deadline = settled + 15
        while time.time() - settled < 2 and time.time() < deadline:
            time.sleep(0.25)
            now = snapshot(data).get("config.json")
            if now != config_before:
                config_before, settled = now, time.time()

        ops = all_ops()
        verdict("the action tables name their ops", len(ops) >= 30, ops)
        requests = [
            {"op": "set_paused", "value": True},
            {"op": "ring"},
            {"op": "publish_settings", "value": native(victim)},
            {"op": "set_follow", "value": native(theirs)},
            {"op": "add_time", "day": "monday", "time": "09:00"},
            {"op": "set_volume", "value": 100},
            {"op": "set_language", "value": "ar"},
            {"op": "no_such_op"},
        ] + [{"op": op} for op in ops]
        wrong = []
        for req in requests:
            status, body = curl("/api/action", json.dumps(req).encode())
            if status != 403 or json.loads(body or b"null") != {"ok": False, "error": REFUSAL}:
                wrong.append(f"{req}: {status} {body[:120]!r}")
        verdict(f"another user is refused all {len(requests)} actions with who may change the bells",
              not wrong, "; ".join(wrong[:5]))
        status, body = curl("/api/export")
        verdict("another user is refused the settings file", status == 403 and b'"ok":false' in body,
              (status, body[:200]))
        status, body = curl("/api/import", json.dumps(dict(config, volume=1.0)).encode())
        verdict("another user is refused a restore", status == 403 and REFUSAL.encode() in body,
              (status, body[:200]))
        status, body = curl("/api/action", b"not json at all")
        verdict("another user's broken body is refused the same way", status == 403, (status, body[:200]))

        status, body = curl("/api/state")
        state = json.loads(body) if status == 200 else {}
        verdict("another user reads the state, which ends saying it cannot change",
              status == 200 and list(state)[-1:] == ["canChange"] and state["canChange"] is False
              and state.get("paused") is False, (status, list(state)[-3:]))
        for path in ("/", "/app.css", "/main.js", "/texts/he.json", "/assets/logo.png"):
            status, _ = curl(path)
            verdict(f"another user reads {path}", status == 200, status)

        after = snapshot(data)
        verdict("config.json is byte for byte as before", after.get("config.json") == config_before)
        verdict("no restore or followed copy appeared in the data folder",
              not {"config.json.before-import", "followed_settings.json"} & set(after), sorted(after))
        with open(victim, "rb") as f:
            verdict("the file named to publish_settings is untouched",
                  f.read() == b"the program's user's own file\n")
        verdict("the program still runs", proc.poll() is None, proc.poll())

        # Its own user, as before.
        status, body = curl("/api/state", as_nobody=False)
        verdict("its own user's state says nothing of changing",
              status == 200 and "canChange" not in json.loads(body), status)
        status, body = curl("/api/action", json.dumps({"op": "set_paused", "value": True}).encode(),
                            as_nobody=False)
        reply = json.loads(body) if status == 200 else {}
        verdict("its own user pauses the bells", status == 200 and reply.get("ok") is True
              and reply["state"]["paused"] is True, (status, body[:200]))
        with open(os.path.join(data, "config.json"), encoding="utf-8") as f:
            verdict("and config.json says so", json.load(f).get("paused") is True)
        status, body = curl("/api/export", as_nobody=False)
        verdict("its own user downloads the settings", status == 200 and b'"schedule"' in body, status)
    except Exception:
        verdict("peer test ran", False, traceback.format_exc())
    finally:
        p.quit(proc)
        shutil.rmtree(root, ignore_errors=True)
    passed = sum(1 for _, ok in RESULTS if ok)
    print(f"{passed} passed, {len(RESULTS) - passed} failed")
    return 0 if passed == len(RESULTS) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "linux"))
