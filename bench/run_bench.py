#!/usr/bin/env python3
"""The whole-program figures of scripts/bench, each beside the same figure of a reference server
(Python's ThreadingHTTPServer answering an equal state document), measured in one run, plus the
scheduler's lag and the Google Benchmark figures. Prints one table. All traffic goes to 127.0.0.1
of the network namespace scripts/bench runs it in.
Usage: run_bench.py BUILD_DIR   Environment: BENCH_SECONDS (per wrk run, default 5),
BENCH_IDLE_SECONDS (default 60), BENCH_TICKS (default 60), SERVER_CPUS (the cores every server is
pinned to, default 2,3), WRK_CPUS (wrk's, default 4,5), CEILING_THREADS (default 16).

The program is given a real week first (60 bells, 40 days off, through its own actions), and the
reference and the ceiling (bench/ceiling_server.cpp: threads that accept, read, write one fixed
answer and close) answer that very state text. The GET runs send Connection: close, as the page's
polls end each connection."""
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The helpers the system suites' drivers share.
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from common import only_loopback, port_taken, quiet_run  # noqa: E402
BUILD = os.path.abspath(sys.argv[1])
EXE = os.path.join(BUILD, "Veltano")
SECONDS = int(os.environ.get("BENCH_SECONDS", "5"))
IDLE_SECONDS = int(os.environ.get("BENCH_IDLE_SECONDS", "60"))
TICKS = int(os.environ.get("BENCH_TICKS", "60"))
PORT = 47352
REF_PORT = 47399
CEILING_PORT = 47400
SERVER_CPUS = os.environ.get("SERVER_CPUS", "2,3")
WRK_CPUS = os.environ.get("WRK_CPUS", "4,5")
CEILING_THREADS = os.environ.get("CEILING_THREADS", "16")


def pinned(cmd, cpus):
    return ["taskset", "-c", cpus] + cmd if shutil.which("taskset") else cmd


def post_action(port, body):
    """One POST /api/action; its reply as a dict (raises when the program refuses it)."""
    data = json.dumps(body).encode()
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        s.sendall(f"POST /api/action HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n".encode()
                  + data)
        reply = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            reply += b
    finally:
        s.close()
    out = json.loads(reply.partition(b"\r\n\r\n")[2])
    if not out.get("ok"):
        raise RuntimeError(f"action refused: {body}: {out}")
    return out


def real_week(port):
    """Twelve bells a day Sunday to Thursday (60) and 40 days off, as a school's week."""
    for day in ("sunday", "monday", "tuesday", "wednesday", "thursday"):
        for i in range(12):
            t = 7 * 60 + 40 * i
            post_action(port, {"op": "add_time", "day": day, "time": f"{t // 60:02d}:{t % 60:02d}"})
    for i in range(40):
        post_action(port, {"op": "add_holiday", "date": f"2031-{1 + i // 4:02d}-{1 + 7 * (i % 4):02d}"})


def get_state(port, timeout=2.0):
    """One GET /api/state; the body, or None."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return None
    try:
        s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        data = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    except OSError:
        return None
    finally:
        s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    return body if head.startswith(b"HTTP/1.0 200") else None


def first_answer(cmd, env, ports):
    """Starts the server; returns (process, port, milliseconds from start to its first state
    answer). The program takes the first free port of its twelve, so each is tried."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while time.perf_counter() - t0 < 10 and proc.poll() is None:
        for port in ports:
            if port_taken(port, timeout=0.2) and get_state(port, timeout=0.5) is not None:
                return proc, port, (time.perf_counter() - t0) * 1000
        time.sleep(0.001)
    proc.kill()
    proc.wait()
    raise RuntimeError(f"{cmd[0]} gave no answer within 10 s (exit {proc.returncode})")


def rss_kb(pid, field="VmRSS"):
    """Resident memory in kB; RssAnon is the process's private part, without the pages of the
    shared libraries it maps."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_ns(pid):
    """CPU time of every thread of the process, from the scheduler's own accounting."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total


def requests(port, count, workers=8):
    """`count` GET /api/state, from a few threads; returns how many failed."""
    failed = [0]
    lock = threading.Lock()
    left = [count]

    def work():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            if get_state(port, timeout=5) is None:
                with lock:
                    failed[0] += 1

    threads = [threading.Thread(target=work) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failed[0]


def wrk(port, connections, script=None):
    threads = 1 if connections == 1 else 2
    cmd = pinned(["wrk", f"-t{threads}", f"-c{connections}", f"-d{SECONDS}s", "--latency",
                  "-H", f"Host: 127.0.0.1:{port}"], WRK_CPUS)
    if script:
        cmd += ["-s", script]
    else:
        cmd += ["-H", "Connection: close"]
    cmd.append(f"http://127.0.0.1:{port}/api/state" if not script else f"http://127.0.0.1:{port}/")
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=SECONDS + 60).stdout

    def ms(label):
        m = re.search(rf"^\s+{label}\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
        if not m:
            return float("nan")
        v = float(m.group(1))
        return v / 1000 if m.group(2) == "us" else v * 1000 if m.group(2) == "s" else v

    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {"rps": float(rps.group(1)) if rps else float("nan"), "p50": ms("50%"),
            "p99": ms("99%"), "errors": (errors.group(1) if errors else "") +
            (f" non-2xx {non2xx.group(1)}" if non2xx else "")}


def google_benchmarks():
    rows = []
    for name in ("build_state_bench", "core_bench", "hebrew_calendar_bench"):
        exe = os.path.join(BUILD, "bench", name)
        out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.3"],
                             capture_output=True, text=True, timeout=600).stdout
        for b in json.loads(out)["benchmarks"]:
            rows.append((b["name"], b["real_time"], b["time_unit"]))
    return rows


def scheduler_lag(result):
    out = subprocess.run([os.path.join(BUILD, "bench", "scheduler_lag"), str(TICKS)],
                         capture_output=True, text=True, timeout=TICKS + 120).stdout
    for key, label in (("median", "median lag"), ("max", "largest lag")):
        m = re.search(rf"{label}: ([-\d.]+) ms", out)
        result[key] = float(m.group(1)) if m else float("nan")
    m = re.search(r"ticks: (\d+)", out)
    result["ticks"] = int(m.group(1)) if m else 0


def main():
    for tool in ("wrk",):
        if not shutil.which(tool):
            print(f"{tool} is missing")
            return 1
    if not only_loopback():
        print("not in a network namespace of its own: run scripts/bench")
        return 1

    tmp, _, env = quiet_run("veltano-bench-")
    prog = ref = ceiling = None
    rows = []  # (figure, program, reference, ratio text, target text)
    try:
        prog, port, prog_start = first_answer(pinned([EXE], SERVER_CPUS), env,
                                              list(range(PORT, PORT + 12)))
        time.sleep(1.0)  # the first holiday sync (400 ms after start) has had its go
        prog_rss_start = rss_kb(prog.pid)
        real_week(port)
        state_file = os.path.join(tmp, "state.json")
        with open(state_file, "wb") as f:
            f.write(get_state(port))
        ref, _, ref_start = first_answer(
            pinned([sys.executable, os.path.join(HERE, "reference_server.py"), str(REF_PORT),
                    state_file], SERVER_CPUS), dict(os.environ), [REF_PORT])
        ceiling, _, _ = first_answer(
            pinned([os.path.join(BUILD, "bench", "ceiling_server"), str(CEILING_PORT), state_file,
                    CEILING_THREADS], SERVER_CPUS), dict(os.environ), [CEILING_PORT])
        state_bytes = os.path.getsize(state_file)
        time.sleep(1.0)
        ref_rss_start = rss_kb(ref.pid)

        prog_failed = requests(port, 10000)
        ref_failed = requests(REF_PORT, 10000)
        prog_rss_10k, ref_rss_10k = rss_kb(prog.pid), rss_kb(ref.pid)
        prog_anon_10k, ref_anon_10k = rss_kb(prog.pid, "RssAnon"), rss_kb(ref.pid, "RssAnon")

        loads = {}
        ceiling_loads = {}
        for c in (1, 16, 64):
            loads[("get", c)] = (wrk(port, c), wrk(REF_PORT, c))
            if c > 1:
                ceiling_loads[c] = wrk(CEILING_PORT, c)
        ceiling.send_signal(signal.SIGKILL)
        ceiling.wait()
        mix = os.path.join(HERE, "action_mix.lua")
        loads[("post", 16)] = (wrk(port, 16, mix), wrk(REF_PORT, 16, mix))
        prog_rss_load, ref_rss_load = rss_kb(prog.pid), rss_kb(ref.pid)

        # Idle: both servers untouched for the same minute, the scheduler's lag measured meanwhile
        # in a process of its own.
        time.sleep(3)
        lag = {}
        lag_thread = threading.Thread(target=scheduler_lag, args=(lag,))
        lag_thread.start()
        p0, r0, t0 = cpu_ns(prog.pid), cpu_ns(ref.pid), time.perf_counter()
        time.sleep(IDLE_SECONDS)
        p1, r1, t1 = cpu_ns(prog.pid), cpu_ns(ref.pid), time.perf_counter()
        prog_idle = (p1 - p0) / 1e9 / (t1 - t0) * 100
        ref_idle = (r1 - r0) / 1e9 / (t1 - t0) * 100
        lag_thread.join()
    finally:
        for p in (prog, ref, ceiling):
            if p and p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)

    bench_rows = google_benchmarks()

    def ratio(a, b, higher_better=True):
        if not a or not b or a != a or b != b:
            return "-"
        return f"{a / b:.1f}x" if higher_better else f"{b / a:.1f}x better" if a < b else f"{a / b:.1f}x worse"

    def met(ok):
        return "met" if ok else "MISSED"

    g16p, g16r = loads[("get", 16)]
    for c in (1, 16, 64):
        p, r = loads[("get", c)]
        target = ""
        if c > 1:
            target = f">= 15x reference: {met(p['rps'] >= 15 * r['rps'])}"
        rows.append((f"GET /api/state, {c} conn: requests/s", f"{p['rps']:.0f}", f"{r['rps']:.0f}",
                     ratio(p["rps"], r["rps"]), target))
        if c > 1:
            top = ceiling_loads[c]
            rows.append((f"  the ceiling, {c} conn: requests/s (p99 ms)", f"{top['rps']:.0f}",
                         f"({top['p99']:.2f})", f"{p['rps'] / top['rps'] * 100:.0f} %",
                         f">= 60 % of the ceiling: {met(p['rps'] >= 0.6 * top['rps'])}"))
        rows.append((f"GET /api/state, {c} conn: p50 ms", f"{p['p50']:.2f}", f"{r['p50']:.2f}",
                     ratio(p["p50"], r["p50"], False), ""))
        rows.append((f"GET /api/state, {c} conn: p99 ms", f"{p['p99']:.2f}", f"{r['p99']:.2f}",
                     ratio(p["p99"], r["p99"], False),
                     f"< 2 ms: {met(p['p99'] < 2)}" if c > 1 else ""))
        for who, x in (("program", p), ("reference", r)):
            if x["errors"]:
                rows.append((f"  wrk errors ({who}, {c} conn)", x["errors"], "", "", ""))
    rows.insert(0, ("state text of the week, bytes", str(state_bytes), "", "", ""))
    p, r = loads[("post", 16)]
    rows.append(("POST /api/action mix, 16 conn: requests/s", f"{p['rps']:.0f}", f"{r['rps']:.0f}",
                 ratio(p["rps"], r["rps"]), ""))
    rows.append(("POST /api/action mix, 16 conn: p99 ms", f"{p['p99']:.2f}", f"{r['p99']:.2f}",
                 ratio(p["p99"], r["p99"], False), ""))
    rows.append(("resident memory after start, MB", f"{prog_rss_start / 1024:.1f}",
                 f"{ref_rss_start / 1024:.1f}", ratio(prog_rss_start, ref_rss_start, False), ""))
    rows.append(("resident memory after 10,000 requests, MB", f"{prog_rss_10k / 1024:.1f}",
                 f"{ref_rss_10k / 1024:.1f}", ratio(prog_rss_10k, ref_rss_10k, False),
                 f"< 15 MB: {met(prog_rss_10k < 15 * 1024)}"))
    rows.append(("  of it private (RssAnon), MB", f"{prog_anon_10k / 1024:.1f}",
                 f"{ref_anon_10k / 1024:.1f}", ratio(prog_anon_10k, ref_anon_10k, False), ""))
    rows.append(("  failed of the 10,000 requests", str(prog_failed), str(ref_failed), "", ""))
    rows.append(("resident memory after all the load, MB", f"{prog_rss_load / 1024:.1f}",
                 f"{ref_rss_load / 1024:.1f}", ratio(prog_rss_load, ref_rss_load, False), ""))
    rows.append((f"CPU while idle over {IDLE_SECONDS} s, % of a core", f"{prog_idle:.4f}",
                 f"{ref_idle:.4f}", ratio(prog_idle, ref_idle, False),
                 f"< 0.05 %: {met(prog_idle < 0.05)}"))
    rows.append(("start to first /api/state answer, ms", f"{prog_start:.0f}", f"{ref_start:.0f}",
                 ratio(prog_start, ref_start, False), f"<= 150 ms: {met(prog_start <= 150)}"))
    rows.append((f"scheduler lag after the second, median ms ({lag.get('ticks', 0)} ticks)",
                 f"{lag.get('median', float('nan')):.3f}", "", "",
                 f"<= 20 ms: {met(lag.get('median', 99) <= 20)}"))
    rows.append(("scheduler lag after the second, largest ms", f"{lag.get('max', float('nan')):.3f}",
                 "", "", f"<= 60 ms: {met(lag.get('max', 99) <= 60)}"))
    for name, t, unit in bench_rows:
        rows.append((f"{name} ({unit})", f"{t:.1f}", "", "", ""))

    head = ("figure", "program", "reference", "ratio", "target")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(5)]
    line = "  ".join("-" * w for w in widths)
    print("  ".join(h.ljust(w) for h, w in zip(head, widths)))
    print(line)
    for r in rows:
        print("  ".join(str(v).ljust(w) for v, w in zip(r, widths)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
