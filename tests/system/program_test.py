#!/usr/bin/env python3
"""Drives the built program from outside, in a temp data folder: second start, a held guard
port, autostart at start, the crash guard, the interrupt, the icon files. Linux edition and the
Windows build under Wine. Prints 'N passed, N failed'."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RESULTS = []


def check(name, cond, detail=""):
    RESULTS.append((name, bool(cond)))
    print(("PASS " if cond else "FAIL ") + name + ("" if cond else f"  ({detail})"), flush=True)


def wait_for(pred, timeout, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


def only_loopback():
    """True inside a network namespace of its own, as tests/system/program.sh makes: the program's fixed
    ports are then this run's alone, and nothing reaches past 127.0.0.1."""
    return [name for _, name in socket.if_nameindex()] == ["lo"]


def port_open(port):
    s = socket.socket()
    s.settimeout(0.3)
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def get_state(port=47352):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=3)
        c.request("GET", "/api/state", headers={"Host": f"127.0.0.1:{port}"})
        r = c.getresponse()
        body = r.read()
        return json.loads(body) if r.status == 200 else None
    except (OSError, ValueError):
        return None


class Linux:
    name = "linux"

    def __init__(self):
        self.exe = os.path.join(TOP, "build", "linux", "Veltano")
        self.prog_dir = os.path.dirname(self.exe)
        self.fake = os.path.join(TOP, "build", "linux", "tests", "fake_browser")

    def env(self, appdata, browser_log):
        bindir = os.path.join(appdata, "..", "bin")
        os.makedirs(bindir, exist_ok=True)
        shutil.copy(self.fake, os.path.join(bindir, "chromium"))
        e = dict(os.environ)
        e.update({"APPDATA": appdata, "FAKE_BROWSER_LOG": browser_log,
                  "PATH": os.path.abspath(bindir) + ":/usr/bin:/bin", "SDL_AUDIODRIVER": "dummy"})
        return e

    def start(self, appdata, browser_log):
        return subprocess.Popen([self.exe], env=self.env(appdata, browser_log),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def data_dir(self, appdata):
        return os.path.join(appdata, "Veltano")

    def quit(self, proc):
        proc.send_signal(signal.SIGINT)
        try:
            return proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            return None

    def run_key_value(self):
        return None


class Wine:
    name = "wine"

    def __init__(self):
        self.exe = os.path.join(TOP, "build", "windows", "Veltano.exe")
        self.prog_dir = os.path.dirname(self.exe)
        self.fake = os.path.join(TOP, "build", "windows", "tests", "fake_browser.exe")

    @staticmethod
    def winpath(p):
        return "Z:" + os.path.abspath(p).replace("/", "\\")

    def start(self, appdata, browser_log):
        # Wine sets PROGRAMFILES afresh for every process, so the stand-in goes where Edge
        # really lives, inside this run's throwaway prefix.
        pf = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files")
        edge = os.path.join(pf, "Microsoft", "Edge", "Application")
        os.makedirs(edge, exist_ok=True)
        shutil.copy(self.fake, os.path.join(edge, "msedge.exe"))
        e = dict(os.environ)
        e.update({"FAKE_BROWSER_LOG": self.winpath(browser_log), "WINEDEBUG": "-all"})
        # Started by name from its own folder: Wine's cmd does not take a quoted command after
        # "&&", and the build folder's path may hold spaces.
        cmd = f'set APPDATA={self.winpath(appdata)}&& Veltano.exe'
        return subprocess.Popen(["wine", "cmd", "/c", cmd], env=e, cwd=self.prog_dir,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def data_dir(self, appdata):
        return os.path.join(appdata, "Veltano")

    def quit(self, proc):
        # The program has no console under Wine; end it the way a user does not, but cleanly
        # for the next test: stop the process tree.
        subprocess.run(["wine", "taskkill", "/f", "/im", "Veltano.exe"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            return None

    def run_key_value(self):
        r = subprocess.run(["wine", "reg", "query",
                            r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v", "Veltano"],
                           capture_output=True, text=True, errors="replace")
        return r.stdout if r.returncode == 0 and "Veltano" in r.stdout else None


def fresh(tag):
    root = tempfile.mkdtemp(prefix=f"veltano-sys-{tag}-")
    appdata = os.path.join(root, "appdata")
    os.makedirs(appdata)
    return root, appdata, os.path.join(root, "browser.log")


def lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [l for l in f.read().splitlines() if l.strip()]
    except OSError:
        return []


def test_second_start_and_icons(p):
    root, appdata, blog = fresh(p.name)
    icon = os.path.join(p.prog_dir, "assets", "icon.png")
    before = os.stat(icon).st_mtime_ns if os.path.exists(icon) else None
    first = p.start(appdata, blog)
    try:
        ok = wait_for(lambda: get_state() is not None, 30)
        check(f"{p.name}: program answers /api/state", ok)
        check(f"{p.name}: config.json created", os.path.exists(os.path.join(p.data_dir(appdata), "config.json")))
        check(f"{p.name}: browser started once at start", wait_for(lambda: len(lines(blog)) >= 1, 10), lines(blog))
        if lines(blog):
            args = lines(blog)[0].split("\t")
            check(f"{p.name}: browser got app mode and window size",
                  any(a.startswith("--app=http://127.0.0.1:4735") for a in args) and "--window-size=1240,860" in args, args)
        after = os.stat(icon).st_mtime_ns if os.path.exists(icon) else None
        check(f"{p.name}: icon files written at start", after is not None and after != before)
        t0 = time.time()
        second = p.start(appdata, blog)
        rc = second.wait(timeout=30)
        check(f"{p.name}: second start ends with status 0", rc == 0, rc)
        check(f"{p.name}: second start ends within a few seconds", time.time() - t0 < 15, time.time() - t0)
        check(f"{p.name}: first instance shows its window again", wait_for(lambda: len(lines(blog)) >= 2, 10), lines(blog))
        check(f"{p.name}: first instance still runs", first.poll() is None)
    finally:
        rc = p.quit(first)
    if p.name == "linux":
        check(f"{p.name}: interrupt ends with status 0", rc == 0, rc)
    shutil.rmtree(root, ignore_errors=True)


def test_port_held(p):
    root, appdata, blog = fresh(p.name)
    s = socket.socket()
    s.bind(("127.0.0.1", 47351))
    s.listen(2)
    try:
        t0 = time.time()
        proc = p.start(appdata, blog)
        rc = proc.wait(timeout=30)
        check(f"{p.name}: guard port held: status 0", rc == 0, rc)
        check(f"{p.name}: guard port held: ends at once", time.time() - t0 < 15)
        check(f"{p.name}: guard port held: no settings created",
              not os.path.exists(os.path.join(p.data_dir(appdata), "config.json")))
    finally:
        s.close()
        shutil.rmtree(root, ignore_errors=True)


def test_startup_failure(p):
    root, appdata, blog = fresh(p.name)
    data = p.data_dir(appdata)
    # A folder where the settings' temporary file must go: the first write of config.json fails.
    os.makedirs(os.path.join(data, "config.tmp"))
    proc = p.start(appdata, blog)
    rc = proc.wait(timeout=30)
    out = proc.stdout.read().decode("utf-8", "replace")
    log = os.path.join(data, "error.log")
    check(f"{p.name}: start-up failure ends with 1", rc == 1, rc)
    text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
    check(f"{p.name}: start-up failure writes error.log naming the step", "settings" in text, text[:300])
    if p.name == "linux":
        check(f"{p.name}: same text on stderr", text.strip() and text.strip().splitlines()[0] in out, out[:300])
    os.rmdir(os.path.join(data, "config.tmp"))
    before = open(log, "rb").read() if os.path.exists(log) else None
    proc = p.start(appdata, blog)
    ok = wait_for(lambda: get_state() is not None, 30)
    p.quit(proc)
    check(f"{p.name}: later good start runs", ok)
    check(f"{p.name}: later good start leaves error.log alone",
          before is not None and open(log, "rb").read() == before)
    shutil.rmtree(root, ignore_errors=True)


def test_autostart_false(p):
    root, appdata, blog = fresh(p.name)
    data = p.data_dir(appdata)
    # First a start with the default (true) registers, then false removes.
    proc = p.start(appdata, blog)
    wait_for(lambda: get_state() is not None, 30)
    p.quit(proc)
    check(f"{p.name}: autostart true registers the Run value", p.run_key_value() is not None)
    cfg_path = os.path.join(data, "config.json")
    cfg = json.load(open(cfg_path, encoding="utf-8"))
    cfg["autostart"] = False
    open(cfg_path, "w", encoding="utf-8").write(json.dumps(cfg, ensure_ascii=False, indent=2))
    proc = p.start(appdata, blog)
    wait_for(lambda: get_state() is not None, 30)
    p.quit(proc)
    check(f"{p.name}: autostart false removes the Run value", p.run_key_value() is None)
    shutil.rmtree(root, ignore_errors=True)


def main():
    which = sys.argv[1:] or ["linux"]
    if not only_loopback():
        print("not in a network namespace of its own: run tests/system/program.sh")
        print("0 passed, 1 failed")
        return 1
    for w in which:
        p = Linux() if w == "linux" else Wine()
        if not os.path.exists(p.exe):
            check(f"{w}: program built", False, p.exe)
            continue
        tests = [test_second_start_and_icons, test_port_held, test_startup_failure]
        if w == "wine":
            tests.append(test_autostart_false)
        for t in tests:
            try:
                t(p)
            except Exception:
                check(f"{w}: {t.__name__} ran", False, traceback.format_exc())
    passed = sum(1 for _, ok in RESULTS if ok)
    failed = len(RESULTS) - passed
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
