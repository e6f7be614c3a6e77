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
r = fig.get("menu")
if r:
    per_min = 60 * r["wakes"]
    row("Headless node at the menu", "< 1 % of a core; <= 1 wake-up a minute",
        "%s %% of a core (%s ms of CPU), %d wake-ups (%s a minute, all threads), PSS %s MiB, RSS %s MiB; over %.0f s"
        % (f(r["cpu_pct"], 5), f(r["cpu_ms"], 3), r["wakes_total"], f(per_min), f(r["pss_mib"]),
           f(r["rss_mib"], 1), r["window_s"]),
        r["cpu_pct"] < 1 and per_min <= 1 and r["window_s"] >= 119, "`bench/perf.py idle`")
else:
    missing("Headless node at the menu", "<= 1 wake-up a minute", "`bench/perf.py idle`")
for key, name, wake_target, cpu_target in (
        ("menu_local", "Node at the menu with a sysop's terminal", 4, 1.0),
        ("game", "Node in a game played at a human pace, 54 zombies walking", None, 2.0),
        ("chat", "Node in the chat", None, 1.0)):
    r = fig.get(key)
    bench = "`bench/perf.py idle`"
    if not r:
        missing(name, "", bench)
        continue
    target = "< %g %% of a core" % cpu_target + ("; <= %d wake-ups/s" % wake_target if wake_target else "")
    met = r["cpu_pct"] < cpu_target and (wake_target is None or r["wakes"] <= wake_target)
    played = ""
    if key == "game":
        target += "; the game goes on"
        met = met and r.get("ended", 1) == 0 and r.get("keys", 0) > 0
        played = "%d keys, %d games ended; " % (r.get("keys", 0), r.get("ended", 0))
    row(name, target, "%s%s %% of a core, %s wake-ups/s (all threads), PSS %s MiB, RSS %s MiB; over %.0f s" % (
        played, f(r["cpu_pct"], 4), f(r["wakes"]), f(r.get("pss_mib")), f(r["rss_mib"], 1), r["window_s"]), met, bench)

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
        row(name, "p99 < 2 ms on an idle machine", "p50 %s ms, p99 %s ms, max %s ms over %d keys (kernel's receive stamp)" % (
            f(r["p50"]), f(r["p99"]), f(r["max"]), r["keys"]), r["p99"] < 2, "`bench/perf.py latency`")
    else:
        missing(name, "p99 < 2 ms", "`bench/perf.py latency`")

# screens
for loaded in (False, True):
    runs = fig.get("screens_loaded" if loaded else "screens") or []
    for r in runs:
        where = "socket" if r["line"] == "tcp" else "pseudo-terminal"
        size = "%d KiB" % (r.get("size", 65536) // 1024) if r.get("size", 65536) < 1 << 20 else "%d MiB" % (r["size"] >> 20)
        if r["pace"]:
            name = "%s screen paced at %d bit/s, %s%s" % (size, r["speed"], where, ", loaded machine" if loaded else "")
            ratio = r["ratio"] or float("nan")
            cpu = r.get("cpu_ratio")
            cpu_text = (", CPU %s us/byte = %sx unpaced" % (f(r["cpu_us_per_byte"]), f(cpu))) if cpu is not None else ""
            met = abs(ratio - 1) <= 0.01 and r["ok"] and r["seconds"] >= 1
            target = "within 1 %% of %.1f s" % r["need"] + ("; CPU <= 1.5x unpaced" if not loaded else "")
            if not loaded:
                met = met and cpu is not None and cpu <= 1.5
            row(name, target, "%s s (%s %%), %d reads by the caller%s" % (f(r["seconds"], 3), f(100 * ratio, 2),
                                                                     r["reads"], cpu_text), met, "`bench/perf.py screens`")
        else:
            row("%s screen unpaced, %s (the reference, median of three)" % (size, where), "a run of 1 s or more",
                "%s s, CPU %s us/byte, %d reads by the caller" % (f(r["seconds"], 3), f(r["cpu_us_per_byte"]), r["reads"]),
                r["ok"] and r["seconds"] >= 1, "`bench/perf.py screens`")
w = fig.get("after_sleep")
if w:
    row("The machine: the same %.0f us of work run after a %.0f ms sleep, against run back to back (a paced "
        "step is such work after each sleep; the unpaced reference runs back to back)" % (w["work_us"], w["sleep_ms"]),
        "reported", "%s us of CPU, %sx" % (f(w["after_sleep_us"], 0), f(w["factor"])), None, "`bench/perf.py screens`")
if not fig.get("screens"):
    missing("Screens paced and unpaced", "within 1 %", "`bench/perf.py screens`")

# many nodes
waiting = fig.get("waiting") or []
for r in waiting:
    count = r.get("count", r["nodes"])
    text = ("%d of %d reached the menu (in %.0f s); %s %% of one core together (%s ms of CPU; %s %% and %s wake-ups/s "
            "per node); PSS %s MiB together (%s MiB each), RSS %s MiB each; over %.0f s; key to answer p50 %s ms, "
            "p99 %s ms, max %s ms over %d keys to nodes picked at random" % (
                r["nodes"], count, r.get("started_s", 0), f(r["total_cpu_pct"], 4), f(r["cpu_ms"], 1),
                f(r["cpu_pct"], 6), f(r["wakes"], 4), f(r.get("pss_total_mib"), 0), f(r.get("pss_mib")),
                f(r["rss_mib"], 1), r["window_s"], f(r.get("key_p50")), f(r.get("key_p99")), f(r.get("key_max")),
                r.get("keys", 0)))
    if count >= 10000:
        target = "all reach the menu; < 1 % of one core together over 120 s; key p99 < 10 ms; PSS reported"
        met = (r["nodes"] == count and r["total_cpu_pct"] < 1 and r["window_s"] >= 119
               and r.get("key_p99", 99) < 10)
    elif count >= 1000:
        target = "under 5 % of one core together"
        met = r["total_cpu_pct"] < 5 and r["nodes"] == count
    else:
        target, met = "reported", None
    row("%d headless nodes waiting at the menu, each with a TCP caller" % count, target, text, met,
        "`bench/perf.py waiting`")
if not waiting:
    missing("Nodes waiting at the menu", "10,000 under 1 % of one core", "`bench/perf.py waiting`")
p = fig.get("playing")
if p:
    row("%d nodes playing a scripted game on two cores" % p["nodes"],
        "p99 < 10 ms, none later than 55 ms, every game on pace (10 %)",
        "p50 %s ms, p99 %s ms, max %s ms over %d keys (kernel's receive stamp; %d more sent as a game ended, unanswered); zombie steps "
        "%s a second median (from the caller's side: the bursts of zombies drawn), %d of %d games on pace; "
        "%s %% of a core and %s wake-ups/s per node; over %.0f s" % (
            f(p["p50"]), f(p["p99"]), f(p["max"]), p["keys"], p.get("unanswered", 0), f(p["step_rate_median"], 3), p["games_on_pace"],
            p["games_measured"], f(p["cpu_pct_per_node"], 3), f(p["wakes_per_node"], 1), p["window_s"])
        + ("; each node waited %s ms a second for a core; the slowest answers %s ms (the caller read each "
           "%s ms after its stamp); %d answers without a stamp" % (
               f(p["runqueue_ms_per_s"]), ", ".join(f(x["ms"], 1) for x in p.get("slowest", [])),
               "/".join(f(x["read_lag_ms"], 1) for x in p.get("slowest", [])), p.get("unstamped", 0))
           if "runqueue_ms_per_s" in p else ""),
        p["p99"] < 10 and p["max"] <= 55 and p["games_on_pace"] == p["games_measured"],
        "`bench/perf.py playing`")
else:
    missing("200 playing nodes on two cores", "p99 < 10 ms", "`bench/perf.py playing`")

# the peer
d = fig.get("dosbox")
if d and "game" in d:
    peer, g, m = d["peer"], d["game"], d["menu"]
    row("Peer: one headless DOSBox at a DOS prompt, beside the door in a game played at a human pace and the door "
        "at its menu (same %.0f s)" % d["window_s"],
        "reported as ratios; the door's CPU in the window >= 50 ms",
        "DOSBox %s %% of a core, %s wake-ups/s, PSS %s MiB, RSS %s MiB; the door in a game %s %% (%s ms of CPU), "
        "%s wake-ups/s, PSS %s MiB, RSS %s MiB: DOSBox costs %sx the CPU, %sx the wake-ups, %sx the PSS; the door at "
        "its menu %s %% (%s ms), %s wake-ups/s, PSS %s MiB" % (
            f(peer["cpu_pct"]), f(peer["wakes"], 1), f(peer["pss_mib"], 1), f(peer["rss_mib"], 1),
            f(g["cpu_pct"], 4), f(g["cpu_ms"], 1), f(g["wakes"]), f(g["pss_mib"]), f(g["rss_mib"], 1),
            f(peer["cpu_pct"] / max(g["cpu_pct"], 1e-9), 0), f(peer["wakes"] / max(g["wakes"], 1e-9), 0),
            f(peer["pss_mib"] / max(g["pss_mib"], 1e-9), 0), f(m["cpu_pct"], 5), f(m["cpu_ms"], 2), f(m["wakes"], 3),
            f(m["pss_mib"])), g["cpu_ms"] >= 50, "`bench/perf.py dosbox`")
else:
    missing("Peer: headless DOSBox", "reported as ratios", "`bench/perf.py dosbox`",
            "not measured (dosbox missing or could not start headless)")

# the plot
plot_note = ""
if waiting and shutil.which("gnuplot"):
    data = os.path.join(out, "nodes.dat")
    with open(data, "w") as fh:
        for r in waiting:
            # CPU as microseconds of CPU per node per second (1 % of a
            # core is 10,000), wake-ups per minute.
            fh.write("%d %.6f %.6f %.4f %.4f %.4f %.4f\n" % (
                r["nodes"], 1e4 * r["cpu_pct"], 60 * r["wakes"], r.get("pss_mib", 0), r["rss_mib"],
                r.get("key_p50", 0), r.get("key_p99", 0)))
    # Three panels, each with its legend below it and every point marked
    # and labelled with its value (a waiting node's CPU and wake-ups are
    # near zero at every count, which a bare line would not tell).
    script = """set terminal pngcairo size 900,1080 noenhanced font ',10'
set output '%(png)s'
set multiplot layout 3,1 title 'Headless nodes waiting at the menu, each with a TCP caller'
set logscale x
set xtics (100, 1000, 10000)
set xrange [70:14000]
set xlabel 'nodes'
set grid
set key outside below horizontal
set bmargin 6
set offsets 0, 0, graph 0.35, 0
set title 'CPU and wake-ups per node'
set ylabel 'CPU per node (us a second)'
set y2label 'wake-ups per node per minute'
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
plot '%(data)s' using 1:2 with linespoints lw 2 pt 7 ps 1.5 title 'CPU per node, us a second (left; 1 %% of a core is 10000)' axes x1y1, \\
     '%(data)s' using 1:2:(sprintf('%%.3f us/s', $2)) with labels offset 0,2.4 notitle axes x1y1, \\
     '%(data)s' using 1:3 with linespoints lw 2 pt 5 ps 1.5 dt 2 title 'wake-ups per node per minute (right)' axes x1y2, \\
     '%(data)s' using 1:3:(sprintf('%%.4f/min', $3)) with labels offset 0,1.2 notitle axes x1y2
unset y2label
unset y2tics
set ytics mirror
set title 'Memory per node'
set ylabel 'MiB per node'
plot '%(data)s' using 1:4 with linespoints lw 2 pt 7 ps 1.5 title 'PSS (what one more node costs)', \\
     '%(data)s' using 1:4:(sprintf('%%.2f', $4)) with labels offset 0,1.2 notitle, \\
     '%(data)s' using 1:5 with linespoints lw 2 pt 5 ps 1.5 dt 2 title 'RSS (shared pages in full)', \\
     '%(data)s' using 1:5:(sprintf('%%.1f', $5)) with labels offset 0,1.2 notitle
set title 'Key to answer, a node picked at random (kernel receive stamp)'
set ylabel 'ms'
plot '%(data)s' using 1:6 with linespoints lw 2 pt 7 ps 1.5 title 'p50', \\
     '%(data)s' using 1:6:(sprintf('%%.2f', $6)) with labels offset 0,-1.2 notitle, \\
     '%(data)s' using 1:7 with linespoints lw 2 pt 5 ps 1.5 dt 2 title 'p99', \\
     '%(data)s' using 1:7:(sprintf('%%.2f', $7)) with labels offset 0,1.2 notitle
unset multiplot
""" % {"png": png_path, "data": data}
    r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    if r.returncode != 0:
        script = script.replace("pngcairo", "png")
        r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    plot_note = ("![CPU, wake-ups, memory and key to answer per node against the number of nodes](%s)\n"
                 % os.path.basename(png_path)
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
process. Memory is given twice: PSS (`/proc/PID/smaps_rollup`: each shared
page split between the processes that map it, so what one more node costs
the machine) and RSS (VmRSS: every page the process maps, shared ones in
full).

Every key's answer time on a socket runs from the caller's send to the
moment the kernel received the first segment of the answer on the caller's
socket (`SO_TIMESTAMPNS`), so the bench's own wake-up is not counted as the
door's; for the one-node figures the caller has a core of its own and the
door the others. A time taken on a pseudo-terminal could only be the
moment the bench read it (a read-side time, which would be marked so); no
figure below is one. The in-game figures come from games being played: a
move key every 0.2 to 0.4 s, on the bench's level, where the player stands
walled in, so no game ends while all 54 zombies walk.

A paced screen is served in steps: the door's thread sleeps until the next
step is due (2048 byte times, at most a second), then sends every byte due
by then, so a paced byte's CPU is work done just after a sleep, while the
unpaced reference runs back to back. The row "The machine" measures what
the same work costs this machine after such a sleep; every step also costs
a timed wake-up and a write to a quiet connection, which at 2400 bit/s, a
step a second, weigh more than the bytes themselves.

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
