#!/usr/bin/env bash
# The control server under load, from outside: wrk against GET /api/state of the built program,
# then the program's thread count before and while many idle connections are held open, and
# whether an ordinary request is still answered meanwhile. Runs the program in a network
# namespace of its own (loopback only) with a throwaway data folder; the program is pinned to
# two cores and wrk to two others, so the figures of two builds can be compared.
# Usage: bench/server_load.sh BUILD_DIR
# Environment: LOAD_SECONDS (wrk run, default 10), LOAD_CONNECTIONS (default 16),
# IDLE_CONNECTIONS (default 1000), SERVER_CPUS (default 2,3), WRK_CPUS (default 4,5).
set -euo pipefail
build="$(cd "${1:?usage: server_load.sh BUILD_DIR}" && pwd)"
if [ -z "${VELTANO_IN_NETNS:-}" ]; then
  exec env VELTANO_IN_NETNS=1 unshare -n -- bash "$0" "$@"
fi
ip link set lo up

seconds="${LOAD_SECONDS:-10}"
connections="${LOAD_CONNECTIONS:-16}"
idle="${IDLE_CONNECTIONS:-1000}"
server_cpus="${SERVER_CPUS:-2,3}"
wrk_cpus="${WRK_CPUS:-4,5}"
port=47352

data="$(mktemp -d /tmp/veltano-load.XXXXXX)"
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$data"' EXIT
HOME="$data" XDG_CONFIG_HOME="$data" APPDATA="$data" DISPLAY= WAYLAND_DISPLAY= \
  taskset -c "$server_cpus" "$build/Veltano" >"$data/out.log" 2>&1 &
pid=$!

state() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H "Host: 127.0.0.1:$port" \
    "http://127.0.0.1:$port/api/state" || true
}
for _ in $(seq 200); do
  [ "$(state)" = 200 ] && break
  sleep 0.05
done
[ "$(state)" = 200 ] || { echo "the program did not answer"; cat "$data/out.log"; exit 1; }

taskset -c "$wrk_cpus" wrk -t2 -c"$connections" -d"${seconds}s" --latency \
  -H "Host: 127.0.0.1:$port" -H "Connection: close" "http://127.0.0.1:$port/api/state" \
  >"$data/wrk.log"
grep -E "Requests/sec|Socket errors|Non-2xx" "$data/wrk.log" || true
awk '/Latency Distribution/ {on=1; next} on && /%/ {print "latency p" $1 " " $2} /requests in/ {on=0}' \
  "$data/wrk.log" | sed 's/%//'

threads() { ls "/proc/$pid/task" | wc -l; }
echo "threads before idle connections: $(threads)"
# Holds the idle connections open (nothing is sent) until told to let go.
python3 - "$port" "$idle" "$pid" <<'EOF'
import os, socket, subprocess, sys, time
port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = []
for _ in range(count):
    s = socket.socket()
    s.connect(("127.0.0.1", port))
    held.append(s)
time.sleep(1.0)  # lets the server accept what the backlog holds
threads = len(os.listdir(f"/proc/{pid}/task"))
code = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                       "-H", f"Host: 127.0.0.1:{port}", f"http://127.0.0.1:{port}/api/state"],
                      capture_output=True, text=True).stdout
print(f"threads with {count} idle connections: {threads}; GET /api/state meanwhile: {code or 'none'}")
for s in held:
    s.close()
EOF
