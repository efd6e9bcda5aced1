#!/usr/bin/env python3
"""Two copies of the Linux program, one after the other, each with its own data folder: the
office's publishes its settings to a folder that stands for the share, the follower takes them,
takes a changed file at the check an action asks for, keeps its timetable when the file breaks,
and starts from its kept copy when the share is gone. Prints 'N passed, N failed'."""
import http.client
import json
import os
import shutil
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(__file__))
from common import only_loopback  # noqa: E402
from program_test import Linux, check, fresh, get_state, wait_for, RESULTS  # noqa: E402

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
    sys.exit(main())
