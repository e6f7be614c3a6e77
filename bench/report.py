"""Writes docs/performance.md from one run of bench/run: the machine, the
date and the commit, each figure against its target, and a plot (gnuplot)
of CPU and wake-ups per node against the number of nodes.
    python3 bench/report.py OUT_DIR RESULTS_TXT PERFORMANCE_MD PLOT_PNG"""
import datetime
import json
import math
import os
import platform
import shutil
import subprocess
import sys

out, results, md_path, png_path = sys.argv[1:5]
fig = {}
try:
    fig = json.load(open(os.path.join(out, "figures.json")))
except (OSError, ValueError):
    pass
clock = {}
clock_text = ""
try:
    clock_text = open(os.path.join(out, "clock.txt")).read()
    clock = json.loads(clock_text.strip().splitlines()[-1])
except (OSError, ValueError, IndexError):
    pass


def sh(cmd):
    try:
        return subprocess.run(cmd, shell=True, capture_output=True, text=True, timeout=10).stdout.strip()
    except Exception:
        return ""


cpu_model = sh("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2").strip()
machine = "%s, %s cores (%s), %s, %s" % (platform.machine(), os.cpu_count(), cpu_model or "cpu unknown",
                                         sh(". /etc/os-release && echo $PRETTY_NAME"),
                                         sh("c++ --version | head -1"))
load = sh("cat /proc/loadavg")
commit = sh("git rev-parse --short HEAD") + (" (with uncommitted changes)" if sh("git status --porcelain -uno") else "")
date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")

rows = []


def row(name, target, measured, met, bench):
    mark = "n/a" if met is None else ("yes" if met else "**no**")
    rows.append("| %s | %s | %s | %s | %s |" % (name, target, measured, mark, bench))


def missing(name, target, bench, why="not measured in this run"):
    row(name, target, why, None, bench)


def f(x, digits=2):
    return "nan" if x is None or (isinstance(x, float) and math.isnan(x)) else ("%.*f" % (digits, x))


# one node
for key, name, wake_target, cpu_target in (
        ("menu", "Headless node at the menu", 2, 1.0),
        ("menu_local", "Node at the menu with a sysop's terminal", 4, 1.0),
        ("game", "Node in a game, 54 zombies", None, 2.0),
        ("chat", "Node in the chat", None, 1.0)):
    r = fig.get(key)
    bench = "`bench/perf.py idle`"
    if not r:
        missing(name + ": CPU, wake-ups, memory", "", bench)
        continue
    target = "< %g %% of a core" % cpu_target + ("; <= %d wake-ups/s" % wake_target if wake_target else "")
    met = r["cpu_pct"] < cpu_target and (wake_target is None or r["wakes"] <= wake_target)
    row(name, target, "%s %% of a core, %s wake-ups/s (all threads), %s MiB resident; over %.0f s" % (
        f(r["cpu_pct"], 4), f(r["wakes"]), f(r["rss_mib"], 1), r["window_s"]), met, bench)

# the clock
if clock:
    row("Tick rate over %.0f s" % clock["menu_seconds"], "18.2065 Hz within 0.1 %",
        "%s Hz (%+.4f %%), %d ticks" % (f(clock["rate_hz"], 4), clock["rate_error_pct"], clock["ticks"]),
        abs(clock["rate_error_pct"]) < 0.1, "`bench/clock_bench`")
    row("Status line at the menu", "about once a second",
        "%s a second, %s-%s s apart" % (f(clock["status_per_s"], 3), f(clock["status_gap_min"], 3),
                                        f(clock["status_gap_max"], 3)),
        0.9 < clock["status_per_s"] < 1.1, "`bench/clock_bench`")
    row("Menu wait's wake-ups (in process)", "<= 2 a second", f(clock["menu_wakes_per_s"]),
        clock["menu_wakes_per_s"] <= 2, "`bench/clock_bench`")
    row("Game wait: missile steps / zombie steps", "every tick / every 10 ticks, within 10 %",
        "%s / %s a second (due %.3f / %.4f)" % (f(clock["missile_per_s"], 3), f(clock["zombie_per_s"], 4),
                                               1193182 / 65536, 1193182 / 655360),
        abs(clock["missile_per_s"] / (1193182 / 65536) - 1) < 0.1
        and abs(clock["zombie_per_s"] / (1193182 / 655360) - 1) < 0.1, "`bench/clock_bench`")
else:
    missing("Tick rate, status line, game steps", "18.2065 Hz within 0.1 %", "`bench/clock_bench`")

# latency
for key, name in (("latency_menu", "Key to answer at the menu (one node)"),
                  ("latency_game", "Key to answer in a game (one node)")):
    r = fig.get(key)
    if r:
        row(name, "p99 < 2 ms on an idle machine", "p50 %s ms, p99 %s ms, max %s ms over %d keys" % (
            f(r["p50"]), f(r["p99"]), f(r["max"]), r["keys"]), r["p99"] < 2, "`bench/perf.py latency`")
    else:
        missing(name, "p99 < 2 ms", "`bench/perf.py latency`")

# screens
for loaded in (False, True):
    runs = fig.get("screens_loaded" if loaded else "screens") or []
    for r in runs:
        where = "socket" if r["line"] == "tcp" else "pseudo-terminal"
        if r["pace"]:
            name = "64 KiB screen paced at %d bit/s, %s%s" % (r["speed"], where, ", loaded machine" if loaded else "")
            ratio = r["ratio"] or float("nan")
            cpu = r.get("cpu_ratio")
            cpu_text = (", CPU %s us/byte = %sx unpaced" % (f(r["cpu_us_per_byte"]), f(cpu, 1))) if cpu and not math.isnan(cpu) else ""
            met = abs(ratio - 1) <= 0.01 and r["ok"]
            target = "within 1 %% of %.1f s" % r["need"] + ("; CPU <= 3x unpaced" if not loaded else "")
            if cpu and not math.isnan(cpu) and not loaded:
                met = met and cpu <= 3
            row(name, target, "%s s (%s %%), %d writes%s" % (f(r["seconds"], 3), f(100 * ratio, 2),
                                                          r["reads"], cpu_text), met, "`bench/perf.py screens`")
        else:
            row("64 KiB screen unpaced, %s" % where, "reported", "%s s, CPU %s us/byte, %d writes" % (
                f(r["seconds"], 3), f(r["cpu_us_per_byte"]), r["reads"]), r["ok"], "`bench/perf.py screens`")
if not fig.get("screens"):
    missing("64 KiB screens", "within 1 %", "`bench/perf.py screens`")

# many nodes
waiting = fig.get("waiting") or []
for r in waiting:
    target = "under 5 % of one core together" if r["nodes"] >= 900 else "reported"
    met = r["total_cpu_pct"] < 5 if r["nodes"] >= 900 else None
    row("%d headless nodes waiting at the menu" % r["nodes"], target,
        "%s %% of one core together (%s %% and %s wake-ups/s per node, %s MiB each); over %.0f s" % (
            f(r["total_cpu_pct"], 3), f(r["cpu_pct"], 5), f(r["wakes"]), f(r["rss_mib"], 1), r["window_s"]),
        met, "`bench/perf.py waiting`")
if not waiting:
    missing("100, 500, 1000 waiting nodes", "1000 under 5 % of one core", "`bench/perf.py waiting`")
p = fig.get("playing")
if p:
    row("%d nodes playing a scripted game on two cores" % p["nodes"],
        "p99 < 10 ms, none later than 55 ms, every game on pace (10 %)",
        "p50 %s ms, p99 %s ms, max %s ms over %d keys (%d more sent as a game ended, unanswered); zombie steps "
        "%s a second median (from the caller's side: the bursts of zombies drawn), %d of %d games on pace; "
        "%s %% of a core and %s wake-ups/s per node; over %.0f s" % (
            f(p["p50"]), f(p["p99"]), f(p["max"]), p["keys"], p.get("unanswered", 0), f(p["step_rate_median"], 3), p["games_on_pace"],
            p["games_measured"], f(p["cpu_pct_per_node"], 3), f(p["wakes_per_node"], 1), p["window_s"]),
        p["p99"] < 10 and p["max"] <= 55 and p["games_on_pace"] == p["games_measured"],
        "`bench/perf.py playing`")
else:
    missing("200 playing nodes on two cores", "p99 < 10 ms", "`bench/perf.py playing`")

# the peer
d = fig.get("dosbox")
if d:
    row("Peer: one headless DOSBox at a DOS prompt (same run, same window)", "reported as a ratio",
        "DOSBox %s %% of a core, %s wake-ups/s, %s MiB; the door at its menu %s %%, %s/s, %s MiB: "
        "%sx the CPU, %sx the wake-ups, %sx the memory" % (
            f(d["peer"]["cpu_pct"]), f(d["peer"]["wakes"], 1), f(d["peer"]["rss_mib"], 1),
            f(d["door"]["cpu_pct"], 4), f(d["door"]["wakes"]), f(d["door"]["rss_mib"], 1),
            f(d["peer"]["cpu_pct"] / max(d["door"]["cpu_pct"], 1e-6), 0),
            f(d["peer"]["wakes"] / max(d["door"]["wakes"], 1e-6), 0),
            f(d["peer"]["rss_mib"] / max(d["door"]["rss_mib"], 1e-6), 0)), None, "`bench/perf.py dosbox`")
else:
    missing("Peer: headless DOSBox", "reported as a ratio", "`bench/perf.py dosbox`",
            "not measured (dosbox missing or could not start headless)")

# the plot
plot_note = ""
if waiting and shutil.which("gnuplot"):
    data = os.path.join(out, "nodes.dat")
    with open(data, "w") as fh:
        for r in waiting:
            fh.write("%d %.6f %.4f\n" % (r["nodes"], r["cpu_pct"], r["wakes"]))
    script = """set terminal pngcairo size 800,480 noenhanced
set output '%s'
set title 'Headless nodes waiting at the menu: cost per node'
set xlabel 'nodes'
set ylabel 'CPU per node (%% of one core)'
set y2label 'wake-ups per node per second'
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
set key top left
set grid
plot '%s' using 1:2 with linespoints lw 2 title 'CPU %% per node' axes x1y1, \\
     '%s' using 1:3 with linespoints lw 2 title 'wake-ups/s per node' axes x1y2
""" % (png_path, data, data)
    r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    if r.returncode != 0:
        script = script.replace("pngcairo", "png")
        r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    plot_note = ("![CPU and wake-ups per node against the number of nodes](%s)\n" % os.path.basename(png_path)
                 if r.returncode == 0 else "The plot could not be drawn: %s\n" % r.stderr.strip())
else:
    plot_note = "No plot: %s.\n" % ("gnuplot is not installed" if waiting else "no scale figures")

older = ""
try:
    older = open(results).read().strip()
except OSError:
    pass

md = """# Performance figures

Written by `bench/run` (one run; `bench/report.py` writes this page). Every
figure is measured on loopback with real processes: the door binary of a
release build, its callers over TCP or a pseudo-terminal, each node a
process of its own.

- Machine: %s
- Load when the report was written (1, 5, 15 min): %s (other work may run beside the benchmark)
- Date: %s
- Commit: %s

CPU shares come from every thread's run time in nanoseconds
(`/proc/PID/task/*/schedstat`), over the window stated for each figure, so a
share of a thousandth of a percent is resolved (the clock ticks of
`/proc/PID/stat`, 10 ms, would read 0 over the same window). Wake-ups are
the voluntary and involuntary context switches of every thread of the
process. Resident memory is VmRSS.

A key's answer time runs from the caller's send to the moment the kernel
received the first segment of the answer on the caller's socket
(`SO_TIMESTAMPNS`), with the caller on a core of its own and the door on
the others, so the bench's own wake-up is not counted as the door's.

| Figure | Target | Measured | Met | Benchmark |
|---|---|---|---|---|
%s

%s
## The clock's own figures

```
%s
```

## Older figures (bench/results.txt of the same run)

```
%s
```
""" % (machine, load, date, commit, "\n".join(rows), plot_note, clock_text.strip() or "not run",
       older or "not run")
with open(md_path, "w") as fh:
    fh.write(md)
print("wrote %s" % md_path)
