#!/usr/bin/env bash
# The door game server under load: 200 RLogin callers arrive within one
# second through systemd-socket-activate --accept (a door per connection,
# as the socket unit starts them). Reports the time from each caller's
# connect to the intro's first byte (after RLogin's NUL), p50/p99 and the
# slowest; then, with every caller waiting at the intro's pause, the CPU
# and memory of a waiting server caller against a drop-file caller (the
# same door started from a DOOR.SYS on a socket line, as many at once),
# and the CPU each door spent from its start to the intro.
#   bench/rlogin_bench.sh [BINARY]     (CALLERS=200 WINDOW=10 to change)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-${GHOULRUN_BINARY:-build/ghoulrun}}
data=${GHOULRUN_DATA:-$(dirname "$binary")/data}
[ -x "$binary" ] || { echo "rlogin_bench: no door binary at $binary (build first)"; exit 1; }
command -v systemd-socket-activate >/dev/null || { echo "rlogin_bench: systemd-socket-activate is missing (Debian's systemd)"; exit 0; }

PYTHONPATH=bench python3 - "$binary" "$data" "${CALLERS:-200}" "${WINDOW:-10}" <<'PY'
import os, selectors, shutil, signal, socket, subprocess, sys, time
from doorpty import work_dir

binary, data = os.path.abspath(sys.argv[1]), sys.argv[2]
callers, window = int(sys.argv[3]), float(sys.argv[4])
PAUSE = b"press any key"

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []

def cpu_ns(pid):
    """Run time of every thread of the process, in nanoseconds (schedstat)."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
    except OSError:
        pass
    return total

def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def cost(pids):
    """CPU per door over the window (share of a core) and mean RSS."""
    c0 = sum(cpu_ns(p) for p in pids)
    time.sleep(window)
    c1 = sum(cpu_ns(p) for p in pids)
    share = 100.0 * (c1 - c0) / 1e9 / window / len(pids)
    rss = sum(rss_kib(p) for p in pids) / len(pids)
    return share, rss

def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]

# ---- the server -----------------------------------------------------------
work = work_dir(data, "ghoulrun-rlogin-bench-")
said = os.path.join(work, "socket-activate.txt")
server = None
for attempt in range(5):
    port = free_port()
    server = subprocess.Popen(
        ["systemd-socket-activate", "-l", "127.0.0.1:%d" % port, "--accept", "--inetd",
         "-E", "GHOULRUN_LOCAL=none", "-E", "GHOULRUN_SPEAKER=none", binary, "-L", "stdio,rlogin"],
        cwd=work, stderr=open(said, "w"), stdout=subprocess.DEVNULL,
        env={"PATH": "/usr/bin:/bin"})
    until = time.monotonic() + 10
    while time.monotonic() < until and "Listening on" not in open(said).read() and server.poll() is None:
        time.sleep(0.01)
    if "Listening on" in open(said).read():
        break
    server.kill()
    server.wait()
    server = None
if server is None:
    print("rlogin_bench: systemd-socket-activate did not listen")
    sys.exit(1)

# ---- 200 callers within one second --------------------------------------
sel = selectors.DefaultSelector()
state = {}
start = time.monotonic()
spacing = 1.0 / callers
next_index = 0
done = 0
deadline = start + 60
while done < callers and time.monotonic() < deadline:
    now = time.monotonic()
    while next_index < callers and now >= start + next_index * spacing:
        s = socket.socket()
        s.setblocking(False)
        t = time.monotonic()
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        state[s] = {"t0": t, "sent": False, "seen": b"", "first": None, "paused": None, "i": next_index}
        sel.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ)
        next_index += 1
        now = time.monotonic()
    wait = max(0.0, min(0.005, start + next_index * spacing - time.monotonic())) if next_index < callers else 0.05
    for key, events in sel.select(wait):
        s, st = key.fileobj, state[key.fileobj]
        if events & selectors.EVENT_WRITE and not st["sent"]:
            name = "bench%d" % st["i"]
            s.send(b"\0" + name.encode() + b"\0" + name.encode() + b"\0ansi-bbs/38400\0")
            st["sent"] = True
            sel.modify(s, selectors.EVENT_READ)
        if events & selectors.EVENT_READ:
            try:
                chunk = s.recv(65536)
            except BlockingIOError:
                continue
            if not chunk:
                sel.unregister(s)
                done += 1
                continue
            t = time.monotonic()
            st["seen"] += chunk
            if st["first"] is None and len(st["seen"]) > 1:  # past the NUL
                st["first"] = t
            if st["paused"] is None and PAUSE in st["seen"]:
                st["paused"] = t
                done += 1
spread = max(st["t0"] for st in state.values()) - start
firsts = [(st["first"] - st["t0"]) * 1000 for st in state.values() if st["first"] is not None]
paused = [(st["paused"] - st["t0"]) * 1000 for st in state.values() if st["paused"] is not None]
print("rlogin: %d callers connected within %.2f s through systemd-socket-activate --accept" % (callers, spread))
if firsts:
    print("rlogin: connect to the intro's first byte: p50 %.1f ms, p99 %.1f ms, slowest %.1f ms (%d of %d)" %
          (percentile(firsts, 50), percentile(firsts, 99), max(firsts), len(firsts), callers))
if paused:
    print("rlogin: connect to the intro's pause (the whole intro): p50 %.1f ms, p99 %.1f ms" %
          (percentile(paused, 50), percentile(paused, 99)))

# ---- the waiting callers' cost -------------------------------------------
doors = children(server.pid)
server_start_cpu = sum(cpu_ns(p) for p in doors) / 1e6 / max(1, len(doors))
share, rss = cost(doors)
print("rlogin: %d server callers waiting at the intro: %.4f%% of a core and %.0f KiB RSS each; %.2f ms CPU each from start to the pause" %
      (len(doors), share, rss, server_start_cpu))
for s in list(state):
    s.close()
until = time.monotonic() + 30
while children(server.pid) and time.monotonic() < until:
    time.sleep(0.05)
server.send_signal(signal.SIGTERM)
server.wait()

# The same number of drop-file callers, each on a socket line from a DOOR.SYS.
lines = ["COM1:", "38400", "8", "1", "N", "Y", "", "", "", "Drop Caller", "", "", "", "", "", "", "",
         "3600", "60", "GR", "Bench BBS"]
with open(os.path.join(work, "DOOR.SYS"), "w") as f:
    f.write("".join(l + "\r\n" for l in lines))
procs, ends = [], []
for i in range(len(doors)):
    mine, theirs = socket.socketpair()
    p = subprocess.Popen([binary, "DOOR.SYS"], cwd=work, pass_fds=[theirs.fileno()],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env={"PATH": "/usr/bin:/bin", "GHOULRUN_LOCAL": "none", "GHOULRUN_SPEAKER": "none",
                              "GHOULRUN_COM1": "fd:%d" % theirs.fileno()})
    theirs.close()
    procs.append(p)
    ends.append(mine)
for mine in ends:
    mine.settimeout(30)
    seen = b""
    while PAUSE not in seen:
        chunk = mine.recv(65536)
        if not chunk:
            break
        seen += chunk
drop_pids = [p.pid for p in procs if p.poll() is None]
drop_start_cpu = sum(cpu_ns(p) for p in drop_pids) / 1e6 / max(1, len(drop_pids))
dshare, drss = cost(drop_pids)
print("rlogin: %d drop-file callers waiting at the intro: %.4f%% of a core and %.0f KiB RSS each; %.2f ms CPU each from start to the pause" %
      (len(drop_pids), dshare, drss, drop_start_cpu))
for mine in ends:
    mine.close()
for p in procs:
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
shutil.rmtree(work, ignore_errors=True)
ok = len(firsts) == callers
print("rlogin: %s" % ("every caller reached the intro" if ok else "FAILED: %d callers never saw the intro" % (callers - len(firsts))))
sys.exit(0 if ok else 1)
PY
