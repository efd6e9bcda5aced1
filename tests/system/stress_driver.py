#!/usr/bin/env python3
"""Stress through the real server of the built Linux program, on 127.0.0.1 only: 32 clients send
2,000 random valid and invalid actions each while others read GET /api/state, and hostile clients
(silent connections, 1 MB heads, short bodies, every Host and Origin variant) run alongside.
Afterwards config.json must equal what the state shows, every day sorted and unique, and the
server must still answer. Prints PASS/FAIL lines and 'N passed, N failed'.
Environment: VELTANO_EXE (default build/linux/Veltano), STRESS_CLIENTS, STRESS_ACTIONS."""
import json
import multiprocessing
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import only_loopback, port_taken, quiet_run  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = os.environ.get("VELTANO_EXE", os.path.join(TOP, "build", "linux", "Veltano"))
CLIENTS = int(os.environ.get("STRESS_CLIENTS", "32"))
ACTIONS = int(os.environ.get("STRESS_ACTIONS", "2000"))
READERS = 4
DEADLINE_S = 150  # the whole load phase; past it the clients stop and the run fails
DAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"]
RESULTS = []


def check(name, cond, detail=""):
    RESULTS.append(bool(cond))
    print(("PASS " if cond else "FAIL ") + name + ("" if cond else f"  ({detail})"), flush=True)


def exchange(port, data, timeout=10.0, half_close=True):
    """Sends raw bytes and reads until the server closes. Returns (status or None, head, body)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    finally:
        s.close()
    raw = b"".join(chunks)
    if not raw:
        return None, b"", b""
    head, _, body = raw.partition(b"\r\n\r\n")
    parts = head.split(b" ", 2)
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else -1
    return status, head, body


def request(port, method, path, body=None, host=None, extra=(), timeout=10.0):
    host = f"127.0.0.1:{port}" if host is None else host
    lines = [f"{method} {path} HTTP/1.1"]
    if host is not False:
        lines.append(f"Host: {host}")
    lines.extend(extra)
    payload = b""
    if body is not None:
        payload = body if isinstance(body, bytes) else json.dumps(body).encode()
        lines.append("Content-Type: application/json")
        lines.append(f"Content-Length: {len(payload)}")
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + payload
    return exchange(port, data, timeout)


def state_ok(state):
    """The state document's shape, and every day's times sorted and unique."""
    # The first fourteen keys are the page's oldest; later versions append theirs after them.
    if not isinstance(state, dict) or len(state) < 14 or len(state.get("days", [])) != 7:
        return False
    for d, key in zip(state["days"], DAYS):
        times = [t["time"] for t in d["times"]]
        if d["key"] != key or times != sorted(set(times)):
            return False
    return True


def random_action(rng):
    """A random action request: mostly valid ones, a share of invalid ones."""
    day = rng.choice(DAYS)
    t = f"{rng.randrange(7, 16)}:{rng.choice(['00', '15', '30', '45'])}"
    valid = [
        {"op": "add_time", "day": day, "time": t},
        {"op": "add_time", "day": day, "time": t},
        {"op": "remove_time", "day": day, "time": t.zfill(5)},
        {"op": "toggle_time", "day": day, "time": t.zfill(5), "enabled": rng.random() < 0.5},
        {"op": "toggle_day", "day": day, "enabled": rng.random() < 0.7},
        {"op": "copy_day", "source": rng.choice(DAYS), "dest": day},
        {"op": "set_volume", "value": rng.randrange(0, 101)},
        {"op": "set_duration", "value": rng.choice([0, 3, 12, 30, "45", 500])},
        {"op": "set_paused", "value": rng.random() < 0.3},
        {"op": "set_skip", "value": rng.random() < 0.8},
        {"op": "set_lock", "value": rng.random() < 0.15},
        {"op": "add_holiday", "date": f" 2031-0{rng.randrange(1, 10)}-1{rng.randrange(0, 10)} "},
        {"op": "remove_holiday", "date": f"2031-0{rng.randrange(1, 10)}-1{rng.randrange(0, 10)}"},
        {"op": "ignore_holiday", "id": f"2031-01-0{rng.randrange(1, 10)}|x|y", "ignored": rng.random() < 0.5},
        {"op": "set_autostart", "value": rng.random() < 0.5},
        {"op": "accept_eula"},
    ]
    if rng.random() < 0.02:
        return {"op": "copy_all", "source": day}
    if rng.random() < 0.75:
        return rng.choice(valid)
    invalid = [
        {"op": "no_such_op"},
        {},
        {"op": "add_time", "day": day, "time": "24:00"},
        {"op": "add_time", "day": "Funday", "time": "08:00"},
        {"op": "add_time", "time": "08:00"},
        {"op": "copy_day", "source": "nowhere", "dest": day},
        {"op": "copy_all", "source": 5},
        {"op": "toggle_day", "day": None, "enabled": True},
        {"op": "set_volume", "value": "abc"},
        {"op": "set_duration", "value": [1, 2]},
        {"op": "add_holiday", "date": "1.9.2031"},
        {"op": 7},
        b"[1, 2, 3]",
        b"not json",
        b'{"op": "add_time", "day": "monday", "time": "08:00"',
        b'{"op": "\xff\xfe"}',
    ]
    return rng.choice(invalid)


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_status = {}
        self.bad = []

    def add(self, status, problem=None):
        with self.lock:
            self.by_status[status] = self.by_status.get(status, 0) + 1
            if problem and len(self.bad) < 10:
                self.bad.append(problem)

    def merge(self, by_status, bad):
        for k, v in by_status.items():
            self.by_status[k] = self.by_status.get(k, 0) + v
        self.bad.extend(bad[: max(0, 10 - len(self.bad))])

    @property
    def served(self):
        """Requests the server answered (a closed-unanswered one is counted apart)."""
        return sum(v for k, v in self.by_status.items() if isinstance(k, int))


def action_client(port, seed, stop_at):
    """One client process: its actions in turn; returns its counts and first problems."""
    counters = Counters()
    _action_client(port, seed, counters, stop_at)
    return counters.by_status, counters.bad


def state_reader_process(port, done):
    counters = Counters()
    state_reader(port, counters, done)
    return counters.by_status, counters.bad, getattr(counters, "worst_get", 0.0)


def _action_client(port, seed, counters, stop_at):
    rng = random.Random(seed)
    for _ in range(ACTIONS):
        if time.time() > stop_at:
            counters.add("deadline", "deadline passed")
            return
        body = random_action(rng)
        try:
            status, _, raw = request(port, "POST", "/api/action", body)
        except OSError as e:
            counters.add("error", f"action: {e}")
            continue
        problem = None
        if isinstance(body, bytes) and b"\xff" in body:
            if status is not None:  # a body that is not UTF-8 is closed unanswered
                problem = f"non-UTF-8 body answered {status}"
        elif isinstance(body, bytes):
            if status != 400:
                problem = f"invalid body answered {status}"
        elif status in (200, 500):
            try:
                reply = json.loads(raw)
            except ValueError:
                reply = None
            if not reply or not state_ok(reply.get("state")):
                problem = f"bad reply to {body}"
            elif status == 200 and reply["ok"] != (reply["error"] is None):
                problem = f"ok and error disagree for {body}"
            elif status == 500:
                problem = f"500 for {body}"
        else:
            problem = f"status {status} for {body}"
        counters.add(status, problem)


def state_reader(port, counters, done):
    worst = 0.0
    while not done.is_set():
        t0 = time.time()
        try:
            status, _, raw = request(port, "GET", "/api/state")
            ok = status == 200 and state_ok(json.loads(raw))
        except (OSError, ValueError) as e:
            status, ok = "error", False
            raw = str(e).encode()
        worst = max(worst, time.time() - t0)
        counters.add(status, None if ok else f"GET /api/state: {status} {raw[:80]!r}")
    with counters.lock:
        counters.worst_get = max(getattr(counters, "worst_get", 0.0), worst)


def hostile(port, report):
    """Runs alongside the load; `report` collects (name, ok, detail)."""
    # 200 connections that send nothing, held open through the rest of the run.
    silent = []
    try:
        for _ in range(200):
            silent.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        report.append(("200 silent connections accepted", True, ""))
        status, _, _ = request(port, "GET", "/api/state")
        report.append(("an ordinary GET is answered while 200 silent connections wait",
                       status == 200, f"status {status}"))
    except OSError as e:
        report.append(("200 silent connections accepted", False, str(e)))

    # A head of 1 MB: refused without an answer, or with an error status; never a 200.
    try:
        big = ("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + "a" * (1 << 20) +
               "\r\n\r\n").encode()
        try:
            status, _, _ = exchange(port, big, timeout=15)
        except OSError:
            status = None  # reset while we were still sending: refused
        report.append(("1 MB head is refused", status in (None, 400, 431), f"status {status}"))
    except Exception as e:  # noqa: BLE001 - any failure here is the finding
        report.append(("1 MB head is refused", False, repr(e)))

    # A body shorter than its Content-Length, the sender then half-closing: read as far as it
    # goes, so a cut-off object is not JSON (400).
    head = (f"POST /api/action HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Content-Length: 1000\r\n\r\n").encode()
    status, _, body = exchange(port, head + b'{"op": "add_time", "day": "monday"')
    report.append(("short body with half-close answers 400", status == 400, f"status {status}"))
    # The same, the sender then waiting: the server gives up on it at its time-out without
    # holding anything else up (checked by the readers throughout).
    lingering = socket.create_connection(("127.0.0.1", port), timeout=60)
    lingering.sendall(head + b'{"op": "accept_eula"}')
    silent.append(lingering)

    # Every Host variant on GET, every Origin and Sec-Fetch-Site variant on POST.
    hosts = {
        "127.0.0.1": 200, f"127.0.0.1:{port}": 200, "localhost": 200, f"localhost:{port}": 200,
        "127.0.0.1:": 403, "localhost:abc": 403, "LOCALHOST": 403, "127.0.0.1.evil.example": 403,
        "localhost.evil.example": 403, "evil.example": 403, "127.0.0.2": 403, "[::1]": 403,
        "": 403, " 127.0.0.1": 200, False: 403,
    }
    for h, want in hosts.items():
        try:
            status, _, _ = request(port, "GET", "/api/state", host=h)
        except OSError as e:
            status = repr(e)
        report.append((f"Host {h!r} gets {want}", status == want, f"got {status}"))
    origins = {
        None: 200, f"http://127.0.0.1:{port}": 200, f"http://localhost:{port}": 200,
        "http://127.0.0.1": 403, f"https://127.0.0.1:{port}": 403, "http://evil.example": 403,
        "null": 403, f"http://127.0.0.1:{port}.evil.example": 403, "": 403,
    }
    for o, want in origins.items():
        extra = () if o is None else (f"Origin: {o}",)
        status, _, _ = request(port, "POST", "/api/action", {"op": "no_such_op"}, extra=extra)
        report.append((f"POST with Origin {o!r} gets {want}", status == want, f"got {status}"))
    for site, want in {"same-origin": 200, "none": 200, "cross-site": 403, "same-site": 403}.items():
        status, _, _ = request(port, "POST", "/api/action", {"op": "no_such_op"},
                               extra=(f"Sec-Fetch-Site: {site}",))
        report.append((f"POST with Sec-Fetch-Site {site} gets {want}", status == want,
                       f"got {status}"))
    return silent


def compare_file_with_state(config, state):
    """config.json against the state document built from the store's record."""
    problems = []
    pct = round(config["volume"] * 100)
    pairs = [("volume", pct, state["volume"]), ("duration", config["duration_seconds"], state["duration"]),
             ("paused", config["paused"], state["paused"]), ("autostart", config["autostart"], state["autostart"]),
             ("locked", config["schedule_locked"], state["locked"]),
             ("skipHolidays", config["skip_holidays"], state["skipHolidays"]),
             ("eulaAccepted", config["eula_accepted"], state["eulaAccepted"])]
    for name, a, b in pairs:
        if a != b:
            problems.append(f"{name}: file {a!r}, state {b!r}")
    for d in state["days"]:
        # The page's entries carry a label and a sound name; the file writes them only when set.
        shown = [{k: v for k, v in t.items() if k in ("time", "enabled")} for t in d["times"]]
        if config["schedule"][d["key"]] != shown:
            problems.append(f"times of {d['key']} differ")
        if config["enabled_days"][d["key"]] != d["enabled"]:
            problems.append(f"enabled of {d['key']} differs")
    local = sorted(h["date"] for h in state["holidays"] if h["local"])
    if local != sorted(config["extra_off_days"]):
        problems.append(f"local days off differ: {local} vs {config['extra_off_days']}")
    ignored = {h["id"] for h in state["holidays"] if h["ignored"]}
    if not ignored <= set(config["ignored_holidays"]):
        problems.append("ignored marks differ")
    return problems


def main():
    if not os.access(EXE, os.X_OK):
        print(f"no program at {EXE}: build the linux preset first")
        print("0 passed, 1 failed")
        return 1
    if not only_loopback():
        print("not in a network namespace of its own: run tests/system/stress.sh")
        print("0 passed, 1 failed")
        return 1

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None  # config writes flush to disk
    tmp, appdata, env = quiet_run("veltano-stress-", base)
    log = open(os.path.join(tmp, "program.log"), "wb")
    proc = subprocess.Popen([EXE], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        # The program takes the first free port of its twelve.
        port, t0 = None, time.time()
        while port is None and time.time() - t0 < 15 and proc.poll() is None:
            port = next((p for p in range(47352, 47364) if port_taken(p)), None)
            time.sleep(0.05)
        if port is None:
            check("the program answers at start", False, f"no port; exit {proc.poll()}")
            return 1
        status, _, _ = request(port, "GET", "/api/state")
        check("the program answers at start", status == 200, f"status {status}")
        if status != 200:
            return 1

        counters = Counters()
        # Clients and readers are processes of their own, so the load is not bounded by one
        # interpreter's lock.
        ctx = multiprocessing.get_context("fork")
        done = ctx.Event()
        stop_at = time.time() + DEADLINE_S
        report = []
        hostile_result = {}
        hostile_thread = threading.Thread(
            target=lambda: hostile_result.setdefault("silent", hostile(port, report)))
        started = time.time()
        results = ctx.Queue()
        readers = [ctx.Process(target=lambda: results.put(("read",) + state_reader_process(port, done)))
                   for _ in range(READERS)]
        clients = [ctx.Process(target=lambda i=i: results.put(
            ("act",) + action_client(port, 1000 + i, stop_at))) for i in range(CLIENTS)]
        for p in readers + clients:
            p.start()
        hostile_thread.start()
        acts = Counters()
        worst_get = 0.0
        pending_clients, pending_readers = CLIENTS, READERS
        while pending_clients or pending_readers:
            item = results.get(timeout=DEADLINE_S + 60)
            if item[0] == "act":
                acts.merge(item[1], item[2])
                pending_clients -= 1
                if not pending_clients:
                    hostile_thread.join(timeout=60)
                    done.set()
            else:
                counters.merge(item[1], item[2])
                worst_get = max(worst_get, item[3])
                pending_readers -= 1
        for p in readers + clients:
            p.join(timeout=10)
        counters.merge(acts.by_status, acts.bad)
        elapsed = time.time() - started

        for name, ok, detail in report:
            check(name, ok, detail)
        check("hostile clients finished", not hostile_thread.is_alive())
        print(f"load: {counters.served} requests served in {elapsed:.1f} s "
              f"({counters.served / elapsed:.0f}/s); statuses {counters.by_status}; "
              f"slowest GET /api/state {worst_get * 1000:.0f} ms", flush=True)
        check("every action and state request answered as the rules say", not counters.bad,
              "; ".join(counters.bad))
        sent = sum(v for k, v in acts.by_status.items() if k != "deadline")
        check(f"{CLIENTS} x {ACTIONS} actions sent within the deadline",
              "deadline" not in acts.by_status and sent == CLIENTS * ACTIONS, f"{sent} sent")
        check("no request failed at the socket", "error" not in counters.by_status,
              f"{counters.by_status.get('error', 0)} failed")

        status, _, raw = request(port, "GET", "/api/state")
        check("the server still answers after the load", status == 200, f"status {status}")
        for s in hostile_result.get("silent", []):
            s.close()

        # A last action to see the store's record in its reply, then the file beside it.
        status, _, raw = request(port, "POST", "/api/action", {"op": "accept_eula"})
        state = json.loads(raw)["state"] if status == 200 else None
        with open(os.path.join(appdata, "Veltano", "config.json"), encoding="utf-8") as f:
            config = json.load(f)
        check("the final action is answered", state is not None and state_ok(state))
        if state is not None:
            problems = compare_file_with_state(config, state)
            check("config.json equals the state's data", not problems, "; ".join(problems))
        sorted_unique = all(
            [e["time"] for e in config["schedule"][d]] ==
            sorted({e["time"] for e in config["schedule"][d]}) for d in DAYS)
        check("every day in config.json is sorted and unique", sorted_unique)
        check("config.json holds exactly the seven days",
              list(config["schedule"]) == DAYS and list(config["enabled_days"]) == DAYS)
        check("the program is still running", proc.poll() is None, f"exit {proc.poll()}")
        print(f"stress: {counters.served} requests served", flush=True)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        log.close()
        shutil.rmtree(tmp, ignore_errors=True)
    passed = sum(RESULTS)
    print(f"{passed} passed, {len(RESULTS) - passed} failed")
    return 0 if all(RESULTS) else 1


if __name__ == "__main__":
    sys.exit(main())
