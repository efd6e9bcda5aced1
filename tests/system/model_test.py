#!/usr/bin/env python3
"""A stateful, randomised test of the built Linux program: random sequences of the page's actions
over HTTP (and restores through /api/import, and now and then a kill -9 and a restart), checked
after every step against a small model of the settings written here from the intended
behaviour:
  - a refused edit changes nothing;
  - undo takes back exactly the latest undoable edit's own change (what that edit touched and
    nobody has changed since) and nothing else; it is refused while the timetable is locked;
  - a restore replaces the document, keeps this computer's acceptance of the agreement, and is
    one undo step; a bad document is refused and changes nothing;
  - config.json always equals the model; after a kill -9 the program is back at the last
    acknowledged state;
  - once it publishes to a share, a second copy (in a network namespace of its own) that follows
    the file holds exactly the model's timetable, special days, days off, sound and volume.
Run by tests/system/model.sh (in a network namespace of its own). MODEL_SEED replays a run,
MODEL_SEED=random draws new sequences; MODEL_EXAMPLES and MODEL_STEPS size it. Prints 'model: N passed, N failed'."""
import copy
import datetime
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

# The sequences the test command runs (see main).
FIXED_SEED = 20261221

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import only_loopback  # noqa: E402
from hypothesis import HealthCheck, Phase, seed, settings
from hypothesis.internal.conjecture import engine
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule, \
    run_state_machine_as_test

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = os.environ.get("VELTANO_EXE", os.path.join(TOP, "build", "linux", "Veltano"))
FAKE_BROWSER = os.path.join(TOP, "build", "linux", "tests", "fake_browser")
PORT = 47352
DAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"]
TODAY = datetime.date.today()


def day_after(n):
    return (TODAY + datetime.timedelta(days=n)).isoformat()


# Inputs the page can send, good and bad, kept small so that sequences meet each other's data.
TIMES = ["08:00", "08:45", "9:30", " 10:15 ", "12:00", "23:59", "0:05"]
BAD_TIMES = ["24:00", "12:60", "abc", "", "8.30", "\u0661\u0662:\u0660\u0660", "123:00"]
REMOVE_TIMES = ["08:00", "08:45", "09:30", "10:15", "12:00", "23:59", "00:05", "9:30", "07:10"]
LABELS = ["שיעור 1", "  הפסקה  ", "", "א" * 40, "ב" * 41, "x"]
PROFILE_NAMES = ["יום קצר", " יום קצר ", "מבחנים", "", "ל" * 41, "ערב"]
OFF_DATES = [day_after(3), day_after(10), day_after(40), day_after(-2), "2099-02-30", "bad",
             day_after(3) + " "]
SPECIAL_DATES = [day_after(3), day_after(5), day_after(40), day_after(-3), "2099-02-30", "x"]
OFF_NAMES = ["", "יום ספורט", "ש" * 41]
HOLIDAY_KEYS = ["2030-04-01|2030-04-09|פסח", "k2", "  k2 ", "", "   "]
VOLUMES = [0, 37, 85, 100, 150, -5]
DURATIONS = [0, 3, 5, 30, 120, 500]
SOUNDS = ["", "/school/sounds/ring.wav", "C:\\bells\\short.mp3"]
# Local ranges of days off: starts and ends that meet, overlap, repeat, run backwards, lie in the
# past, last over a year or are no date.
RANGE_STARTS = [day_after(30), day_after(33), day_after(-10), day_after(60), "2099-02-30", "bad"]
RANGE_ENDS = [day_after(34), day_after(40), day_after(-3), day_after(30), day_after(33),
              day_after(62), day_after(420), "2099-02-30"]
RANGE_NAMES = ["", "חופשת פסח", "ש" * 41]
CALENDARS = ["jewish", "muslim", "christian_latin", "christian_orthodox", "druze"]


# ---------------------------------------------------------------- the model

def is_real_date(text):
    """Whether a dddd-dd-dd text is a day of the calendar (no 30 February)."""
    try:
        datetime.date.fromisoformat(text)
        return True
    except ValueError:
        return False


def parse_time(text):
    """The intended time rule: one or two ASCII digits, a colon, two ASCII digits, ASCII blanks
    around; "HH:MM", or "range" for a time of that form that does not exist, or None."""
    m = re.fullmatch(r"[ \t\r\n\f\v]*([0-9]{1,2}):([0-9]{2})[ \t\r\n\f\v]*", text)
    if not m:
        return None
    h, mi = int(m.group(1)), int(m.group(2))
    if h > 23 or mi > 59:
        return "range"
    return f"{h:02d}:{mi:02d}"


def is_calendar_date(text):
    if not re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", text):
        return False
    try:
        datetime.date.fromisoformat(text)
        return True
    except ValueError:
        return False


def blank_entry():
    return {"enabled": True, "label": "", "sound": ""}


class Model:
    """The settings as the page means them. Times are kept as {"HH:MM": entry}; order is the
    program's business and is checked apart (sorted and unique)."""

    COMPUTER = ("paused", "autostart", "eula_accepted", "tray_hint_shown", "keep_awake")

    def __init__(self, doc):
        self.s = from_document(doc)
        self.undo = []  # (before, after) records of the undoable edits, newest last

    # The parts an undo works on, one value each: every bell, every day's switch, every profile,
    # special day, day off, its name, ignored holiday and the general settings. The lock and this
    # computer's switches are never part of an edit's own change.
    @staticmethod
    def units(s):
        u = {}
        for i, d in enumerate(s["week"]):
            u[("day", i)] = d["enabled"]
            for t, e in d["times"].items():
                u[("t", i, t)] = tuple(sorted(e.items()))
        for pid, p in s["profiles"].items():
            u[("profile", pid)] = p["name"]
            for t, e in p["times"].items():
                u[("t", pid, t)] = tuple(sorted(e.items()))
        for date, pid in s["overrides"].items():
            u[("ovr", date)] = pid
        for date in s["off"]:
            u[("off", date)] = True
        for date, name in s["off_names"].items():
            u[("offname", date)] = name
        for key in s["ignored"]:
            u[("ign", key)] = True
        for k in ("audio_file", "duration_seconds", "volume", "skip_holidays", "school_calendar"):
            u[("v", k)] = s[k]
        return u

    @staticmethod
    def from_units(u, keep):
        s = copy.deepcopy(keep)
        s["week"] = [{"enabled": u.get(("day", i), True), "times": {}} for i in range(7)]
        s["profiles"] = {k[1]: {"name": v, "times": {}} for k, v in u.items() if k[0] == "profile"}
        s["overrides"] = {k[1]: v for k, v in u.items() if k[0] == "ovr"}
        s["off"] = sorted(k[1] for k in u if k[0] == "off")
        s["off_names"] = {k[1]: v for k, v in u.items() if k[0] == "offname"}
        s["ignored"] = {k[1] for k in u if k[0] == "ign"}
        for k, v in u.items():
            if k[0] == "t":
                where = k[1]
                table = s["week"][where] if isinstance(where, int) else s["profiles"].get(where)
                if table is not None:
                    table["times"][k[2]] = dict(v)
            elif k[0] == "v":
                s[k[1]] = v
        return s

    def undoable(self, before):
        self.undo.append((before, copy.deepcopy(self.s)))
        del self.undo[:-20]

    def take_back(self):
        before, after = self.undo.pop()
        before, now = copy.deepcopy(before), self.s
        # A profile is one thing, its id only a handle: ids are reused once the highest is gone.
        # A profile the edit removed comes back as the same profile (its name, times and special
        # days); when a later profile has taken its id it comes back under the next free one
        # (one more than the highest in use), and the later profile stays a profile of its own.
        # Meanwhile it is keyed by a token no other state has, so that no other profile's parts
        # are mistaken for its own.
        added = [pid for pid in after["profiles"] if pid not in before["profiles"]]
        # One that a special day given since uses stays too: that later edit relies on it.
        used_since = {pid for d, pid in now["overrides"].items() if after["overrides"].get(d) != pid}
        gone = {pid for pid in added
                if now["profiles"].get(pid) == after["profiles"][pid] and pid not in used_since}
        ids = [pid for pid in now["profiles"] if pid not in gone]
        token, final = {}, {}
        for pid in before["profiles"]:
            if pid in after["profiles"]:
                continue
            back = pid
            if pid in ids:
                back = "p%d" % (max(id_number(i) for i in ids) + 1)
            ids.append(back)
            token[pid] = "back:" + pid
            final[token[pid]] = back
        before["profiles"] = {token.get(pid, pid): p for pid, p in before["profiles"].items()}
        before["overrides"] = {d: token.get(pid, pid) for d, pid in before["overrides"].items()}
        # A profile the edit added goes only when nobody has changed it since; else it stays
        # whole, with the later change in it.
        kept = {pid for pid in added if pid not in gone}
        b, a, c = self.units(before), self.units(after), self.units(now)
        named_back = []
        for k in set(b) | set(a):
            if k[0] in ("profile", "t") and k[1] in kept:
                continue
            # Only what this edit changed and nothing since has changed again goes back.
            if a.get(k) != b.get(k) and c.get(k) == a.get(k):
                if k in b:
                    c[k] = b[k]
                    if k[0] == "profile":
                        named_back.append(k[1])
                else:
                    c.pop(k, None)
        s = self.from_units(c, now)
        # The local ranges as the program puts them back: those the edit added go, those it
        # removed come back, except over dates a range added since has taken (that later edit
        # decided them).
        b_r, a_r = set(before["ranges"]), set(after["ranges"])
        ranges = [r for r in now["ranges"] if not (r in a_r and r not in b_r)]
        later = [r for r in ranges if r not in a_r]
        for r in before["ranges"]:
            if r not in a_r and r not in ranges and not any(overlap(r, o) for o in later):
                ranges.append(r)
        s["ranges"] = sorted(ranges, key=lambda r: (r[0], r[1]))
        order = list(before["profiles"])
        # The program's order, which decides the ids above: the profiles in their present order,
        # and each that comes back at its old place (or at the end).
        places = [pid for pid in now["profiles"] if pid in s["profiles"]]
        for i, pid in enumerate(order):
            if pid in final:
                places.insert(min(i, len(places)), pid)
        places += [pid for pid in s["profiles"] if pid not in places]
        s["profiles"] = {final.get(pid, pid): s["profiles"][pid] for pid in places}
        s["overrides"] = {d: final.get(pid, pid) for d, pid in s["overrides"].items()}
        # A day off the undo brings back on a date given a special day since stays away: that
        # later edit decided the date (a date is never both), and a name goes with its day off.
        s["off"] = [d for d in s["off"] if d not in s["overrides"]]
        s["off_names"] = {d: n for d, n in s["off_names"].items() if d in s["off"]}
        # Names stay unique: a profile that has the name now (a later edit) keeps it, and one the
        # undo brought back or named back gets the first free " 2", " 3", ... (in the order the
        # profiles had before the edit). The program's rule too (SettingsStore::undo).
        named_back = [final.get(pid, pid) for pid in sorted(named_back, key=order.index)]
        taken = {p["name"] for pid, p in s["profiles"].items() if pid not in named_back}
        for pid in named_back:
            name, n = s["profiles"][pid]["name"], 2
            while name in taken:
                suffix = " %d" % n
                name, n = s["profiles"][pid]["name"][:40 - len(suffix)].strip() + suffix, n + 1
            s["profiles"][pid]["name"] = name
            taken.add(name)
        self.s = s


def overlap(a, b):
    return a[0] <= b[1] and b[0] <= a[1]


def days_between(a, b):
    """Days from a to b when both are real dates (yyyy-mm-dd), else None."""
    try:
        if not (re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", a) and
                re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", b)):
            return None
        return (datetime.date.fromisoformat(b) - datetime.date.fromisoformat(a)).days
    except ValueError:
        return None


def ranges_of(items):
    """The local ranges of a document as the program reads them: real dates, at most a year,
    each (start, end) once, sorted; a one-day range is a single day off (not made here)."""
    out, seen = [], set()
    for it in items:
        r = (it["start"], it["end"], it.get("name", ""))
        span = days_between(r[0], r[1])
        if span is None or span < 0 or span >= 366 or (r[0], r[1]) in seen:
            continue
        seen.add((r[0], r[1]))
        out.append(r)
    return sorted(out, key=lambda r: (r[0], r[1]))


def id_number(pid):
    """The number of an id the program made ("p12"), else 0 (as the program counts them)."""
    return int(pid[1:]) if re.fullmatch(r"p[0-9]{1,11}", pid) else 0


def from_document(doc):
    """A canonical settings document (as this test writes them) in the model's form."""
    s = {
        "audio_file": doc.get("audio_file", ""),
        "duration_seconds": doc.get("duration_seconds", 12),
        "volume": round(doc.get("volume", 0.85) * 100),
        "autostart": doc.get("autostart", True),
        "paused": doc.get("paused", False),
        "skip_holidays": doc.get("skip_holidays", True),
        "off": sorted(doc.get("extra_off_days", [])),
        "ignored": set(doc.get("ignored_holidays", [])),
        "tray_hint_shown": doc.get("tray_hint_shown", False),
        "eula_accepted": doc.get("eula_accepted", False),
        "schedule_locked": doc.get("schedule_locked", False),
        "week": [],
        "profiles": {},
        "overrides": dict(doc.get("date_overrides", {})),
        "off_names": dict(doc.get("extra_off_day_names", {})),
        "keep_awake": doc.get("keep_awake", True),
        "school_calendar": doc.get("school_calendar", "jewish")
        if doc.get("school_calendar") in CALENDARS else "jewish",
        "language": "ar" if doc.get("language") == "ar" else "he",
        "paused_until": doc.get("paused_until", ""),
        "ranges": ranges_of(doc.get("extra_off_ranges", [])),
    }
    enabled = doc.get("enabled_days", {})
    for i, key in enumerate(DAYS):
        s["week"].append({"enabled": enabled.get(key, i != 6),
                          "times": times_of(doc.get("schedule", {}).get(key, []))})
    for p in doc.get("profiles", []):
        s["profiles"][p["id"]] = {"name": p["name"], "times": times_of(p.get("times", []))}
    return s


def times_of(items):
    out = {}
    for it in items:
        if isinstance(it, str):
            out[it] = blank_entry()
        else:
            out[it["time"]] = {"enabled": bool(it.get("enabled", True)),
                               "label": it.get("label", ""), "sound": it.get("sound", "")}
    return out


def to_document(s):
    """The model as a canonical config document (for the fixture and for restores)."""
    def times(t):
        out = []
        for k in sorted(t):
            e = {"time": k, "enabled": t[k]["enabled"]}
            if t[k]["label"]:
                e["label"] = t[k]["label"]
            if t[k]["sound"]:
                e["sound"] = t[k]["sound"]
            out.append(e)
        return out
    doc = {
        "audio_file": s["audio_file"], "duration_seconds": s["duration_seconds"],
        "volume": s["volume"] / 100, "autostart": s["autostart"], "paused": s["paused"],
        "skip_holidays": s["skip_holidays"], "extra_off_days": list(s["off"]),
        "ignored_holidays": sorted(s["ignored"]), "tray_hint_shown": s["tray_hint_shown"],
        "eula_accepted": s["eula_accepted"], "schedule_locked": s["schedule_locked"],
        "enabled_days": {k: s["week"][i]["enabled"] for i, k in enumerate(DAYS)},
        "schedule": {k: times(s["week"][i]["times"]) for i, k in enumerate(DAYS)},
        "profiles": [{"id": pid, "name": p["name"], "times": times(p["times"])}
                     for pid, p in s["profiles"].items()],
        "date_overrides": dict(s["overrides"]),
    }
    if s["off_names"]:
        doc["extra_off_day_names"] = dict(s["off_names"])
    doc["keep_awake"] = s["keep_awake"]
    # The members added since, each only when it is not the default, as the program writes them.
    if s["school_calendar"] != "jewish":
        doc["school_calendar"] = s["school_calendar"]
    if s["language"] != "he":
        doc["language"] = s["language"]
    if s["paused_until"]:
        doc["paused_until"] = s["paused_until"]
    if s["ranges"]:
        doc["extra_off_ranges"] = [{"start": a, "end": b, "name": n} for a, b, n in s["ranges"]]
    return doc


FIXTURE = {
    "audio_file": "", "duration_seconds": 12, "volume": 0.85, "autostart": True, "paused": False,
    "skip_holidays": True, "extra_off_days": [day_after(20)], "ignored_holidays": [],
    "tray_hint_shown": False, "eula_accepted": True, "schedule_locked": False,
    "enabled_days": {k: k != "saturday" for k in DAYS},
    "schedule": {"sunday": [{"time": "08:00", "enabled": True, "label": "שיעור 1"},
                            {"time": "09:30", "enabled": True}],
                 "monday": [{"time": "08:00", "enabled": True}, {"time": "12:00", "enabled": False}],
                 "tuesday": [], "wednesday": [{"time": "10:15", "enabled": True,
                                               "sound": "/school/sounds/ring.wav"}],
                 "thursday": [], "friday": [{"time": "08:45", "enabled": True}], "saturday": []},
    "profiles": [{"id": "p1", "name": "יום קצר", "times": [{"time": "08:00", "enabled": True}]}],
    "date_overrides": {day_after(5): "p1"},
    "keep_awake": True,
}


# ---------------------------------------------------------------- the program

def call(method, path, body=None, timeout=10):
    """One request in one write (a head and a body sent apart would wait on the delayed ACK of
    the first), read to the server's close."""
    body = body or b""
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: close\r\n"
    if method == "POST":
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    try:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(head.encode() + b"\r\n" + body)
        chunks = []
        while True:
            b = s.recv(1 << 16)
            if not b:
                break
            chunks.append(b)
    finally:
        s.close()
    raw = b"".join(chunks)
    if not raw.startswith(b"HTTP/"):
        raise ConnectionError(f"{method} {path}: no answer, only {raw[:80]!r}")
    top, _, rest = raw.partition(b"\r\n\r\n")
    status = int(top.split(b" ", 2)[1])
    m = re.search(rb"(?im)^content-length:\s*(\d+)", top)
    return status, rest[:int(m.group(1))] if m else rest


def get_state(timeout=3):
    try:
        status, body = call("GET", "/api/state", timeout=timeout)
        return json.loads(body) if status == 200 else None
    except (OSError, ValueError):
        return None


class Program:
    def __init__(self, root=None):
        self.root = root or tempfile.mkdtemp(prefix="veltano-model-")
        self.appdata = os.path.join(self.root, "appdata")
        self.data = os.path.join(self.appdata, "Veltano")
        os.makedirs(self.data)
        bindir = os.path.join(self.root, "bin")
        os.makedirs(bindir)
        shutil.copy(FAKE_BROWSER, os.path.join(bindir, "chromium"))
        self.env = dict(os.environ)
        self.env.update({"APPDATA": self.appdata, "LOCALAPPDATA": os.path.join(self.root, "local"),
                         "HOME": self.root, "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
                         "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
                         "FAKE_BROWSER_LOG": os.path.join(self.root, "browser.log"),
                         "PATH": bindir + ":/usr/bin:/bin", "SDL_AUDIODRIVER": "dummy"})
        self.proc = None
        self.args = ["--background"]  # as at log-on; the service's tests give "--service"

    @property
    def config_path(self):
        return os.path.join(self.data, "config.json")

    def write_config(self, doc):
        with open(self.config_path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False, indent=2)

    def start(self):
        self.starts = getattr(self, "starts", 0) + 1
        out = open(os.path.join(self.root, f"output-{self.starts}.txt"), "wb")
        self.proc = subprocess.Popen([EXE, *self.args], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=subprocess.STDOUT)
        out.close()
        end = time.time() + 20
        while time.time() < end:
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended at start with {self.proc.returncode}: "
                                     f"{self.told()}")
            if get_state() is not None:
                return
            time.sleep(0.02)
        raise AssertionError("the program did not answer /api/state within 20 s")

    def told(self):
        """What the program said: its output at this start, and error.log with the folder."""
        parts = []
        for name in (os.path.join(self.root, f"output-{self.starts}.txt"),
                     os.path.join(self.data, "error.log")):
            try:
                with open(name, encoding="utf-8", errors="replace") as f:
                    parts.append(f.read()[-1500:])
            except OSError:
                pass
        try:
            parts.append("files: " + " ".join(sorted(os.listdir(self.data))))
        except OSError:
            pass
        return " | ".join(parts)

    def kill9(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)
        # The port goes with the process; wait until nothing answers there.
        end = time.time() + 5
        while time.time() < end and get_state() is not None:
            time.sleep(0.02)

    def close(self):
        self.kill9()
        shutil.rmtree(self.root, ignore_errors=True)

    def action(self, request):
        status, body = call("POST", "/api/action", json.dumps(request, ensure_ascii=False).encode())
        assert status == 200, f"action {request} answered HTTP {status}: {body[:300]!r}"
        return json.loads(body)

    def restore(self, raw):
        status, body = call("POST", "/api/import", raw)
        assert status == 200, f"import answered HTTP {status}: {body[:300]!r}"
        return json.loads(body)


# ---------------------------------------------------------------- the follower

# The parts a computer that follows takes from the file, as canon() names them.
FOLLOWED = ("week", "profiles", "overrides", "off", "off_names", "ranges", "audio_file",
            "duration_seconds", "volume")


def isolated(argv):
    """The command in a network namespace of its own, as scripts/lib/netns.sh makes them: the
    follower's ports are the office's."""
    for how in (["--net"], ["--map-root-user", "--net"]):
        if subprocess.run(["unshare", *how, "true"], capture_output=True).returncode == 0:
            return ["unshare", *how, "--", "bash", "-c", 'ip link set lo up && exec "$@"', "isolated",
                    *argv]
    raise AssertionError("cannot make a network namespace of its own for the follower")


def serve_follower(root):
    """Child mode, in a namespace of its own: one copy, answering each JSON line of a request read
    with the line of its reply."""
    program = Program(root)
    program.start()
    print(json.dumps({"ready": True}), flush=True)
    try:
        for line in sys.stdin:
            print(json.dumps(program.action(json.loads(line)), ensure_ascii=False), flush=True)
    finally:
        program.kill9()
    return 0


class Follower:
    """One copy that follows, for the whole run: each sequence's office publishes to a share of
    its own, and the follower is pointed at it anew (so it trusts that office's first file)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="veltano-model-follower-")
        self.proc = subprocess.Popen(
            isolated([sys.executable, os.path.abspath(__file__), "--follower", self.root]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
        if not json.loads(self.proc.stdout.readline() or "{}").get("ready"):
            raise AssertionError("the follower did not start")
        self.path = None

    def act(self, request):
        self.proc.stdin.write(json.dumps(request, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def followed(self):
        try:
            with open(os.path.join(self.root, "appdata", "Veltano", "config.json"),
                      encoding="utf-8") as f:
                s = canon(from_file(json.load(f)))
        except (OSError, ValueError):
            return None
        return {k: s[k] for k in FOLLOWED}

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.root, ignore_errors=True)


FOLLOWER = []  # made at the first publish of the run


def follower():
    if not FOLLOWER:
        FOLLOWER.append(Follower())
    return FOLLOWER[0]


# ---------------------------------------------------------------- comparing

def canon_times(t):
    return sorted((k, v["enabled"], v["label"], v["sound"]) for k, v in t.items())


def canon(s):
    return {
        "week": [(d["enabled"], canon_times(d["times"])) for d in s["week"]],
        "profiles": {pid: (p["name"], canon_times(p["times"])) for pid, p in s["profiles"].items()},
        "overrides": dict(s["overrides"]), "off": sorted(s["off"]), "off_names": dict(s["off_names"]),
        "ignored": sorted(s["ignored"]), "ranges": list(s["ranges"]),
        **{k: s[k] for k in ("audio_file", "duration_seconds", "volume", "autostart", "paused",
                             "skip_holidays", "tray_hint_shown", "eula_accepted",
                             "schedule_locked", "keep_awake", "school_calendar", "language",
                             "paused_until")},
    }


def file_times(items, where):
    out = {}
    keys = []
    for it in items:
        keys.append(it["time"])
        out[it["time"]] = {"enabled": it["enabled"], "label": it.get("label", ""),
                           "sound": it.get("sound", "")}
    assert keys == sorted(set(keys)), f"config.json: times of {where} not sorted and unique: {keys}"
    return out


def from_file(doc):
    s = from_document({k: v for k, v in doc.items() if k not in ("schedule", "profiles")})
    for i, key in enumerate(DAYS):
        s["week"][i]["times"] = file_times(doc["schedule"][key], key)
    s["volume"] = round(doc["volume"] * 100)
    for p in doc["profiles"]:
        assert p["id"] not in s["profiles"], f"config.json: profile id {p['id']} twice"
        s["profiles"][p["id"]] = {"name": p["name"], "times": file_times(p["times"], p["id"])}
    assert len(doc["extra_off_days"]) == len(set(doc["extra_off_days"])), "config.json: a day off twice"
    # Written only when not the default, and then as the program reads it back.
    for key, default in (("school_calendar", "jewish"), ("language", "he"), ("paused_until", "")):
        assert doc.get(key, default) != default or key not in doc, f"config.json: {key} written as its default"
    spans = [(r["start"], r["end"]) for r in doc.get("extra_off_ranges", [])]
    assert spans == sorted(set(spans)), f"config.json: ranges not sorted and unique: {spans}"
    assert "extra_off_ranges" not in doc or spans, "config.json: an empty list of ranges written"
    assert len(doc["ignored_holidays"]) == len(set(doc["ignored_holidays"])), \
        "config.json: an ignored holiday twice"
    return s


def diff(a, b):
    return {k: (a[k], b.get(k)) for k in a if a[k] != b.get(k)}


def sound_name(path):
    p = path.rstrip("/\\")
    return re.split(r"[/\\]", p)[-1] if p else ""


def state_view(st):
    """The parts of the state document the model speaks about, in the model's terms."""
    def times(items):
        return sorted((e["time"], e["enabled"], e["label"], e["soundName"]) for e in items)
    local = sorted((h["date"], h.get("end", h["date"])) for h in st["holidays"] if h["local"])
    return {
        "week": [(d["enabled"], times(d["times"])) for d in st["days"]],
        "profiles": {p["id"]: (p["name"], times(p["times"])) for p in st["profiles"]},
        "special": sorted((d["date"], d["profile"]) for d in st["specialDays"]),
        "local_off": local,
        "school_calendar": st.get("schoolCalendar", "jewish"), "language": st.get("language", "he"),
        "paused_until": st.get("pausedUntil", ""),
        "volume": st["volume"], "duration_seconds": st["duration"], "paused": st["paused"],
        "autostart": st["autostart"], "schedule_locked": st["locked"],
        "skip_holidays": st["skipHolidays"], "keep_awake": st["keepAwake"],
        "eula_accepted": st["eulaAccepted"], "undo": st["undo"]["available"],
    }


def model_view(m):
    s = m.s

    def times(t):
        return sorted((k, v["enabled"], v["label"], sound_name(v["sound"]) if v["sound"] else "")
                      for k, v in t.items())
    today = TODAY.isoformat()
    return {
        "week": [(d["enabled"], times(d["times"])) for d in s["week"]],
        "profiles": {pid: (p["name"], times(p["times"])) for pid, p in s["profiles"].items()},
        "special": sorted((d, pid) for d, pid in s["overrides"].items() if d >= today),
        "local_off": sorted([(d, d) for d in s["off"] if is_calendar_date(d) and d >= today] +
                            [(a, b) for a, b, _ in s["ranges"] if b >= today]),
        "school_calendar": s["school_calendar"], "language": s["language"],
        # Told only while the pause holds.
        "paused_until": s["paused_until"] if s["paused"] else "",
        **{k: s[k] for k in ("volume", "duration_seconds", "paused", "autostart",
                             "schedule_locked", "skip_holidays", "keep_awake", "eula_accepted")},
        "undo": bool(m.undo),
    }


# ---------------------------------------------------------------- the machine

def good_documents():
    entry = st.fixed_dictionaries({"enabled": st.booleans(), "label": st.sampled_from(["", "שיעור 1", "א" * 40, "x"]),
                                   "sound": st.sampled_from(SOUNDS)})
    table = st.dictionaries(st.sampled_from(["07:45", "08:00", "08:45", "09:30", "12:00"]), entry,
                            max_size=4)
    profiles = st.dictionaries(st.sampled_from(["p1", "p2", "p7"]),
                               st.fixed_dictionaries({"times": table}), max_size=2)

    def build(parts):
        (week, en, profs, flags, vol, dur, off, ign), (cal, lang, ranges) = parts
        s = from_document({})
        s["eula_accepted"] = flags[0]
        s["paused"], s["skip_holidays"], s["schedule_locked"], s["keep_awake"] = flags[1:]
        s["volume"], s["duration_seconds"] = vol, dur
        for i in range(7):
            s["week"][i] = {"enabled": en[i], "times": week[i]}
        names = ["יום קצר", "מבחנים", "ערב"]
        s["profiles"] = {pid: {"name": names[n], "times": p["times"]}
                         for n, (pid, p) in enumerate(sorted(profs.items()))}
        s["off"] = sorted(set(off))
        if s["profiles"]:
            first = sorted(s["profiles"])[0]
            s["overrides"] = {day_after(5): first} if day_after(5) not in s["off"] else {}
        s["ignored"] = set(ign)
        s["school_calendar"], s["language"] = cal, lang
        s["ranges"] = ranges_of([{"start": a, "end": b, "name": n} for a, b, n in ranges])
        return to_document(s)
    return st.tuples(st.tuples(st.lists(table, min_size=7, max_size=7),
                     st.lists(st.booleans(), min_size=7, max_size=7), profiles,
                     st.tuples(*[st.booleans()] * 5), st.integers(0, 100), st.integers(5, 120),
                     st.lists(st.sampled_from(OFF_DATES[:3]), max_size=2),
                     st.lists(st.sampled_from(HOLIDAY_KEYS[:2]), max_size=2)),
        st.tuples(st.sampled_from(CALENDARS), st.sampled_from(["he", "ar"]),
                  st.lists(st.sampled_from([(day_after(30), day_after(34), "חופשה"),
                                            (day_after(32), day_after(40), ""),
                                            (day_after(-10), day_after(-3), "x"),
                                            (day_after(30), day_after(34), "אחרת")]), max_size=3))
    ).map(build)


BAD_DOCUMENTS = [b"[1, 2]", b"\"settings\"", b"42", b"null", b"{\"volume\": ", b"\xff\xfe{}",
                 b"", b"true"]

STEPS = {"n": 0}
# Every distinct failure as first seen, told at the end even when Hypothesis then gives up on a
# replay that went otherwise (a program that fails only now and then).
FAILURES = {}
SEQUENCE = []  # the steps of the sequence under way, for the failures' story


def noted(fn):
    def step(*args, **kwargs):
        if fn.__name__ != "agrees":
            SEQUENCE.append(f"{fn.__name__}({', '.join(f'{k}={v!r}' for k, v in kwargs.items())})")
        try:
            return fn(*args, **kwargs)
        except Exception as e:
            key = (fn.__name__, type(e).__name__, re.sub(r"[0-9]+", "#", str(e))[:120])
            FAILURES.setdefault(key, f"{fn.__name__}: {type(e).__name__}: {e}\n    after: " +
                                "; ".join(x[:200] for x in SEQUENCE))
            raise
    step.__name__ = fn.__name__
    step.__doc__ = fn.__doc__
    return step
# MODEL_UNDO=0 leaves undo out, to look for faults behind the ones undo finds first.
UNDO_ON = os.environ.get("MODEL_UNDO", "1") != "0"


class Machine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        SEQUENCE.clear()
        self.program = Program()
        self.program.write_config(FIXTURE)
        try:
            self.program.start()
        except BaseException as e:
            # Teardown runs only for a machine that was made; a program left running would
            # hold the fixed ports for every later sequence.
            self.program.close()
            FAILURES.setdefault(("start", str(e)), f"start: {e}")
            raise
        self.model = Model(FIXTURE)

    def teardown(self):
        self.program.close()

    # -- helpers
    def where(self, pick):
        ids = sorted(self.model.s["profiles"])
        options = [("day", d) for d in DAYS] + [("profile", i) for i in ids] + \
                  [("profile", "p999"), ("day", "funday")]
        return options[pick % len(options)]

    def table(self, where):
        kind, name = where
        if kind == "day":
            return self.model.s["week"][DAYS.index(name)]["times"] if name in DAYS else None
        p = self.model.s["profiles"].get(name)
        return p["times"] if p else None

    def send(self, request, expect_ok, label=None):
        STEPS["n"] += 1
        reply = self.program.action(request)
        assert reply["ok"] == expect_ok, \
            f"{label or request['op']}: ok is {reply['ok']} (error {reply.get('error')!r}), " \
            f"the model expected {expect_ok}"
        return reply

    def before(self):
        return copy.deepcopy(self.model.s)

    # -- timetable edits
    @rule(pick=st.integers(0, 20), time=st.sampled_from(TIMES + BAD_TIMES))
    @noted
    def add_time(self, pick, time):
        w = self.where(pick)
        t = self.table(w)
        parsed = parse_time(time)
        ok = not self.model.s["schedule_locked"] and t is not None and parsed not in (None, "range") \
            and parsed not in t
        self.send({"op": "add_time", w[0]: w[1], "time": time}, ok)
        if ok:
            t[parsed] = blank_entry()

    @rule(pick=st.integers(0, 20), times=st.lists(st.sampled_from(TIMES + BAD_TIMES[:3]),
                                                   max_size=4))
    @noted
    def add_times(self, pick, times):
        w = self.where(pick)
        t = self.table(w)
        # The page sends the pasted list as one text; an empty item is no time at all.
        items = [x for x in " ".join(times).replace(",", " ").split() if x]
        if self.model.s["schedule_locked"] or t is None or not items:
            self.send({"op": "add_times", w[0]: w[1], "times": " ".join(times)}, False)
            return
        before = self.before()
        # A time that is there already is only told when others are added, and one pasted twice
        # is added once; a paste that adds nothing but names times that are there is refused.
        new, existed, bad = [], [], False
        for x in items:
            p = parse_time(x)
            if p in (None, "range"):
                bad = True
            elif p in t:
                existed.append(p)
            elif p not in new:
                new.append(p)
        ok = not bad and (bool(new) or not existed)
        self.send({"op": "add_times", w[0]: w[1], "times": " ".join(times)}, ok)
        for p in new:
            t[p] = blank_entry()
        if new:
            self.model.undoable(before)

    @rule(pick=st.integers(0, 20), time=st.sampled_from(REMOVE_TIMES))
    @noted
    def remove_time(self, pick, time):
        w = self.where(pick)
        t = self.table(w)
        ok = not self.model.s["schedule_locked"] and t is not None
        before = self.before()
        self.send({"op": "remove_time", w[0]: w[1], "time": time}, ok)
        if ok and time in t:
            del t[time]
            self.model.undoable(before)

    @rule(pick=st.integers(0, 20), time=st.sampled_from(REMOVE_TIMES), on=st.booleans())
    @noted
    def toggle_time(self, pick, time, on):
        w = self.where(pick)
        t = self.table(w)
        self.send({"op": "toggle_time", w[0]: w[1], "time": time, "enabled": on}, t is not None)
        if t is not None and time in t:
            t[time]["enabled"] = on

    @rule(day=st.sampled_from(DAYS + ["funday"]), on=st.booleans())
    @noted
    def toggle_day(self, day, on):
        self.send({"op": "toggle_day", "day": day, "enabled": on}, day in DAYS)
        if day in DAYS:
            self.model.s["week"][DAYS.index(day)]["enabled"] = on

    @rule(pick=st.integers(0, 20), time=st.sampled_from(REMOVE_TIMES), label=st.sampled_from(LABELS))
    @noted
    def set_label(self, pick, time, label):
        w = self.where(pick)
        t = self.table(w)
        text = label.strip()
        ok = not self.model.s["schedule_locked"] and t is not None and len(text) <= 40 and time in t
        self.send({"op": "set_label", w[0]: w[1], "time": time, "label": label}, ok)
        if ok:
            t[time]["label"] = text

    @rule(pick=st.integers(0, 20), time=st.sampled_from(REMOVE_TIMES))
    @noted
    def clear_bell_sound(self, pick, time):
        w = self.where(pick)
        t = self.table(w)
        ok = not self.model.s["schedule_locked"] and t is not None and time in t
        self.send({"op": "clear_bell_sound", w[0]: w[1], "time": time}, ok)
        if ok:
            t[time]["sound"] = ""

    def copy_end(self, name):
        if name in DAYS:
            return ("day", name)
        if name in self.model.s["profiles"]:
            return ("profile", name)
        return None

    def copy_into(self, source, dests):
        src = self.table(source)
        for d in dests:
            self.table(d).clear()
            self.table(d).update(copy.deepcopy(src))
            if source[0] == "day" and d[0] == "day":
                self.model.s["week"][DAYS.index(d[1])]["enabled"] = \
                    self.model.s["week"][DAYS.index(source[1])]["enabled"]

    @rule(src=st.integers(0, 20), dest=st.lists(st.integers(0, 20), min_size=1, max_size=3),
          as_list=st.booleans())
    @noted
    def copy_day(self, src, dest, as_list):
        names = DAYS + sorted(self.model.s["profiles"]) + ["p999"]
        source_name = names[src % len(names)]
        dest_names = [names[d % len(names)] for d in dest]
        request = {"op": "copy_day", "source": source_name,
                   "dest": dest_names if as_list else dest_names[0]}
        locked = self.model.s["schedule_locked"]
        source = self.copy_end(source_name)
        ends = [self.copy_end(n) for n in (dest_names if as_list else dest_names[:1])]
        if source is None or None in ends:
            self.send(request, False)
            return
        dests = [e for e in ends if e != source]
        if not dests:
            # Onto itself: nothing to do, though a single one is still told of the lock.
            self.send(request, not (locked and not as_list))
            return
        self.send(request, not locked)
        if not locked:
            before = self.before()
            self.copy_into(source, dests)
            self.model.undoable(before)

    @rule(day=st.sampled_from(DAYS + ["", "funday"]))
    @noted
    def copy_all(self, day):
        ok = day in DAYS and not self.model.s["schedule_locked"]
        self.send({"op": "copy_all", "source": day}, ok)
        if ok:
            before = self.before()
            self.copy_into(("day", day), [("day", d) for d in DAYS if d != day])
            # The days' own switches stay.
            for i in range(7):
                self.model.s["week"][i]["enabled"] = before["week"][i]["enabled"]
            self.model.undoable(before)

    # -- profiles and special days
    def name_ok(self, name, own=None):
        text = name.strip()
        if not text or len(text) > 40:
            return False
        return all(p["name"] != text for pid, p in self.model.s["profiles"].items() if pid != own)

    @rule(name=st.sampled_from(PROFILE_NAMES))
    @noted
    def add_profile(self, name):
        ok = not self.model.s["schedule_locked"] and self.name_ok(name)
        reply = self.send({"op": "add_profile", "name": name}, ok)
        if ok:
            new = [p for p in reply["state"]["profiles"] if p["id"] not in self.model.s["profiles"]]
            assert len(new) == 1, f"add_profile: {len(new)} new profiles in the reply"
            self.model.s["profiles"][new[0]["id"]] = {"name": name.strip(), "times": {}}

    @rule(pick=st.integers(0, 10), name=st.sampled_from(PROFILE_NAMES))
    @noted
    def rename_profile(self, pick, name):
        ids = sorted(self.model.s["profiles"]) + ["p999"]
        pid = ids[pick % len(ids)]
        ok = not self.model.s["schedule_locked"] and pid in self.model.s["profiles"] and \
            self.name_ok(name, pid)
        self.send({"op": "rename_profile", "id": pid, "name": name}, ok)
        if ok:
            self.model.s["profiles"][pid]["name"] = name.strip()

    @rule(pick=st.integers(0, 10))
    @noted
    def remove_profile(self, pick):
        ids = sorted(self.model.s["profiles"]) + ["p999"]
        pid = ids[pick % len(ids)]
        ok = not self.model.s["schedule_locked"] and pid in self.model.s["profiles"]
        self.send({"op": "remove_profile", "id": pid}, ok)
        if ok:
            before = self.before()
            del self.model.s["profiles"][pid]
            self.model.s["overrides"] = {d: p for d, p in self.model.s["overrides"].items()
                                         if p != pid}
            self.model.undoable(before)

    @rule(date=st.sampled_from(SPECIAL_DATES), pick=st.integers(0, 10))
    @noted
    def set_special_day(self, date, pick):
        ids = [""] + sorted(self.model.s["profiles"]) + ["p999"]
        pid = ids[pick % len(ids)]
        s = self.model.s
        if not is_calendar_date(date):
            ok = False
        elif pid == "":
            ok = True
        else:
            ok = date >= TODAY.isoformat() and pid in s["profiles"]
        self.send({"op": "set_special_day", "date": date, "profile": pid}, ok)
        if ok and pid == "":
            s["overrides"].pop(date, None)
        elif ok:
            s["overrides"][date] = pid
            if date in s["off"]:
                s["off"].remove(date)
            s["off_names"].pop(date, None)

    # -- days off and holidays
    @rule(date=st.sampled_from(OFF_DATES), name=st.sampled_from(OFF_NAMES))
    @noted
    def add_holiday(self, date, name):
        self.add_day(date, name, {"op": "add_holiday", "date": date, "name": name})

    def add_day(self, date, name, request):
        s = self.model.s
        d = date.strip()
        ok = bool(re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", d)) and is_real_date(d) and \
            d not in s["off"] and d >= TODAY.isoformat() and len(name.strip()) <= 40
        self.send(request, ok)
        if ok:
            s["off"] = sorted(s["off"] + [d])
            if name.strip():
                s["off_names"][d] = name.strip()
            s["overrides"].pop(d, None)

    @rule(date=st.sampled_from(OFF_DATES))
    @noted
    def remove_holiday(self, date):
        s = self.model.s
        self.send({"op": "remove_holiday", "date": date}, True)
        if date in s["off"]:
            s["off"].remove(date)
        s["off_names"].pop(date, None)

    @rule(start=st.sampled_from(RANGE_STARTS), end=st.sampled_from(RANGE_ENDS),
          name=st.sampled_from(RANGE_NAMES))
    @noted
    def add_range(self, start, end, name):
        s = self.model.s
        span = days_between(start, end)
        if span == 0:
            # A one-day range is a single day off.
            return self.add_day(start, name, {"op": "add_holiday", "date": start, "end": end,
                                              "name": name})
        ok = span is not None and 0 < span < 366 and \
            not any(overlap((start, end), r) for r in s["ranges"]) and \
            end >= TODAY.isoformat() and len(name.strip()) <= 40
        self.send({"op": "add_holiday", "date": start, "end": end, "name": name}, ok)
        if ok:
            s["ranges"] = sorted(s["ranges"] + [(start, end, name.strip())], key=lambda r: (r[0], r[1]))

    @rule(pick=st.integers(0, 5), other=st.sampled_from(RANGE_ENDS))
    @noted
    def remove_range(self, pick, other):
        s = self.model.s
        # Mostly a range that is there; sometimes dates that name none.
        start, end = (s["ranges"][pick][:2] if pick < len(s["ranges"]) else (day_after(30), other))
        self.send({"op": "remove_holiday", "date": start, "end": end}, True)
        s["ranges"] = [r for r in s["ranges"] if (r[0], r[1]) != (start, end)]

    @rule(value=st.sampled_from(CALENDARS + [" muslim ", "pagan", ""]))
    @noted
    def set_school_calendar(self, value):
        s = self.model.s
        v = value.strip()
        self.send({"op": "set_school_calendar", "value": value}, v in CALENDARS)
        if v in CALENDARS and v != s["school_calendar"]:
            before = self.before()
            s["school_calendar"] = v
            self.model.undoable(before)

    @rule(value=st.sampled_from(["ar", "he", " ar ", "fr", ""]))
    @noted
    def set_language(self, value):
        v = value.strip()
        self.send({"op": "set_language", "value": value}, v in ("he", "ar"))
        if v in ("he", "ar"):
            self.model.s["language"] = v

    @rule()
    @noted
    def pause_until_tonight(self):
        self.send({"op": "set_paused", "value": True, "until": "end_of_day"}, True)
        self.model.s["paused"], self.model.s["paused_until"] = True, TODAY.isoformat()

    @rule(key=st.sampled_from(HOLIDAY_KEYS), ignored=st.booleans())
    @noted
    def ignore_holiday(self, key, ignored):
        self.send({"op": "ignore_holiday", "id": key, "ignored": ignored}, True)
        k = key.strip()
        if k and ignored:
            self.model.s["ignored"].add(k)
        elif k:
            self.model.s["ignored"].discard(k)

    # -- general settings and switches
    @rule(value=st.sampled_from(VOLUMES))
    @noted
    def set_volume(self, value):
        self.send({"op": "set_volume", "value": value}, True)
        self.model.s["volume"] = max(0, min(100, value))

    @rule(value=st.sampled_from(DURATIONS))
    @noted
    def set_duration(self, value):
        self.send({"op": "set_duration", "value": value}, True)
        self.model.s["duration_seconds"] = max(5, min(120, value or 12))

    @rule(op=st.sampled_from(["set_lock", "set_lock", "set_paused", "set_skip", "set_keep_awake",
                              "set_autostart"]), on=st.booleans())
    @noted
    def set_switch(self, op, on):
        key = {"set_lock": "schedule_locked", "set_paused": "paused", "set_skip": "skip_holidays",
               "set_keep_awake": "keep_awake", "set_autostart": "autostart"}[op]
        self.send({"op": op, "value": on}, True)
        self.model.s[key] = on
        if op == "set_paused":
            # A pause without `until` lasts until resumed.
            self.model.s["paused_until"] = ""

    # -- undo, restores, restarts
    @precondition(lambda self: UNDO_ON)
    @rule()
    @noted
    def undo(self):
        ok = bool(self.model.undo) and not self.model.s["schedule_locked"]
        self.send({"op": "undo"}, ok)
        if ok:
            self.model.take_back()

    @rule(doc=good_documents())
    @noted
    def import_good(self, doc):
        STEPS["n"] += 1
        reply = self.program.restore(json.dumps(doc, ensure_ascii=False).encode())
        assert reply["ok"] is True, f"import of a good document refused: {reply.get('error')!r}"
        before = self.before()
        new = from_document(doc)
        new["eula_accepted"] = before["eula_accepted"]
        self.model.s = new
        self.model.undoable(before)

    @rule(raw=st.sampled_from(BAD_DOCUMENTS))
    @noted
    def import_bad(self, raw):
        STEPS["n"] += 1
        reply = self.program.restore(raw)
        assert reply["ok"] is False, f"import of a bad document {raw!r} accepted"

    def publish_and_follow(self):
        """Publish to the share (from then on each change goes there by itself); the follower
        reads it and holds the model's followed parts."""
        share = os.path.join(self.program.root, "share")
        os.makedirs(share, exist_ok=True)
        path = os.path.join(share, "merovin-settings.json")
        self.send({"op": "publish_settings", "value": path}, True)
        f = follower()
        if f.path != path:
            f.act({"op": "set_follow", "value": ""})
            f.act({"op": "set_follow", "value": path})
            f.path = path
        else:
            f.act({"op": "check_follow"})
        want = {k: canon(self.model.s)[k] for k in FOLLOWED}
        end = time.time() + 5
        while (got := f.followed()) != want and time.time() < end:
            time.sleep(0.02)
        assert got == want, f"the follower's followed parts differ from the model: " \
                            f"{diff(want, got or {})}"

    @rule()
    @noted
    def kill_and_restart(self):
        # Before the kill, what the office holds is on the share and in the follower: from the
        # first restart of a sequence on, every later step runs with publishing by itself.
        # (Part of this rule, not one of its own, so the sequences drawn stay the same.)
        self.publish_and_follow()
        STEPS["n"] += 1
        self.program.kill9()
        self.program.start()
        # The undo history lives in memory only.
        self.model.undo = []

    @invariant()
    @noted
    def agrees(self):
        with open(self.program.config_path, encoding="utf-8") as f:
            on_disk = from_file(json.load(f))
        d = diff(canon(self.model.s), canon(on_disk))
        assert not d, f"config.json differs from the model: {d}"
        st_now = get_state(timeout=15)
        assert st_now is not None, \
            f"no state document (the program {'runs' if self.program.proc.poll() is None else 'ended with ' + str(self.program.proc.returncode)})"
        d = diff(model_view(self.model), state_view(st_now))
        assert not d, f"the state document differs from the model: {d}"


def restore_with_exams_day():
    """The fixture with a profile of its own and a day off more, as a backup of another day."""
    s = from_document(FIXTURE)
    s["profiles"]["p7"] = {"name": "מבחנים", "times": {}}
    s["off"] = sorted(s["off"] + [day_after(3)])
    return to_document(s)


# Sequences the random runs once found, replayed before them as they were found: each step a rule
# and its arguments, the program checked against the model after each.
FOUND = [
    ("a profile a restore brought gets a day off's date as a special day, then undo",
     lambda: [("import_good", {"doc": restore_with_exams_day()}),
              ("set_special_day", {"date": day_after(3), "pick": 2}),  # the restore's p7
              ("add_profile", {"name": "מבחנים"}),  # refused: the name is taken
              ("undo", {})]),
]


def replay_found():
    """PASS or FAIL for each sequence of FOUND; the number that failed."""
    failed = 0
    for name, steps in FOUND:
        machine = Machine()
        try:
            for rule_name, kwargs in steps():
                if rule_name == "undo" and not UNDO_ON:
                    continue
                getattr(machine, rule_name)(**kwargs)
                machine.agrees()
            print(f"PASS the sequence '{name}' agreed with the model", flush=True)
        except Exception as e:  # noqa: B902 - any failure of the sequence is told the same way
            failed += 1
            print(f"FAIL the sequence '{name}': {type(e).__name__}: {e}", flush=True)
        finally:
            machine.teardown()
    return failed


def bound_shrinking(seconds):
    """This Hypothesis shrinks a failure for up to five minutes; every try here starts the program
    and replays the steps, so the run gives it `seconds` instead (the engine then stops with its
    note on slow shrinking and reports the smallest sequence found so far)."""
    cut = 300 - seconds

    def put(runner, value):
        runner.__dict__["_deadline"] = None if value is None else value - cut
    engine.ConjectureRunner.finish_shrinking_deadline = property(
        lambda runner: runner.__dict__.get("_deadline"), put)


def main():
    if not only_loopback():
        print("not in a network namespace of its own: run tests/system/model.sh")
        print("model: 0 passed, 1 failed")
        return 1
    if not os.path.exists(EXE) or not os.path.exists(FAKE_BROWSER):
        print(f"FAIL program built ({EXE})")
        print("model: 0 passed, 1 failed")
        return 1
    # The test command runs the same sequences every time, so that its verdict is the program's
    # and not the draw's; MODEL_SEED=random explores new ones (and prints the seed to replay).
    wanted = os.environ.get("MODEL_SEED", str(FIXED_SEED))
    run_seed = random.SystemRandom().randrange(2 ** 32) if wanted == "random" else int(wanted)
    examples = int(os.environ.get("MODEL_EXAMPLES", "60"))
    steps = int(os.environ.get("MODEL_STEPS", "50"))
    print(f"model: seed {run_seed} (replay with MODEL_SEED={run_seed}), "
          f"{examples} sequences of up to {steps} steps", flush=True)
    bound_shrinking(float(os.environ.get("MODEL_SHRINK_SECONDS", "30")))
    t0 = time.time()
    found_failed = replay_found()
    machine = seed(run_seed)(Machine)
    ok = True
    try:
        run_state_machine_as_test(machine, settings=settings(
            max_examples=examples, stateful_step_count=steps, deadline=None, database=None,
            suppress_health_check=list(HealthCheck), report_multiple_bugs=True,
            phases=[Phase.generate, Phase.shrink] if os.environ.get("MODEL_SHRINK", "1") == "1"
            else [Phase.generate]))
        print(f"PASS the program agreed with the model over {STEPS['n']} steps")
    except BaseException as e:  # noqa: B902 - Hypothesis raises groups and plain errors alike
        ok = False
        traceback.print_exception(e)
        print(f"FAIL the program disagreed with the model (seed {run_seed}; "
              f"replay with MODEL_SEED={run_seed})")
    for f in FOLLOWER:
        f.close()
    for text in FAILURES.values():
        print(f"FAIL first seen: {text[:3000]}")
    print(f"model: {STEPS['n']} steps in {time.time() - t0:.1f} s", flush=True)
    failed = found_failed + (0 if ok else 1)
    print(f"model: {len(FOUND) + 1 - failed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--follower":
        sys.exit(serve_follower(sys.argv[2]))
    sys.exit(main())
