#!/usr/bin/env bash
# Sitting at the menu: the door in local play behind a pseudo-terminal, with
# nothing typed for WINDOW seconds. Reports the CPU it used (user + system
# time from /proc/<pid>/stat) as a share of one core, and how many of those
# seconds brought a redraw of the status line's time. The door must stay
# under 1% of a core while the status line still changes every second.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${GHOULRUN_BINARY:-build/ghoulrun}
data=${GHOULRUN_DATA:-$(dirname "$binary")/data}
window=${WINDOW:-12}
[ -x "$binary" ] || { echo "menu_idle: no door binary at $binary (build first)"; exit 1; }

python3 - "$binary" "$data" "$window" <<'PY'
import os, pty, re, select, shutil, sys, tempfile, time

binary, data, window = os.path.abspath(sys.argv[1]), sys.argv[2], float(sys.argv[3])
work = tempfile.mkdtemp(prefix="ghoulrun-idle-")
for name in os.listdir(data):
    shutil.copy(os.path.join(data, name), work)

pid, master = pty.fork()
if pid == 0:
    os.chdir(work)
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "GHOULRUN_SPEAKER": "none"}
    os.execve(binary, [binary], env)

import fcntl, struct, termios
fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

def read_for(seconds, sink):
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        r, _, _ = select.select([master], [], [], left)
        if r:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            sink.append((time.monotonic(), chunk))

def shown(data):
    # Without escape sequences: the terminal is redrawn from differences,
    # so a line of text may come in pieces with cursor sequences between.
    return re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]", b"", data)

def read_until(text, seconds, sink):
    # Reads until text has been shown (True) or the time is up (False).
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if text in shown(b"".join(c if isinstance(c, bytes) else c[1] for c in sink)):
            return True
        read_for(min(0.05, end - time.monotonic()), sink)
    return text in shown(b"".join(c if isinstance(c, bytes) else c[1] for c in sink))

def cpu_ticks():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime

start_out = []
# Local play's second, then the intro, which waits for a key: a blank (no
# menu key) passes it, and the menu follows.
if not read_until(b"press any key", 10.0, start_out):
    print("menu_idle: the intro did not appear")
    sys.exit(1)
os.write(master, b" ")
if not read_until(b"Choose your fate", 10.0, start_out):
    print("menu_idle: the menu did not appear")
    sys.exit(1)
read_for(0.5, start_out)

hz = os.sysconf("SC_CLK_TCK")
out = []
c0, t0 = cpu_ticks(), time.monotonic()
read_for(window, out)
c1, t1 = cpu_ticks(), time.monotonic()

# The seconds of the window in which the status line's time was redrawn
# (the renderer moves to row 25 to write it).
seconds = set(int(t - t0) for t, chunk in out if b"[25;" in chunk)
os.write(master, b"q")
read_for(1.0, [])
os.waitpid(pid, 0)
shutil.rmtree(work, ignore_errors=True)

cpu = (c1 - c0) / hz
wall = t1 - t0
share = 100.0 * cpu / wall
print("menu idle: %.2f CPU seconds over %.1f s wall = %.2f%% of one core" % (cpu, wall, share))
print("status line redrawn in %d of %d seconds" % (len(seconds), int(wall)))
ok = share < 1.0 and len(seconds) >= int(wall) - 1
print("menu idle: %s" % ("under 1% with a live status line" if ok else "FAILED"))
sys.exit(0 if ok else 1)
PY
