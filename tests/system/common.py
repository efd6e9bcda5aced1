"""What the drivers of the built program share, the system suites' and the benchmark's alike:
whether this run has the loopback to itself, whether a port on it answers, and a folder for one
quiet run of the Linux program."""
import os
import socket
import tempfile


def only_loopback():
    """True inside a network namespace of its own, as scripts/lib/netns.sh makes one: the
    program's fixed ports are then this run's alone, and nothing reaches past 127.0.0.1."""
    return [name for _, name in socket.if_nameindex()] == ["lo"]


def port_taken(port, timeout=0.3):
    """Whether something accepts connections on 127.0.0.1:port within `timeout` seconds."""
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def quiet_run(prefix, base=None):
    """A fresh folder under `base` (the system's temporary folder when None) for one run of the
    Linux program, and the environment for it: its data folder there (returned too), no sound
    device, and on PATH only a stand-in browser that ends at once, so no window opens. Returns
    (folder, data folder, environment); the caller removes the folder."""
    tmp = tempfile.mkdtemp(prefix=prefix, dir=base)
    appdata = os.path.join(tmp, "appdata")
    bindir = os.path.join(tmp, "bin")
    os.makedirs(appdata)
    os.makedirs(bindir)
    browser = os.path.join(bindir, "chromium")
    with open(browser, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(browser, 0o755)
    env = dict(os.environ, APPDATA=appdata, SDL_AUDIODRIVER="dummy", PATH=bindir + ":/usr/bin:/bin")
    return tmp, appdata, env
