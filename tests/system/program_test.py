#!/usr/bin/env python3
"""Drives the built program from outside, in a temp data folder: second start, a held guard
port, autostart at start with its Run value, a start at log-on that opens no window, the first
start's tray notification, the crash guard, the interrupt, the icon files, the settings check the
installer asks for, a start with timetable entries the program cannot read, and data files that
are no files. Linux edition and the Windows build under Wine. Prints 'N passed, N failed'."""
import http.client
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import only_loopback, port_taken  # noqa: E402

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
        e.update({"APPDATA": appdata, "LOCALAPPDATA": local_of(appdata),
                  "FAKE_BROWSER_LOG": browser_log,
                  "PATH": os.path.abspath(bindir) + ":/usr/bin:/bin", "SDL_AUDIODRIVER": "dummy"})
        return e

    def start(self, appdata, browser_log, args=()):
        return subprocess.Popen([self.exe, *args], env=self.env(appdata, browser_log),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def data_dir(self, appdata):
        return os.path.join(appdata, "Veltano")

    def profile_dir(self, appdata):
        return os.path.join(local_of(appdata), "Veltano", "ui-profile")

    def quit(self, proc):
        proc.send_signal(signal.SIGINT)
        try:
            return proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            return None

    def run_key_value(self):
        return None

    def check_settings(self, appdata, path):
        """`--check-settings PATH` as the installer runs it: (exit status, stderr)."""
        r = subprocess.run([self.exe, "--check-settings", path],
                           env=self.env(appdata, os.path.join(appdata, "..", "browser.log")),
                           capture_output=True, timeout=30)
        return r.returncode, r.stderr.decode("utf-8", "replace")

    def data_folders(self, appdata):
        """Every data folder a start could have made for this run."""
        return [d for d in [self.data_dir(appdata)] if os.path.exists(d)]


class Wine:
    name = "wine"

    def __init__(self):
        self.exe = os.path.join(TOP, "build", "windows", "Veltano.exe")
        self.prog_dir = os.path.dirname(self.exe)
        self.fake = os.path.join(TOP, "build", "windows", "tests", "fake_browser.exe")

    @staticmethod
    def winpath(p):
        return "Z:" + os.path.abspath(p).replace("/", "\\")

    def start(self, appdata, browser_log, args=()):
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
        cmd = (f'set APPDATA={self.winpath(appdata)}&& '
               f'set LOCALAPPDATA={self.winpath(local_of(appdata))}&& Veltano.exe')
        cmd = " ".join([cmd, *args])
        return subprocess.Popen(["wine", "cmd", "/c", cmd], env=e, cwd=self.prog_dir,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def data_dir(self, appdata):
        return os.path.join(appdata, "Veltano")

    def profile_dir(self, appdata):
        return self.winpath(os.path.join(local_of(appdata), "Veltano", "ui-profile"))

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
        """The data of the Run value, or None when there is none."""
        r = subprocess.run(["wine", "reg", "query",
                            r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v", "Veltano"],
                           capture_output=True, text=True, errors="replace")
        if r.returncode != 0:
            return None
        for line in r.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0] == "Veltano" and parts[1] == "REG_SZ":
                return parts[2]
        return None

    def set_run_key_value(self, data):
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run",
                        "/v", "Veltano", "/d", data, "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def exe_windows_path(self):
        return self.winpath(self.exe)

    def check_settings(self, appdata, path):
        # Started as the installer starts it, with the prefix's own APPDATA: Wine's cmd would
        # take the quotes of a path with blanks into the argument.
        r = subprocess.run(["wine", self.exe, "--check-settings", self.winpath(path)],
                           env=dict(os.environ, WINEDEBUG="-all"), capture_output=True,
                           timeout=60)
        return r.returncode, r.stderr.decode("utf-8", "replace")

    def data_folders(self, appdata):
        users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
        found = [os.path.join(d, n) for d, subdirs, _ in os.walk(users) for n in subdirs
                 if n == "Veltano"]
        return found + [d for d in [self.data_dir(appdata)] if os.path.exists(d)]


def local_of(appdata):
    """The run's own LOCALAPPDATA, beside its APPDATA."""
    return os.path.join(os.path.dirname(appdata), "local")


def launch_args(blog):
    return [l.split("\t") for l in lines(blog)]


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
            args = launch_args(blog)[0]
            sizes = [a[len("--window-size="):].split(",") for a in args if a.startswith("--window-size=")]
            fits = len(sizes) == 1 and all(x.isdigit() for x in sizes[0]) and \
                0 < int(sizes[0][0]) <= 1240 and 0 < int(sizes[0][1]) <= 860
            check(f"{p.name}: browser got app mode and a window size that fits",
                  any(a.startswith("--app=http://127.0.0.1:4735") for a in args) and fits, args)
            check(f"{p.name}: the browser profile is under the local application data folder",
                  f"--user-data-dir={p.profile_dir(appdata)}" in args, args)
            check(f"{p.name}: no browser profile in the roaming data folder",
                  not os.path.exists(os.path.join(p.data_dir(appdata), "ui-profile")))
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
    log = "\n".join(lines(os.path.join(p.data_dir(appdata), "veltano.log")))
    if p.name == "linux":
        check(f"{p.name}: interrupt ends with status 0", rc == 0, rc)
        user = os.environ.get("USER") or pwd.getpwuid(os.getuid()).pw_name
        check(f"{p.name}: veltano.log names the executable and the user at the start",
              f" starting: executable {os.path.realpath(p.exe)}, user {user}" in log, log[-600:])
        check(f"{p.name}: veltano.log gives the interrupt as the reason of the stop",
              "stopping: interrupted (SIGINT)" in log and log.endswith(" stopped"), log[-600:])
    else:
        check(f"{p.name}: veltano.log names the executable and the user at the start",
              re.search(r" starting: executable [A-Z]:\\.*\\Veltano\.exe, user \S+", log)
              is not None, log[-600:])
    shutil.rmtree(root, ignore_errors=True)


def test_another_users_copy(p):
    """Two users of one computer: the second user's start finds the first user's copy ringing,
    says so and whose it is, and ends; neither copy opens a window for the other."""
    root_a, appdata_a, blog_a = fresh(p.name + "-dana")
    root_b, appdata_b, blog_b = fresh(p.name + "-yossi")
    env_a = dict(p.env(appdata_a, blog_a), USER="dana")
    env_b = dict(p.env(appdata_b, blog_b), USER="yossi")
    first = subprocess.Popen([p.exe, "--background"], env=env_a,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        check(f"{p.name}: the first user's copy answers", wait_for(lambda: get_state() is not None, 30))
        t0 = time.time()
        second = subprocess.run([p.exe], env=env_b, capture_output=True, text=True,
                                errors="replace", timeout=30)
        check(f"{p.name}: another user's start ends with status 3", second.returncode == 3,
              second.returncode)
        check(f"{p.name}: ... within a few seconds", time.time() - t0 < 15, time.time() - t0)
        said = second.stdout + second.stderr
        check(f"{p.name}: ... saying whose copy rings", "בחשבון של \u2068dana\u2069" in said, said)
        check(f"{p.name}: ... without settings of its own",
              not os.path.exists(os.path.join(p.data_dir(appdata_b), "config.json")))
        refused = lines(os.path.join(p.data_dir(appdata_b), "veltano.log"))
        check(f"{p.name}: ... and its own veltano.log says why it did not start",
              len(refused) == 1 and refused[0].endswith(
                  " start refused: Merovin is running on this computer under the account of "
                  "dana; exit status 3"), refused)
        # At log-on nobody asked for a box: the refusal goes to that user's own log, both named.
        logon = subprocess.run([p.exe, "--background"], env=env_b, capture_output=True, text=True,
                               errors="replace", timeout=30)
        check(f"{p.name}: another user's log-on start ends with status 3", logon.returncode == 3,
              logon.returncode)
        check(f"{p.name}: ... showing no box", "בחשבון של \u2068dana\u2069" not in logon.stdout + logon.stderr,
              logon.stdout + logon.stderr)
        log_b = os.path.join(p.data_dir(appdata_b), "veltano.log")
        logged = open(log_b, encoding="utf-8").read() if os.path.exists(log_b) else ""
        check(f"{p.name}: ... its log names both users",
              "log-on start refused" in logged and "account of dana" in logged
              and "of yossi, ends; exit status 3" in logged, logged[-400:])
        time.sleep(1)
        check(f"{p.name}: the first user's copy opened no window for the other",
              lines(blog_a) == [] and lines(blog_b) == [], (lines(blog_a), lines(blog_b)))
        check(f"{p.name}: the first user's copy still runs", first.poll() is None)
        # The same user's start still brings up the window of the copy that runs.
        again = subprocess.run([p.exe], env=env_a, capture_output=True, timeout=30)
        check(f"{p.name}: the same user's start ends with status 0", again.returncode == 0,
              again.returncode)
        check(f"{p.name}: ... and its copy opens its window",
              wait_for(lambda: len(lines(blog_a)) == 1, 10), lines(blog_a))
    finally:
        p.quit(first)
    shutil.rmtree(root_a, ignore_errors=True)
    shutil.rmtree(root_b, ignore_errors=True)


def test_background_start(p):
    """A start at log-on (the Run value's argument) rings and waits in the tray; the window
    opens only when asked for."""
    root, appdata, blog = fresh(p.name)
    first = p.start(appdata, blog, ["--background"])
    try:
        ok = wait_for(lambda: get_state() is not None, 30)
        check(f"{p.name}: a start with --background answers /api/state", ok)
        # The plain start's window timer fires 300 ms after start-up; give it ten times that.
        time.sleep(3)
        check(f"{p.name}: a start with --background opens no window", lines(blog) == [], lines(blog))
        # A second start at log-on (an all-users Run value beside the user's own) only asks.
        again = p.start(appdata, blog, ["--background"])
        rc = again.wait(timeout=30)
        check(f"{p.name}: a second start with --background ends with status 0", rc == 0, rc)
        time.sleep(1)
        check(f"{p.name}: ... and opens no window", lines(blog) == [], lines(blog))
        second = p.start(appdata, blog)
        rc = second.wait(timeout=30)
        check(f"{p.name}: a start by hand meanwhile ends with status 0", rc == 0, rc)
        check(f"{p.name}: ... and the running program opens its window",
              wait_for(lambda: len(lines(blog)) == 1, 10), lines(blog))
    finally:
        p.quit(first)
    shutil.rmtree(root, ignore_errors=True)


def test_first_start_hint(p):
    """Wine has a tray: the first start's notification is shown and remembered. The Linux
    edition has none, so it keeps the hint for a start that has one."""
    root, appdata, blog = fresh(p.name)
    cfg_path = os.path.join(p.data_dir(appdata), "config.json")

    def hint_shown():
        try:
            return json.load(open(cfg_path, encoding="utf-8")).get("tray_hint_shown")
        except (OSError, ValueError):
            return None
    proc = p.start(appdata, blog, ["--background"])
    try:
        wait_for(lambda: get_state() is not None, 30)
        if p.name == "wine":
            check(f"{p.name}: the first start notes that its tray notification was shown",
                  wait_for(lambda: hint_shown() is True, 15), hint_shown())
        else:
            time.sleep(1)
            check(f"{p.name}: without a tray the hint stays to be shown", hint_shown() is False,
                  hint_shown())
    finally:
        p.quit(proc)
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
    # A damaged config.json that cannot be moved aside (immutable, which binds root too): the
    # settings step fails before anything replaces it.
    cfg = os.path.join(data, "config.json")
    os.makedirs(data)
    with open(cfg, "w") as f:
        f.write("{ damaged")
    if subprocess.run(["chattr", "+i", cfg], capture_output=True).returncode != 0:
        print(f"SKIP {p.name}: start-up failure (no immutable files here)", flush=True)
        shutil.rmtree(root, ignore_errors=True)
        return
    proc = p.start(appdata, blog)
    rc = proc.wait(timeout=30)
    out = proc.stdout.read().decode("utf-8", "replace")
    log = os.path.join(data, "error.log")
    check(f"{p.name}: start-up failure ends with 1", rc == 1, rc)
    text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
    check(f"{p.name}: start-up failure writes error.log naming the step",
          re.search(r"^start-up step failed: settings\r?$", text, re.M) is not None, text[:300])
    if p.name == "linux":
        check(f"{p.name}: same text on stderr", text.strip() and text.strip().splitlines()[0] in out, out[:300])
    subprocess.run(["chattr", "-i", cfg])
    os.remove(cfg)
    before = open(log, "rb").read() if os.path.exists(log) else None
    proc = p.start(appdata, blog)
    ok = wait_for(lambda: get_state() is not None, 30)
    p.quit(proc)
    check(f"{p.name}: later good start runs", ok)
    check(f"{p.name}: later good start leaves error.log alone",
          before is not None and open(log, "rb").read() == before)
    shutil.rmtree(root, ignore_errors=True)


# Timetables another program or a hand edit may write in other forms: each one entry the
# program cannot read, beside a Monday it can.
UNREAD_FORMS = [
    ("a time as a number", {"sunday": [{"time": 745, "enabled": True}], "monday": ["08:30"]},
     "schedule.sunday[0].time 745", "ראשון 745"),
    ("a time with AM", {"sunday": ["7:45 AM"], "monday": ["08:30"]},
     'schedule.sunday[0] "7:45 AM"', "ראשון 7:45 AM"),
    ("a time with pm", {"sunday": [{"time": "7:45pm"}], "monday": ["08:30"]},
     'schedule.sunday[0].time "7:45pm"', "ראשון 7:45pm"),
    ("a day as a text", {"sunday": "07:45", "monday": ["08:30"]},
     'schedule.sunday "07:45"', "ראשון 07:45"),
    ("the week as a list", ["07:45", "08:30"], 'schedule ["07:45","08:30"]', "הלוח השבועי"),
]


def test_check_settings(p):
    """`--check-settings FILE`, which the installer asks before it puts a /CONFIG= file in
    place: 0 only for a settings file the program reads whole, else 2 and why on stderr; it
    starts nothing and writes nothing, also while a copy of the program runs."""
    root, appdata, blog = fresh(p.name)
    folders_before = p.data_folders(appdata)

    def write(name, content):
        path = os.path.join(root, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content, ensure_ascii=False))
        return path
    cases = [(f"{name}", write(f"form{i}.json", {"volume": 0.4, "schedule": schedule}), 2, english)
             for i, (name, schedule, english, _) in enumerate(UNREAD_FORMS)]
    cases += [
        ("a good file", write("good.json", {"volume": 0.4, "schedule": {"monday": ["7:45"]},
                                            "later_member": [745]}), 0, ""),
        ("a good file under a name of Hebrew letters and a blank",
         write("גיבוי הגדרות.json", {"schedule": {"monday": ["07:45"]}}), 0, ""),
        ("no JSON", write("broken.json", '{"schedule": '), 2, "not JSON"),
        ("JSON that is no settings file", write("other.json", {"ranges": []}), 2,
         "no settings file"),
        ("a file that is not there", os.path.join(root, "none.json"), 2, "does not exist"),
    ]
    proc = None
    try:
        for running in (False, True):
            if running:
                proc = p.start(appdata, blog, ["--background"])
                check(f"{p.name}: check-settings: a copy runs meanwhile",
                      wait_for(lambda: get_state() is not None, 30))
                folders_before = p.data_folders(appdata)
            # Beside a running copy, one refused and one good file are enough to show that the
            # check never becomes a second start.
            for name, path, want, said in (cases[:1] + cases[-5:-4] if running else cases):
                label = f"{p.name}: check-settings{' beside a running copy' if running else ''}: {name}"
                rc, err = p.check_settings(appdata, path)
                check(f"{label}: exit status {want}", rc == want, (rc, err[:300]))
                if want:
                    check(f"{label}: says why on stderr", said in err and err.isascii(), err[:300])
                else:
                    check(f"{label}: says nothing", err.strip() == "", err[:300])
        check(f"{p.name}: check-settings wrote no data folder",
              p.data_folders(appdata) == folders_before, (folders_before, p.data_folders(appdata)))
        check(f"{p.name}: check-settings opened no window", lines(blog) == [], lines(blog))
    finally:
        if proc:
            p.quit(proc)
    shutil.rmtree(root, ignore_errors=True)


def post(path, body, port=47352):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("POST", path, body=body, headers={"Host": f"127.0.0.1:{port}",
                                                   "Content-Type": "application/json"})
        r = c.getresponse()
        data = r.read()
        return json.loads(data) if r.status == 200 else None
    except (OSError, ValueError):
        return None


def unread_alert(state):
    for a in (state or {}).get("alerts", []):
        if a.get("kind") == "unread":
            return a.get("text", "")
    return ""


def test_start_with_unread_entries(p):
    """A config.json whose times are in another form: the program starts with the rest, says on
    its page which entries it left out, keeps the file as it was (once) and never takes it as
    its last good copy; a restore of such a file is refused, naming the entry."""
    name, schedule, english, named = UNREAD_FORMS[0]
    root, appdata, blog = fresh(p.name)
    data = p.data_dir(appdata)
    os.makedirs(data)
    cfg = os.path.join(data, "config.json")
    good = os.path.join(data, "config.json.last-good")
    body = json.dumps({"volume": 0.4, "eula_accepted": True, "schedule": schedule}).encode()
    good_body = b'{"volume": 0.9, "schedule": {"monday": ["10:00"]}}'
    open(cfg, "wb").write(body)
    open(good, "wb").write(good_body)

    def copies():
        return sorted(n for n in os.listdir(data) if n.startswith("config.json.unread-"))
    for start in (1, 2):
        proc = p.start(appdata, blog, ["--background"])
        try:
            state = wait_for(get_state, 30)
            label = f"{p.name}: a start with {name} in config.json (start {start})"
            check(f"{label}: answers", state is not None)
            state = state or {}
            alert = unread_alert(state)
            check(f"{label}: the page names the entry left out", named in alert, alert)
            days = state.get("days") or [{}, {}]
            check(f"{label}: the rest rings",
                  [t.get("time") for t in days[1].get("times", [])] == ["08:30"]
                  and state.get("volume") == 40, (days[1], state.get("volume")))
            check(f"{label}: config.json is as it was", open(cfg, "rb").read() == body)
            check(f"{label}: the last good copy is as it was", open(good, "rb").read() == good_body)
            kept = copies()
            check(f"{label}: the file is kept beside it, once", len(kept) == 1 and
                  open(os.path.join(data, kept[0]), "rb").read() == body, kept)
            log = "\n".join(lines(os.path.join(data, "veltano.log")))
            check(f"{label}: veltano.log says what was left out", english in log, log[-500:])
            if start == 2:
                reply = post("/api/import", body) or {}
                check(f"{p.name}: a restore of such a file is refused, naming the entry",
                      reply.get("ok") is False and named in reply.get("error", ""), reply.get("error"))
                reply = post("/api/action", json.dumps({"op": "set_volume", "value": 50}).encode())
                check(f"{p.name}: the office's next change ends the alert",
                      reply is not None and unread_alert(reply.get("state")) == "", reply and reply.get("alerts"))
                check(f"{p.name}: ... and the file it writes is the last good copy",
                      open(good, "rb").read() == open(cfg, "rb").read())
        finally:
            p.quit(proc)
        wait_for(lambda: get_state() is None, 15)
    shutil.rmtree(root, ignore_errors=True)


def peak_memory_mb(pid):
    """The most memory the process has held so far (VmHWM), or None."""
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    except OSError:
        pass
    return None


def test_files_that_are_no_files(p):
    """config.json, holidays_cache.json and ring_log.jsonl each a FIFO, a link to /dev/zero or a
    sparse gigabyte: the start answers at once, and the page says what it could not read."""
    def sparse_gigabyte(path):
        with open(path, "wb") as f:
            f.truncate(1 << 30)
    kinds = {
        "a FIFO": os.mkfifo,
        "a link to /dev/zero": lambda path: os.symlink("/dev/zero", path),
        "a 1 GB file": sparse_gigabyte,
    }
    for kind, make in kinds.items():
        root, appdata, blog = fresh(p.name)
        data = p.data_dir(appdata)
        os.makedirs(data)
        for name in ("config.json", "holidays_cache.json", "ring_log.jsonl"):
            make(os.path.join(data, name))
        t0 = time.time()
        proc = p.start(appdata, blog, ["--background"])
        try:
            if p.name == "wine" and kind != "a 1 GB file":
                # Windows has no such files. Wine shows them as absent yet refuses to replace
                # them, so the settings step fails: what counts is that nothing waits on them.
                ended = wait_for(lambda: get_state() is not None or proc.poll() is not None, 30)
                check(f"{p.name}: with {kind} in each file's place the start does not hang",
                      ended, time.time() - t0)
                continue
            state = wait_for(get_state, 30)
            check(f"{p.name}: with {kind} in each file's place the start answers", state,
                  proc.poll())
            check(f"{p.name}: ... within a few seconds", time.time() - t0 < 20, time.time() - t0)
            alerts = [a.get("kind") for a in (state or {}).get("alerts", [])]
            check(f"{p.name}: ... and says that the settings file could not be read",
                  "config" in alerts, alerts)
            kept = [n for n in os.listdir(data) if n.startswith("config.json.broken-")]
            check(f"{p.name}: ... and keeps it aside", len(kept) == 1, os.listdir(data))
            # A large log is read from its newest lines; only what is no file stays an alert.
            if kind != "a 1 GB file":
                check(f"{p.name}: ... and that the ring log cannot be used", "log" in alerts,
                      alerts)
            else:
                check(f"{p.name}: ... and the ring log is back below its limit",
                      os.path.getsize(os.path.join(data, "ring_log.jsonl")) <= 16 << 20)
                if p.name == "linux":
                    peak = peak_memory_mb(proc.pid)
                    check(f"{p.name}: ... without reading the gigabytes into memory",
                          peak is not None and peak < 200, f"{peak} MB at the most")
        finally:
            p.quit(proc)
            shutil.rmtree(root, ignore_errors=True)


def test_autostart_false(p):
    root, appdata, blog = fresh(p.name)
    data = p.data_dir(appdata)
    # First a start with the default (true) registers, then false removes.
    # As 1.1.0 left it: the quoted path alone, and of another place.
    p.set_run_key_value('"C:\\Program Files\\Merovin\\Veltano.exe"')
    proc = p.start(appdata, blog)
    wait_for(lambda: get_state() is not None, 30)
    p.quit(proc)
    # Until the first copy is gone, a second start only asks it to show itself and ends, before
    # it has touched the Run value.
    gone = wait_for(lambda: get_state() is None, 15)
    value = p.run_key_value()
    check(f"{p.name}: autostart true registers the Run value", value is not None)
    check(f"{p.name}: the Run value is the quoted executable, then --background (1.1.0's rewritten)",
          value == f'"{p.exe_windows_path()}" --background', value)
    cfg_path = os.path.join(data, "config.json")
    cfg = json.load(open(cfg_path, encoding="utf-8"))
    cfg["autostart"] = False
    open(cfg_path, "w", encoding="utf-8").write(json.dumps(cfg, ensure_ascii=False, indent=2))
    proc = p.start(appdata, blog)
    started = gone and wait_for(lambda: get_state() is not None, 30)
    p.quit(proc)
    check(f"{p.name}: autostart false removes the Run value", started and p.run_key_value() is None,
          "" if started else "the second start did not answer on its own")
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
        tests = [test_second_start_and_icons, test_background_start, test_first_start_hint,
                 test_port_held, test_startup_failure, test_check_settings,
                 test_start_with_unread_entries, test_files_that_are_no_files]
        if w == "linux":
            # Under Wine the same start says it in a message box, which nobody here would close.
            tests.append(test_another_users_copy)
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
