#!/usr/bin/env bash
# Sitting at the menu: the door in local play behind a pseudo-terminal, with
# nothing typed for WINDOW seconds. Reports the CPU it used (user + system
# time from /proc/<pid>/stat) as a share of one core, and how many of those
# seconds brought a redraw of the status line's time. The door must stay
# under 1% of a core while the status line still changes every second.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-${GHOULRUN_BINARY:-build/ghoulrun}}  # bench/run passes its release build
data=${GHOULRUN_DATA:-$(dirname "$binary")/data}
window=${WINDOW:-12}
[ -x "$binary" ] || { echo "menu_idle: no door binary at $binary (build first)"; exit 1; }

PYTHONPATH=bench python3 - "$binary" "$data" "$window" <<'PY'
import os, shutil, sys, time
from doorpty import cpu_ticks, reach_menu, read_for, start, work_dir

binary, data, window = os.path.abspath(sys.argv[1]), sys.argv[2], float(sys.argv[3])
work = work_dir(data, "ghoulrun-idle-")
pid, master = start(binary, work, {"PATH": "/usr/bin:/bin", "TERM": "xterm", "GHOULRUN_SPEAKER": "none"})
reach_menu(master, "menu_idle")

hz = os.sysconf("SC_CLK_TCK")
out = []
c0, t0 = cpu_ticks(pid), time.monotonic()
read_for(master, window, out)
c1, t1 = cpu_ticks(pid), time.monotonic()

# The seconds of the window in which the status line's time was redrawn
# (the renderer moves to row 25 to write it).
seconds = set(int(t - t0) for t, chunk in out if b"[25;" in chunk)
os.write(master, b"q")
read_for(master, 1.0, [])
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
