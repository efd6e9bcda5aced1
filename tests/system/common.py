"""What the drivers of the built program share, the system suites' and the benchmark's alike:
whether this run has the loopback to itself, and whether a port on it answers."""
import socket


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
