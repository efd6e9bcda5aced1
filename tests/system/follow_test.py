#!/usr/bin/env python3
"""Copies of the Linux program, each with its own data folder: the office's publishes its
settings to a folder that stands for the share, the follower takes them, takes a changed file at
the check an action asks for, keeps its timetable when the file breaks, and starts from its kept
copy when the share is gone. Then an office and another school's office run beside the follower,
each in a network namespace of its own (the ports are fixed): an edit at the office reaches the
follower with nobody pressing publish, and the other school's file is refused until the follower
is told to take it. Prints 'N passed, N failed'."""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(__file__))
from common import only_loopback  # noqa: E402
from program_test import Linux, check, fresh, get_state, lines, wait_for, RESULTS  # noqa: E402

PORT = 47352


def action(request):
    c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    body = json.dumps(request, ensure_ascii=False).encode()
    c.request("POST", "/api/action", body=body,
              headers={"Host": f"127.0.0.1:{PORT}", "Content-Type": "application/json"})
    r = c.getresponse()
    data = r.read()
    assert r.status == 200, f"{request} answered HTTP {r.status}: {data[:300]!r}"
    return json.loads(data)


def monday(p, appdata):
    with open(os.path.join(p.data_dir(appdata), "config.json"), encoding="utf-8") as f:
        cfg = json.load(f)
    return [t["time"] for t in cfg["schedule"]["monday"]]


class Running:
    def __init__(self, p, appdata, blog):
        self.p, self.proc = p, p.start(appdata, blog, ["--background"])

    def __enter__(self):
        if not wait_for(lambda: get_state() is not None, 30):
            raise RuntimeError("the program did not answer")
        return self

    def __exit__(self, *exc):
        self.p.quit(self.proc)


def follow_state():
    s = get_state()
    return (s or {}).get("follow")


def isolated(argv):
    """The command in a network namespace of its own, as scripts/lib/netns.sh makes them."""
    for how in (["--net"], ["--map-root-user", "--net"]):
        if subprocess.run(["unshare", *how, "true"], capture_output=True).returncode == 0:
            return ["unshare", *how, "--", "bash", "-c", 'ip link set lo up && exec "$@"', "isolated",
                    *argv]
    raise RuntimeError("cannot make a network namespace of its own")


def serve_commands(appdata, blog):
    """Child mode, in a namespace of its own: runs one copy and answers one JSON line per line
    read, {"act": request} with the action's reply and {"state": true} with the state."""
    p = Linux()
    proc = p.start(appdata, blog, ["--background"])
    try:
        ok = wait_for(lambda: get_state() is not None, 30)
        print(json.dumps({"ready": bool(ok)}), flush=True)
        for line in sys.stdin:
            cmd = json.loads(line)
            if "act" in cmd:
                out = action(cmd["act"])
            else:
                out = get_state()
            print(json.dumps(out, ensure_ascii=False), flush=True)
    finally:
        p.quit(proc)
    return 0


class Remote:
    """A copy running in a network namespace of its own, driven through serve_commands."""

    def __init__(self, appdata, blog):
        self.proc = subprocess.Popen(
            isolated([sys.executable, os.path.abspath(__file__), "--serve", appdata, blog]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def _ask(self, cmd):
        self.proc.stdin.write(json.dumps(cmd, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def __enter__(self):
        ready = json.loads(self.proc.stdout.readline() or "{}")
        if not ready.get("ready"):
            raise RuntimeError("the copy in its own namespace did not answer")
        return self

    def act(self, request):
        return self._ask({"act": request})

    def state(self):
        return self._ask({"state": True})

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def monday_of(path):
    with open(path, encoding="utf-8") as f:
        return [t["time"] if isinstance(t, dict) else t for t in json.load(f)["schedule"]["monday"]]


def side_by_side(p, root, office, office_log, follower, follower_log):
    """The office, another school's office and the follower at once."""
    share = os.path.join(root, "share2")
    os.makedirs(share)
    shared = os.path.join(share, "merovin-settings.json")
    _, stranger, stranger_log = fresh("stranger")
    try:
        with Remote(office, office_log) as o, Remote(stranger, stranger_log) as x, \
                Running(p, follower, follower_log):
            r = o.act({"op": "publish_settings", "value": shared})
            check("office: publishes to the new share", r["ok"], r)
            r = action({"op": "set_follow", "value": shared})
            took = wait_for(lambda: "10:30" not in monday(p, follower) and
                            monday(p, follower) == monday_of(shared), 10)
            check("follower: follows the new share", r["ok"] and took, (r, monday(p, follower)))

            # An edit at the office, and nobody presses publish.
            t0 = time.time()
            r = o.act({"op": "add_time", "day": "monday", "time": "10:30"})
            reached = wait_for(lambda: "10:30" in monday_of(shared), 8)
            took_s = time.time() - t0
            check("office: an edit reaches the share by itself within 5 s",
                  r["ok"] and reached and took_s <= 5.5, (r, round(took_s, 1), monday_of(shared)))
            published = (o.state() or {}).get("follow", {}).get("published") or ""
            check("office: its page says when it published", published.startswith("פורסם ב-"),
                  published)
            action({"op": "check_follow"})
            took = wait_for(lambda: "10:30" in monday(p, follower), 10)
            check("follower: takes the office's edit without a publish at the office", took,
                  monday(p, follower))
            log = [e for e in get_state()["ringLog"] if e.get("kind") == "follow"]
            check("follower: its ring log says what changed",
                  log and "צלצול אחד נוסף ביום שני" in log[0].get("detail", ""), log[:1])
            told = [l for l in lines(os.path.join(p.data_dir(follower), "veltano.log"))
                    if "took the timetable from " + shared in l]
            check("follower: veltano.log says it in English",
                  told and told[-1].endswith(": 1 bell added on Monday"), told[-1:])

            # Another school's office writes its own timetable to the same file.
            r = x.act({"op": "add_time", "day": "monday", "time": "06:06"})
            r = x.act({"op": "publish_settings", "value": shared})
            check("stranger: publishes over the share's settings file", r["ok"], r)
            action({"op": "check_follow"})
            told = wait_for(lambda: (follow_state() or {}).get("canAccept"), 10)
            fs = follow_state() or {}
            check("follower: refuses the other school's file and names both offices",
                  told and "06:06" not in monday(p, follower) and "10:30" in monday(p, follower)
                  and (fs.get("problem") or "").startswith("הקובץ לא נלקח: הוא פורסם במחשב "),
                  (fs, monday(p, follower)))
            r = action({"op": "follow_accept"})
            took = wait_for(lambda: "06:06" in monday(p, follower), 10)
            check("follower: takes it once told to", r["ok"] and took and
                  not (follow_state() or {}).get("canAccept"), (r, monday(p, follower)))
    finally:
        shutil.rmtree(os.path.dirname(stranger), ignore_errors=True)


def main():
    if not only_loopback():
        print("not in a network namespace of its own: run tests/system/follow.sh")
        print("0 passed, 1 failed")
        return 1
    p = Linux()
    root = tempfile.mkdtemp(prefix="veltano-follow-")
    share = os.path.join(root, "share")
    os.makedirs(share)
    shared = os.path.join(share, "merovin-settings.json")
    _, office, office_log = fresh("office")
    _, follower, follower_log = fresh("follower")
    try:
        with Running(p, office, office_log):
            action({"op": "add_time", "day": "monday", "time": "08:00"})
            r = action({"op": "publish_settings", "value": shared})
            check("office: publish_settings succeeds", r["ok"], r)
            check("office: the share holds its settings", os.path.exists(shared) and
                  "08:00" in open(shared, encoding="utf-8").read())
            r = action({"op": "publish_settings", "value": os.path.join(root, "none", "x.json")})
            check("office: a path it cannot write is refused", not r["ok"] and r["error"], r)

        with Running(p, follower, follower_log):
            r = action({"op": "set_follow", "value": shared})
            check("follower: set_follow succeeds", r["ok"], r)
            took = wait_for(lambda: monday(p, follower) == ["08:00"], 10)
            check("follower: takes the office's timetable at once", took, monday(p, follower))
            st = wait_for(lambda: (follow_state() or {}).get("readAt"), 10)
            fs = follow_state() or {}
            check("follower: the state says where it follows and when it read",
                  st and fs.get("path") == shared and fs.get("text", "").startswith("עוקב אחרי ")
                  and fs.get("problem") is None, fs)
            r = action({"op": "add_time", "day": "monday", "time": "09:00"})
            check("follower: a local edit of the timetable is refused with where it comes from",
                  not r["ok"] and shared in (r["error"] or ""), r)
            r = action({"op": "set_paused", "value": True})
            check("follower: pause still works", r["ok"] and r["state"]["paused"], r)
            log = [e for e in get_state()["ringLog"] if e.get("kind") == "follow"]
            check("follower: the ring log has the switch", len(log) == 1 and log[0]["outcome"] == "taken", log)

            # The office's file changed on the share (as a new publish leaves it).
            with open(shared, encoding="utf-8") as f:
                doc = json.load(f)
            doc["schedule"]["monday"].append({"time": "08:45", "enabled": True})
            tmp = shared + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(doc, f, ensure_ascii=False)
            os.replace(tmp, shared)
            action({"op": "check_follow"})
            took = wait_for(lambda: monday(p, follower) == ["08:00", "08:45"], 10)
            check("follower: takes the changed file at the next check", took, monday(p, follower))

            # Half a file: never taken.
            text = open(shared, encoding="utf-8").read()
            with open(shared, "w", encoding="utf-8") as f:
                f.write(text[: len(text) // 2])
            action({"op": "check_follow"})
            told = wait_for(lambda: (follow_state() or {}).get("problem"), 10)
            check("follower: a truncated file is told and not taken",
                  told and monday(p, follower) == ["08:00", "08:45"], (follow_state(), monday(p, follower)))

        shutil.rmtree(share)
        with Running(p, follower, follower_log):
            told = wait_for(lambda: (follow_state() or {}).get("problem"), 10)
            fs = follow_state() or {}
            check("follower: a start without the share keeps the last good copy",
                  told and fs.get("readAt") and monday(p, follower) == ["08:00", "08:45"],
                  (fs, monday(p, follower)))
            check("follower: the kept copy is in its data folder",
                  os.path.exists(os.path.join(p.data_dir(follower), "followed_settings.json")))

        side_by_side(p, root, office, office_log, follower, follower_log)
    except Exception:
        check("follow test ran", False, traceback.format_exc())
    finally:
        shutil.rmtree(root, ignore_errors=True)
        for d in (office, follower):
            shutil.rmtree(os.path.dirname(d), ignore_errors=True)
    passed = sum(1 for _, ok in RESULTS if ok)
    print(f"{passed} passed, {len(RESULTS) - passed} failed")
    return 0 if passed == len(RESULTS) else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--serve":
        sys.exit(serve_commands(sys.argv[2], sys.argv[3]))
    sys.exit(main())
