#!/usr/bin/env bash
# A running game with 54 zombies: the door in local play behind a
# pseudo-terminal, P pressed at the menu, on a level of our own whose player
# is walled in so that the game runs for the whole window. Reports the CPU
# the door used (user + system time from /proc/<pid>/stat) as a share of
# one core; it must stay under 2% while the zombies keep walking.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-${GHOULRUN_BINARY:-build/ghoulrun}}  # bench/run passes its release build
data=${GHOULRUN_DATA:-$(dirname "$binary")/data}
levelc=${GHOULRUN_LEVELC:-$(dirname "$binary")/tools/levelc}
window=${WINDOW:-12}
[ -x "$binary" ] || { echo "game_cpu: no door binary at $binary (build first)"; exit 1; }
[ -x "$levelc" ] || { echo "game_cpu: no level tool at $levelc (build first)"; exit 1; }

PYTHONPATH=bench python3 - "$binary" "$data" "$levelc" "$window" <<'PY'
import os, shutil, subprocess, sys, time
from doorpty import cpu_ticks, reach_menu, read_for, start, work_dir

binary, data, levelc, window = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
work = work_dir(data, "ghoulrun-game-cpu-")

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

pid, master = start(binary, work, {"PATH": "/usr/bin:/bin", "TERM": "xterm", "GHOULRUN_SPEAKER": "none",
                                   "GHOULRUN_SEED": "1"})
reach_menu(master, "game_cpu")
os.write(master, b"p")
read_for(master, 2.0, [])

hz = os.sysconf("SC_CLK_TCK")
out = []
c0, t0 = cpu_ticks(pid), time.monotonic()
read_for(master, window, out)
c1, t1 = cpu_ticks(pid), time.monotonic()
walked = sum(chunk.count("Ä".encode()) for _, chunk in out)  # the second glyph of the walk

os.write(master, b"q")
read_for(master, 1.0, [])
os.write(master, b"\r")
read_for(master, 1.0, [])
os.write(master, b"q")
read_for(master, 1.0, [])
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
