#!/usr/bin/env python3
"""The built Linux program under a moved wall clock (libfaketime, its offset changed while the
program runs; the monotonic clock is left alone, as on a real computer whose clock is set), in
Asia/Jerusalem, checked through its ring log:
  - a bell passed by a forward step and still within half a minute of its time rings, late, and
    is logged once;
  - one passed beyond that is logged once as missed, with a reason that says the clock moved;
  - a step back never rings again a bell the log already has for that date and minute;
  - across the spring and autumn changes every bell is logged once, none rings twice;
  - a pause until the end of the day outlasts the clock put a day forward and back;
  - and a start with the clock a day ahead, then a start with the clock set right;
  - a first start at 10:00 tells no bell of the morning as missed;
  - killed and started again inside a bell's minute with ring_log.jsonl unreadable (a folder in
    its place), the program does not ring that bell a second time.
  - as the computer's service (--service, its data in systemd's state folder): it answers the
    page's API, a bell rings on time, a desktop start beside it ends at once and writes nothing,
    one that held the guard first is taken over when it ends, and SIGTERM stops it with a line in
    its log.
Each case runs in a network namespace of its own (the program's ports are fixed), all at once.
Run by tests/system/clock.sh. Prints 'clock: N passed, N failed'."""
import datetime
import json
import os
import signal
import subprocess
import sys
import time
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_test as harness  # noqa: E402  (the program's start-up and HTTP helpers)

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
ZONE = "Asia/Jerusalem"
TZ = ZoneInfo(ZONE)
DAYS = harness.DAYS


def epoch(local, fold=0):
    return datetime.datetime.fromisoformat(local).replace(tzinfo=TZ, fold=fold).timestamp()


class FakeClock:
    """The program's wall clock: real time plus an offset read from a file at every call."""

    def __init__(self, path):
        self.path = path
        self.offset = 0.0

    def set(self, offset):
        self.offset = offset
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{offset:+.3f}\n")
        os.replace(tmp, self.path)  # never a half-written offset

    def to(self, local, fold=0):
        """Sets the clock to the local moment `local` (a step, unless already there)."""
        self.set(epoch(local, fold) - time.time())

    def step(self, seconds):
        self.set(self.offset + seconds)

    def now(self):
        return time.time() + self.offset

    def wait_until(self, local, fold=0):
        left = epoch(local, fold) - self.now()
        if left > 0:
            time.sleep(left)


class Case:
    def __init__(self, name, times, service=False):
        self.name = name
        self.results = []
        self.program = harness.Program()
        if service:
            # The computer's folder, as systemd's StateDirectory= names it; the user's stays empty.
            self.user_data = self.program.data
            self.program.data = os.path.join(self.program.root, "state")
            os.makedirs(self.program.data)
            self.program.env["STATE_DIRECTORY"] = self.program.data
            self.program.args = ["--service"]
        self.clock = FakeClock(os.path.join(self.program.root, "faketime.rc"))
        self.program.env.update({
            "TZ": ZONE, "LD_PRELOAD": FAKETIME_LIB,
            "FAKETIME_TIMESTAMP_FILE": self.clock.path, "FAKETIME_NO_CACHE": "1",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
        self.program.env.pop("FAKETIME", None)  # it would win over the file
        doc = json.loads(json.dumps(harness.FIXTURE))
        doc.update({"skip_holidays": False, "extra_off_days": [], "date_overrides": {},
                    "profiles": [], "enabled_days": {k: True for k in DAYS},
                    "schedule": {k: [{"time": t, "enabled": True} for t in times] for k in DAYS}})
        self.program.write_config(doc)

    def check(self, what, cond, detail=""):
        self.results.append(bool(cond))
        print(("PASS " if cond else "FAIL ") + f"{self.name}: {what}" +
              ("" if cond else f"  ({detail})"), flush=True)

    def start_at(self, local, fold=0):
        self.clock.to(local, fold)
        self.program.start()

    def events(self, planned=None):
        path = os.path.join(self.program.data, "ring_log.jsonl")
        out = []
        try:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    try:
                        e = json.loads(line)
                    except ValueError:
                        continue
                    if e.get("kind") == "scheduled" and (planned is None or e.get("planned") == planned):
                        out.append(e)
        except OSError:
            pass
        return out

    def wait_for_event(self, planned, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if self.events(planned):
                return True
            time.sleep(0.05)
        return False

    def close(self):
        self.program.close()


def brief(events):
    return [(e.get("planned"), e.get("outcome"), e.get("detail"), e.get("at")) for e in events]


def rang_once(case, planned, late=False):
    ev = case.events(planned)
    rung = [e for e in ev if e["outcome"] in ("rang", "failed")]
    case.check(f"{planned} rang{' (late)' if late else ''} and is logged once",
               len(ev) == 1 and len(rung) == 1, brief(case.events()))


def missed_for_clock(case, planned):
    ev = case.events(planned)
    case.check(f"{planned} is logged once, as missed", len(ev) == 1 and ev[0]["outcome"] == "missed",
               brief(case.events()))
    # The Hebrew reason names the clock ("השעון"), not a computer that slept.
    case.check(f"{planned}: the reason says the clock moved",
               len(ev) == 1 and "שעון" in ev[0].get("detail", ""), brief(ev))


DAY = "2026-06-10"  # far from either change of the clocks
NEXT_DAY = "2026-06-11"


def forward_40_within(case):
    """07:59:45 + 40 s lands at 08:00:25: the 08:00 bell is still in its half minute."""
    case.start_at(f"{DAY} 07:59:40")
    case.clock.wait_until(f"{DAY} 07:59:45")
    case.clock.step(40)
    case.clock.wait_until(f"{DAY} 08:00:40")
    rang_once(case, f"{DAY}T08:00", late=True)
    # The log's moment shows the step took effect: the bell started after the landing.
    ev = case.events(f"{DAY}T08:00")
    case.check("the late bell started after the step landed",
               len(ev) == 1 and ev[0].get("at", "") >= f"{DAY}T08:00:24", brief(ev))


def forward_40_beyond(case):
    """07:59:55 + 40 s lands at 08:00:35: past the half minute, the bell did not ring."""
    case.start_at(f"{DAY} 07:59:50")
    case.clock.wait_until(f"{DAY} 07:59:55")
    case.clock.step(40)
    case.clock.wait_until(f"{DAY} 08:00:42")
    missed_for_clock(case, f"{DAY}T08:00")


def forward_65(case):
    """07:59:45 + 65 s lands at 08:00:50: missed, and told as a moved clock, not as sleep."""
    case.start_at(f"{DAY} 07:59:40")
    case.clock.wait_until(f"{DAY} 07:59:45")
    case.clock.step(65)
    case.clock.wait_until(f"{DAY} 08:00:56")
    missed_for_clock(case, f"{DAY}T08:00")


def back_80(case):
    """08:00 and 08:01 ring; from 08:01:05 the clock goes back 80 s, through 08:00 again."""
    case.start_at(f"{DAY} 07:59:57")
    case.check("08:00 rang at its time", case.wait_for_event(f"{DAY}T08:00", 8), brief(case.events()))
    # The minute between the two bells is skipped over: nothing lies in it.
    case.clock.to(f"{DAY} 08:00:57")
    case.check("08:01 rang at its time", case.wait_for_event(f"{DAY}T08:01", 8), brief(case.events()))
    case.clock.wait_until(f"{DAY} 08:01:05")
    case.clock.step(-80)
    case.clock.wait_until(f"{DAY} 08:00:33")
    rang_once(case, f"{DAY}T08:00")
    rang_once(case, f"{DAY}T08:01")


def spring(case):
    """2026-03-27 02:00 is 03:00: the 02:30 bell has no moment that day, 03:00 rings once."""
    case.start_at("2026-03-27 01:59:50")
    case.clock.wait_until("2026-03-27 03:00:06")
    rang_once(case, "2026-03-27T03:00")
    ev = case.events("2026-03-27T02:30")
    case.check("2026-03-27T02:30 (a time the day does not have) is logged once and did not ring",
               len(ev) == 1 and ev[0]["outcome"] == "missed", brief(case.events()))


def autumn(case):
    """2026-10-25 02:00 is 01:00 again: 01:00 and 01:59 rang in the first hour and do not ring
    in the second. The hour between is skipped over by a step forward."""
    case.start_at("2026-10-25 00:59:57")
    case.check("01:00 rang at its time", case.wait_for_event("2026-10-25T01:00", 8),
               brief(case.events()))
    case.clock.to("2026-10-25 01:58:57")
    case.check("01:59 rang at its time", case.wait_for_event("2026-10-25T01:59", 8),
               brief(case.events()))
    case.clock.to("2026-10-25 01:59:57")
    case.clock.wait_until("2026-10-25 01:00:33", fold=1)
    rang_once(case, "2026-10-25T01:00")
    rang_once(case, "2026-10-25T01:59")


def pause_day_forward_and_back(case):
    """Paused at 07:59 until the end of the day; the clock a day ahead for a few seconds and set
    right again (a computer that started with the wrong date): 08:00 stays silent."""
    case.start_at(f"{DAY} 07:59:45")
    reply = case.program.action({"op": "set_paused", "value": True, "until": "end_of_day"})
    case.check("the pause was taken", reply.get("error") is None, reply)
    case.clock.wait_until(f"{DAY} 07:59:47")
    case.clock.step(86400)
    time.sleep(3)
    case.clock.step(-86400)
    case.clock.wait_until(f"{DAY} 08:00:06")
    ev = case.events(f"{DAY}T08:00")
    case.check("08:00 is logged once, as skipped while paused",
               len(ev) == 1 and ev[0]["outcome"] == "skipped", brief(case.events()))
    case.check("the pause holds in config.json", paused_in_file(case) == (True, DAY),
               paused_in_file(case))


def pause_start_a_day_ahead(case):
    """Paused at 07:59 until the end of the day; the program then started with the clock a day
    ahead (a computer that booted with the wrong date) and started again once it was set right:
    the start a day ahead keeps the pause, and 08:00 stays silent."""
    case.start_at(f"{DAY} 07:59:40")
    reply = case.program.action({"op": "set_paused", "value": True, "until": "end_of_day"})
    case.check("the pause was taken", reply.get("error") is None, reply)
    case.program.kill9()
    case.start_at(f"{NEXT_DAY} 07:59:42")
    state = harness.get_state()
    case.check("with the clock a day ahead the pause is not in force",
               state is not None and state.get("paused") is False, state and state.get("paused"))
    case.check("with the clock a day ahead config.json keeps the pause",
               paused_in_file(case) == (True, DAY), paused_in_file(case))
    case.program.kill9()
    case.start_at(f"{DAY} 07:59:46")
    case.clock.wait_until(f"{DAY} 08:00:06")
    ev = case.events(f"{DAY}T08:00")
    case.check("08:00 is logged once, as skipped while paused",
               len(ev) == 1 and ev[0]["outcome"] == "skipped", brief(case.events()))
    case.check("the pause holds in config.json", paused_in_file(case) == (True, DAY),
               paused_in_file(case))


def paused_in_file(case):
    with open(case.program.config_path, encoding="utf-8") as f:
        doc = json.load(f)
    return doc.get("paused"), doc.get("paused_until")


def first_start_at_ten(case):
    """A new data folder started at 10:00:05: 08:00 and 09:00 were no bells of this program."""
    case.start_at(f"{DAY} 10:00:05")
    case.clock.wait_until(f"{DAY} 10:00:09")
    rang_once(case, f"{DAY}T10:00", late=True)
    case.check("no bell of the morning is logged", case.events(f"{DAY}T08:00") == [] and
               case.events(f"{DAY}T09:00") == [], brief(case.events()))


def today_outcome(state, at):
    for bell in (state or {}).get("today", []):
        if bell.get("time") == at:
            return bell.get("outcome")
    return None


def restart_in_minute_log_unreadable(case):
    """ring_log.jsonl is a folder. 08:00 rings; the program is killed at 08:00:03 and started
    again: the bell does not ring a second time."""
    os.makedirs(os.path.join(case.program.data, "ring_log.jsonl"))
    case.start_at(f"{DAY} 07:59:57")
    case.clock.wait_until(f"{DAY} 08:00:03")
    first = harness.get_state()
    case.check("the first run rang 08:00 (the bell still playing)",
               today_outcome(first, "08:00") == "rang" and first.get("playing") is True,
               first and (first.get("today"), first.get("playing")))
    case.program.kill9()
    case.program.start()
    case.clock.wait_until(f"{DAY} 08:00:09")
    second = harness.get_state()
    case.check("the second run did not ring it again",
               second is not None and today_outcome(second, "08:00") != "rang" and
               second.get("playing") is False,
               second and (second.get("today"), second.get("playing")))


def log_text(folder):
    try:
        with open(os.path.join(folder, "veltano.log"), encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def files_in(folder):
    try:
        return sorted(os.listdir(folder))
    except OSError:
        return []


def sigterm_stops(case):
    """SIGTERM ends the service with status 0, its log saying why and then that it stopped."""
    proc = case.program.proc
    proc.send_signal(signal.SIGTERM)
    try:
        rc = proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        rc = "still running after 15 s"
    case.check("SIGTERM ends the service with status 0", rc == 0, rc)
    log = log_text(case.program.data)
    asked, stopped = log.find("service: stop asked (SIGTERM); stopping"), log.rfind(" stopped")
    case.check("its log tells the SIGTERM, then the stop", 0 <= asked < stopped, log[-600:])
    case.check("its port is free afterwards", harness.get_state(timeout=1) is None)


def service(case):
    """The service rings a bell set ahead under its own clock, beside a desktop start."""
    case.start_at(f"{DAY} 07:59:45")
    state = harness.get_state()
    case.check("the service answers /api/state", state is not None and "days" in state, state)
    # The line follows the server's start, so the first answer may come a moment before it.
    started = ("started as the computer's service, control page on port 47352, data folder "
               + case.program.data)
    deadline = time.time() + 10
    log = log_text(case.program.data)
    while started not in log and time.time() < deadline:
        time.sleep(0.1)
        log = log_text(case.program.data)
    case.check("its log says it started as the service, with its data folder", started in log,
               log[-600:])
    # As at log-on, another user's or this one's: it must end, not ring beside the service.
    desktop = subprocess.run([harness.EXE, "--background"], env=dict(case.program.env,
                             APPDATA=os.path.join(case.program.root, "other")),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    case.check("a desktop start beside the service ends at once with status 0",
               desktop.returncode == 0, desktop)
    case.check("and wrote nothing of its own",
               files_in(os.path.join(case.program.root, "other", "Veltano")) == [],
               files_in(os.path.join(case.program.root, "other", "Veltano")))
    case.check("the service still answers", harness.get_state() is not None)
    # Two users' trays, each of a session of its own; a second tray in a session ends at once.
    trays = [start_tray(case, who) for who in ("first", "second")]
    try:
        for who, _ in trays:
            case.check(f"the {who} user's tray shows the service's next bell",
                       wait_for_log(tray_log(case, who), f"next bell {DAY}T08:00:00"),
                       read_text(tray_log(case, who))[-400:])
        again = subprocess.run([harness.EXE, "--tray"], env=tray_env(case, "first"),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        case.check("a second tray in one session ends at once with status 0",
                   again.returncode == 0, again)
        # The second user's tray ends: the bells are the service's and ring on.
        trays[1][1].send_signal(signal.SIGTERM)
        trays[1][1].wait(timeout=10)
        case.clock.wait_until(f"{DAY} 08:00:05")
        rang_once(case, f"{DAY}T08:00")
        case.check("nothing went to the user's data folder", files_in(case.user_data) == [],
                   files_in(case.user_data))
        sigterm_stops(case)
        case.check("the remaining tray says the service is not running",
                   wait_for_log(tray_log(case, "first"), "the service is not running; tooltip"),
                   read_text(tray_log(case, "first"))[-400:])
    finally:
        for _, proc in trays:
            if proc.poll() is None:
                proc.kill()
            proc.wait()


def tray_env(case, who):
    return dict(case.program.env, APPDATA=os.path.join(case.program.root, who),
                XDG_RUNTIME_DIR=os.path.join(case.program.root, who))


def tray_log(case, who):
    return os.path.join(case.program.root, who, "Veltano", "tray.log")


def start_tray(case, who):
    os.makedirs(os.path.join(case.program.root, who), exist_ok=True)
    return who, subprocess.Popen([harness.EXE, "--tray"], env=tray_env(case, who),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.STDOUT)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def wait_for_log(path, text, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(path, encoding="utf-8") as f:
                if text in f.read():
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def service_after_desktop(case):
    """A desktop copy holds the guard first: the service waits, says so, and takes over when it
    ends."""
    desktop = harness.Program()
    try:
        desktop.start()
        case.program.proc = subprocess.Popen([harness.EXE, "--service"], env=case.program.env,
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.STDOUT)
        end = time.time() + 15
        while time.time() < end and "takes over" not in log_text(case.program.data):
            time.sleep(0.1)
        log = log_text(case.program.data)
        case.check("the waiting service says who rings the bells",
                   "another copy of Merovin rings the bells (user " in log
                   and "the service takes over once it has ended" in log, log[-600:])
        case.check("and rings nothing meanwhile", "ring_log.jsonl" not in files_in(case.program.data),
                   files_in(case.program.data))
        desktop.kill9()
        end = time.time() + 20
        while time.time() < end and "started as the computer's service" not in log_text(
                case.program.data):
            time.sleep(0.1)
        case.check("the service took over once the desktop copy ended",
                   "started as the computer's service" in log_text(case.program.data)
                   and harness.get_state() is not None, log_text(case.program.data)[-600:])
        sigterm_stops(case)
    finally:
        desktop.close()


CASES = {f.__name__: (f, times, kind == "service") for f, times, kind in [
    (forward_40_within, ["08:00"], ""), (forward_40_beyond, ["08:00"], ""),
    (forward_65, ["08:00"], ""), (back_80, ["08:00", "08:01"], ""),
    (spring, ["02:30", "03:00"], ""), (autumn, ["01:00", "01:59"], ""),
    (pause_day_forward_and_back, ["08:00"], ""), (pause_start_a_day_ahead, ["08:00"], ""),
    (first_start_at_ten, ["08:00", "09:00", "10:00"], ""),
    (restart_in_minute_log_unreadable, ["08:00"], ""),
    (service, ["08:00"], "service"), (service_after_desktop, ["08:00"], "service")]}


def run_case(name):
    f, times, as_service = CASES[name]
    case = Case(name, times, as_service)
    try:
        f(case)
    except Exception as e:  # a case that cannot run is a failure of its own
        case.check("ran", False, repr(e))
    finally:
        case.close()
    return 0 if all(case.results) else 1


def isolated(argv):
    """The command in a network namespace of its own, as scripts/lib/netns.sh makes them."""
    for how in (["--net"], ["--map-root-user", "--net"]):
        if subprocess.run(["unshare", *how, "true"], capture_output=True).returncode == 0:
            return ["unshare", *how, "--", "bash", "-c", 'ip link set lo up && exec "$@"', "isolated",
                    *argv]
    raise SystemExit("cannot make a network namespace of its own")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--case":
        return run_case(sys.argv[2])
    if not os.path.exists(harness.EXE) or not os.path.exists(FAKETIME_LIB):
        print(f"FAIL program and libfaketime present ({harness.EXE}, {FAKETIME_LIB})")
        print("clock: 0 passed, 1 failed")
        return 1
    t0 = time.time()
    procs = {name: subprocess.Popen(isolated([sys.executable, os.path.abspath(__file__), "--case",
                                              name]),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
             for name in CASES}
    passed = failed = 0
    for name, p in procs.items():
        out, _ = p.communicate(timeout=240)
        sys.stdout.write(out)
        passed += sum(1 for line in out.splitlines() if line.startswith("PASS "))
        failed += sum(1 for line in out.splitlines() if line.startswith("FAIL "))
        if p.returncode != 0 and not any(line.startswith("FAIL ") for line in out.splitlines()):
            failed += 1
            print(f"FAIL {name}: ended with {p.returncode}")
    print(f"clock: {time.time() - t0:.0f} s")
    print(f"clock: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
