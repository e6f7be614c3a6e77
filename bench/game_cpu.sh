#!/usr/bin/env bash
# A running game with 54 zombies: the door in local play behind a
# pseudo-terminal, P pressed at the menu, on a level of our own whose player
# is walled in so that the game runs for the whole window. Reports the CPU
# the door used (user + system time from /proc/<pid>/stat) as a share of
# one core; it must stay under 2% while the zombies keep walking.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${GHOULRUN_BINARY:-build/ghoulrun}
data=${GHOULRUN_DATA:-$(dirname "$binary")/data}
levelc=${GHOULRUN_LEVELC:-$(dirname "$binary")/tools/levelc}
window=${WINDOW:-12}
[ -x "$binary" ] || { echo "game_cpu: no door binary at $binary (build first)"; exit 1; }
[ -x "$levelc" ] || { echo "game_cpu: no level tool at $levelc (build first)"; exit 1; }

python3 - "$binary" "$data" "$levelc" "$window" <<'PY'
import os, pty, re, select, shutil, subprocess, sys, tempfile, time

binary, data, levelc, window = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
work = tempfile.mkdtemp(prefix="ghoulrun-game-cpu-")
for name in os.listdir(data):
    shutil.copy(os.path.join(data, name), work)

# 54 zombies on open floor in three bands; the player walled in at the centre.
rows = [["."] * 75 for _ in range(21)]
placed = 0
for r in (1, 4, 16):
    for c in range(2, 75, 4):
        if placed < 54:
            rows[r][c] = "Z"
            placed += 1
for dr in (-1, 0, 1):
    for dc in (-1, 0, 1):
        rows[10 + dr][37 + dc] = "#"
rows[10][37] = "@"
src = os.path.join(work, "bench-level.txt")
with open(src, "w") as f:
    f.write("; 54 zombies, the player walled in\n")
    for row in rows:
        f.write("".join(row) + "\n")
subprocess.check_call([levelc, "build", src, os.path.join(work, "GHOULLV1.SCN")])

pid, master = pty.fork()
if pid == 0:
    os.chdir(work)
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "GHOULRUN_SPEAKER": "none", "GHOULRUN_SEED": "1"}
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
            sink.append(chunk)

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

out = []
# The intro waits for a key: a blank (no menu key) passes it.
if not read_until(b"press any key", 10.0, out):
    print("game_cpu: the intro did not appear")
    sys.exit(1)
os.write(master, b" ")
if not read_until(b"Choose your fate", 10.0, out):
    print("game_cpu: the menu did not appear")
    sys.exit(1)
read_for(0.5, out)
os.write(master, b"p")
read_for(2.0, [])

hz = os.sysconf("SC_CLK_TCK")
out = []
c0, t0 = cpu_ticks(), time.monotonic()
read_for(window, out)
c1, t1 = cpu_ticks(), time.monotonic()
walked = sum(chunk.count("Ä".encode()) for chunk in out)  # the second glyph of the walk

os.write(master, b"q")
read_for(1.0, [])
os.write(master, b"\r")
read_for(1.0, [])
os.write(master, b"q")
read_for(1.0, [])
os.waitpid(pid, 0)
shutil.rmtree(work, ignore_errors=True)

cpu = (c1 - c0) / hz
wall = t1 - t0
share = 100.0 * cpu / wall
print("game with 54 zombies: %.2f CPU seconds over %.1f s wall = %.2f%% of one core" % (cpu, wall, share))
print("zombie glyphs drawn in the second walking frame: %d" % walked)
ok = share < 2.0 and walked > 0
print("game_cpu: %s" % ("under 2% with the zombies walking" if ok else "FAILED"))
sys.exit(0 if ok else 1)
PY
