"""The figures of docs/performance.md, measured on the real door binary
with real processes over loopback: a node's idle cost, the answer to a
key, a 64 KiB screen paced and unpaced, many nodes at once, the tick rate,
and the DOS-emulator peer. Run by bench/run; every part is bounded in time
and count, and a part that cannot run says so and the rest goes on.

    python3 bench/perf.py BINARY DATA_DIR OUT_DIR [--quick]

Writes OUT_DIR/figures.json and prints each figure as it is measured."""
import atexit
import json
import os
import pty
import random
import re
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

BINARY, BUILT_DATA, OUT = (os.path.abspath(a) for a in sys.argv[1:4])
QUICK = "--quick" in sys.argv
TICK_HZ = 1193182 / 65536
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
figures = {}


def note(key, value, text):
    figures[key] = value
    print(text, flush=True)


# ---- a node ---------------------------------------------------------------

def data_with_54_zombies():
    """The bundled data, with the level's zombies made up to 54 (the most a
    level holds) on floor cells away from the player, built by levelc. The
    player stands in a closed room of walls, three cells wide: no zombie
    can see him or shoot him, so a game goes on for as long as the bench
    plays it (moves left and right at a human pace), with every zombie
    walking all the while."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "ghoullv1.txt")
    levelc = os.path.join(os.path.dirname(BUILT_DATA), "tools", "levelc")
    out = tempfile.mkdtemp(prefix="gr-bench-data-")
    atexit.register(shutil.rmtree, out, True)
    for name in os.listdir(BUILT_DATA):
        shutil.copy(os.path.join(BUILT_DATA, name), out)
    try:
        lines = open(source).read().split("\n")
        rows = [i for i, l in enumerate(lines) if l and not l.startswith(";")]
        player_row = next(i for i in rows if "@" in lines[i])
        pc = lines[player_row].index("@")
        for r, text in ((player_row - 1, "#####"), (player_row, "#.@.#"), (player_row + 1, "#####")):
            lines[r] = lines[r][:pc - 2] + text + lines[r][pc + 3:]
        zombies = sum(lines[i].count("Z") for i in rows)
        for i in rows[::3]:
            if abs(i - player_row) < 4:
                continue
            row = list(lines[i])
            for c in range(5, len(row) - 5, 9):
                if zombies < 54 and row[c] == ".":
                    row[c] = "Z"
                    zombies += 1
            lines[i] = "".join(row)
        text = os.path.join(out, "ghoul54.txt")
        open(text, "w").write("\n".join(lines))
        subprocess.run([levelc, "build", text, os.path.join(out, "GHOULLV1.SCN")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.remove(text)
        print("level for the bench: %d zombies, the player walled in" % zombies, flush=True)
    except Exception as e:
        print("level for the bench: the bundled one (54 zombies not made: %r)" % e, flush=True)
    return out


DATA = data_with_54_zombies()

def door_sys(speed, graphics="GR"):
    lines = ["0"] * 52
    lines[0] = "COM1:"
    lines[1] = str(speed)
    lines[2] = "8"
    lines[5] = "N"
    lines[9] = "BENCH CALLER"
    lines[17] = "3600"
    lines[19] = graphics
    lines[34] = "Bench BBS"
    return ("\r\n".join(lines) + "\r\n").encode()


MARKER = b"<<END-OF-SCREEN>>"


def screen_of(size):
    """An intro of `size` bytes: text lines, the marker last, then a pause
    (01h), where the door waits for a key: the screen's end is the end of
    what the door sends, as a screen that asks for a key has."""
    body = b""
    while len(body) + 80 < size - len(MARKER):
        body += bytes([65 + (len(body) // 80) % 26]) * 78 + b"\r\n"
    return body + b"." * (size - len(MARKER) - len(body)) + MARKER + b"\x01"


def work_dir(speed=38400, intro=None, chat=None):
    work = tempfile.mkdtemp(prefix="gr-bench-")
    for name in os.listdir(DATA):
        # The door only reads these: links, not copies (10,000 nodes).
        try:
            os.link(os.path.join(DATA, name), os.path.join(work, name))
        except OSError:
            shutil.copy(os.path.join(DATA, name), work)
    # Written anew, never through a link into the shared data.
    for name, text in (("GHOULINT.ANS", intro), ("DOOR.SYS", door_sys(speed))):
        if text is None:
            continue
        path = os.path.join(work, name)
        if os.path.exists(path):
            os.unlink(path)
        with open(path, "wb") as f:
            f.write(text)
    return work


def shown(data):
    return re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]", b"", data)


class Node:
    """A door with its caller: over loopback TCP (the door connects to a
    port the bench listens on), or a pseudo-terminal."""

    def __init__(self, speed=38400, intro=None, pace=False, line="tcp", local="none",
                 cpus=None, chat=None):
        self.work = work_dir(speed, intro)
        env = {"PATH": "/usr/bin:/bin", "GHOULRUN_SPEAKER": "none", "GHOULRUN_LOCAL": local,
               "GHOULRUN_PACE": "1" if pace else "0", "TERM": "xterm", "LANG": "C.UTF-8",
               "GHOULRUN_CHAT_DIR": chat or self.work}
        self.master = None
        self.slave = None
        listener = None
        if line == "tcp":
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            env["GHOULRUN_COM1"] = "tcp:127.0.0.1:%d" % listener.getsockname()[1]
        else:
            master, slave = pty.openpty()
            tty.setraw(slave)
            self.master = master
            # Held open for the node's life: a master whose slave was
            # never reopened reads EIO.
            self.slave = slave
            env["GHOULRUN_COM1"] = os.ttyname(slave)
        argv = [BINARY, "DOOR.SYS"]
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        self.sock = None
        self.proc = None
        try:
            self.proc = subprocess.Popen(argv, cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
            if listener is not None:
                listener.settimeout(20)
                self.sock, _ = listener.accept()
        except Exception:
            # A node that did not start leaves nothing behind.
            if listener is not None:
                listener.close()
            self.stop()
            raise
        if listener is not None:
            listener.close()
            self.sock.setblocking(False)
            # Each read says when the kernel received the segment it ends
            # with (CLOCK_REALTIME), for the answer times below.
            self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            self.fd = self.sock.fileno()
        else:
            self.sock = None
            self.fd = self.master
            os.set_blocking(self.fd, False)
        self.got = b""

    @property
    def pid(self):
        return self.proc.pid

    def send(self, data):
        os.write(self.fd, data)

    def read(self):
        try:
            data = os.read(self.fd, 65536)
        except (BlockingIOError, InterruptedError):
            return b""
        except OSError:
            return None
        self.got += data
        if len(self.got) > 1 << 20:
            self.got = self.got[-65536:]
        return data

    def read_stamped(self, most=65536):
        """Up to `most` bytes and the time (time.time()) the kernel received
        the last segment they came in: (b"", None) when nothing waits,
        (None, None) when the line has gone."""
        try:
            data, ancillary, _, _ = self.sock.recvmsg(most, 256)
        except (BlockingIOError, InterruptedError):
            return b"", None
        except OSError:
            return None, None
        if not data:
            return None, None
        self.got += data
        stamp = None
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", value[:16])
                stamp = seconds + nanoseconds / 1e9
        return data, stamp

    def quiet(self, seconds, most=0.5):
        """Reads until nothing has come for `seconds` (the rest of a screen
        still on its way), for `most` seconds at the most (a game draws
        all the time)."""
        sel = selectors.DefaultSelector()
        sel.register(self.fd, selectors.EVENT_READ)
        end = time.monotonic() + most
        while time.monotonic() < end and sel.select(seconds):
            if self.read() is None:
                break
        sel.close()

    def wait_shown(self, text, seconds=20.0):
        sel = selectors.DefaultSelector()
        sel.register(self.fd, selectors.EVENT_READ)
        end = time.monotonic() + seconds
        try:
            while time.monotonic() < end:
                if text in shown(self.got):
                    return True
                if sel.select(min(0.1, end - time.monotonic())):
                    if self.read() is None:
                        return False
            return text in shown(self.got)
        finally:
            sel.close()

    def drain(self, seconds):
        sel = selectors.DefaultSelector()
        sel.register(self.fd, selectors.EVENT_READ)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if sel.select(min(0.1, end - time.monotonic())):
                self.read()
        sel.close()

    def to_menu(self):
        """Past the intro (which waits for a key) to the menu."""
        if not self.wait_shown(b"press any key"):
            return False
        self.send(b" ")
        return self.wait_shown(b"Play a game")

    def stop(self):
        try:
            if self.proc is not None:
                self.proc.kill()
                self.proc.wait(5)
        except Exception:
            pass
        for f in (self.sock,):
            if f is not None:
                f.close()
        for fd in (self.master, self.slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        shutil.rmtree(self.work, ignore_errors=True)


# ---- what a process costs ---------------------------------------------------

def pss_kib(pids):
    """The proportional set size of pids together (KiB): each shared page
    counted once, split between the processes that map it, so the sum is
    what the processes cost the machine."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                total += int(re.search(r"^Pss:\s+(\d+)", f.read(), re.M).group(1))
        except (OSError, AttributeError):
            pass
    return total


def threads_of(pid):
    """The thread ids of pid ([] once it has gone)."""
    try:
        return os.listdir("/proc/%d/task" % pid)
    except OSError:
        return []


def sample(pids):
    """(CPU ns, voluntary wake-ups, resident KiB) over every thread of pids.
    CPU from schedstat: nanoseconds, so a share of 0.001 % resolves over a
    few seconds, where /proc/PID/stat's clock ticks (10 ms) cannot."""
    cpu = wakes = rss = 0
    for pid in pids:
        for t in threads_of(pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                    cpu += int(f.read().split()[0])
                with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                    status = f.read()
                wakes += int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))
                wakes += int(re.search(r"^nonvoluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))
            except (OSError, AttributeError):
                pass
        try:
            with open("/proc/%d/status" % pid) as f:
                rss += int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        except (OSError, AttributeError):
            pass
    return cpu, wakes, rss


def runqueue_wait_ns(pids):
    """Nanoseconds every thread of pids spent runnable, waiting for a core
    (the second field of schedstat)."""
    total = 0
    for pid in pids:
        for t in threads_of(pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                    total += int(f.read().split()[1])
            except (OSError, IndexError, ValueError):
                pass
    return total


def per_thread_wakes(pid):
    out = {}
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            name = open("/proc/%d/task/%s/comm" % (pid, t)).read().strip()
            status = open("/proc/%d/task/%s/status" % (pid, t)).read()
            out[name] = int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))
        except (OSError, AttributeError):
            pass
    return out


def cost(pids, seconds, pump=None):
    """CPU share of one core, wake-ups a second, resident MiB, per process."""
    c0, w0, _ = sample(pids)
    t0 = time.monotonic()
    if pump:
        pump(seconds)
    else:
        time.sleep(seconds)
    c1, w1, rss = sample(pids)
    dt = time.monotonic() - t0
    n = max(1, len(pids))
    return {"cpu_pct": 100.0 * (c1 - c0) / 1e9 / dt / n, "wakes": (w1 - w0) / dt / n,
            "cpu_ms": (c1 - c0) / 1e6, "wakes_total": w1 - w0,
            "rss_mib": rss / 1024.0 / n, "pss_mib": pss_kib(pids) / 1024.0 / n, "window_s": dt,
            "nodes": len(pids)}


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))]


# ---- 1. one node: at the menu, in a game, in the chat ------------------------

def human_play(node):
    """A pump for cost(): moves left and right in the walled room, a key
    every 0.2 to 0.4 s, as a person plays, reading what the game draws.
    `ended` counts games that ended all the same (none should)."""
    state = {"keys": 0, "ended": 0}

    def pump(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            node.drain(min(random.uniform(0.2, 0.4), max(0, end - time.monotonic())))
            if b"[Enter]" in node.got[-512:]:
                state["ended"] += 1
                node.got = b""
            state["keys"] += 1
            node.send(b"J" if state["keys"] % 2 else b"K")
    return pump, state


def idle_figures():
    window = 10 if QUICK else 30
    # At most one wake-up a minute while nothing happens: two minutes.
    menu_window = 20 if QUICK else 120
    node = Node()
    try:
        if not node.to_menu():
            print("idle at the menu: the menu did not appear")
            return
        node.drain(1.0)
        c0 = per_thread_wakes(node.pid)
        r = cost([node.pid], menu_window, node.drain)
        c1 = per_thread_wakes(node.pid)
        threads = {k: (c1.get(k, 0) - c0.get(k, 0)) for k in c1}
        r["threads"] = threads
        note("menu", r, "node at the menu, headless: %.5f %% of a core (%.3f ms), %d wake-ups (%.2f a minute), "
             "PSS %.2f MiB, RSS %.1f MiB (over %.0f s; threads %s)" % (
                 r["cpu_pct"], r["cpu_ms"], r["wakes_total"], 60 * r["wakes"], r["pss_mib"], r["rss_mib"],
                 r["window_s"], ", ".join("%s %d" % kv for kv in sorted(threads.items()))))
        node.send(b"P")
        if not node.wait_shown(b"\xdf\xdf\xdf\xdf"):
            print("in a game: the board did not appear")
        else:
            node.drain(1.0)
            pump, played = human_play(node)
            r = cost([node.pid], window, pump)
            r.update(played)
            note("game", r, "node in a game, played (a key every 0.2-0.4 s, %d keys, %d games ended), the level's "
                 "zombies walking: %.3f %% of a core, %.2f wake-ups/s, PSS %.2f MiB, RSS %.1f MiB (over %.0f s)" % (
                     played["keys"], played["ended"], r["cpu_pct"], r["wakes"], r["pss_mib"], r["rss_mib"],
                     r["window_s"]))
    finally:
        node.stop()
    chat = tempfile.mkdtemp(prefix="gr-chat-")
    node = Node(chat=chat)
    try:
        if node.to_menu():
            node.send(b"!")
            node.wait_shown(b"+BENCH CALLER")
            node.drain(1.0)
            r = cost([node.pid], window, node.drain)
            note("chat", r, "node in the chat: %.3f %% of a core, %.2f wake-ups/s, PSS %.2f MiB, RSS %.1f MiB "
                 "(over %.0f s)" % (r["cpu_pct"], r["wakes"], r["pss_mib"], r["rss_mib"], r["window_s"]))
    finally:
        node.stop()
        shutil.rmtree(chat, ignore_errors=True)
    # With a sysop's terminal: a pseudo-terminal the bench holds open.
    master, slave = pty.openpty()
    import fcntl, struct
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    name = os.ttyname(slave)
    node = Node(local=name)
    os.set_blocking(master, False)

    def pump(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            node.drain(0.2)
            try:
                while os.read(master, 65536):
                    pass
            except OSError:
                pass
    try:
        if node.to_menu():
            pump(1.0)
            c0 = per_thread_wakes(node.pid)
            r = cost([node.pid], window, pump)
            c1 = per_thread_wakes(node.pid)
            threads = {k: (c1.get(k, 0) - c0.get(k, 0)) / r["window_s"] for k in c1}
            note("menu_local", r, "node at the menu with a sysop's terminal: %.4f %% of a core, %.2f wake-ups/s "
                 "(over %.0f s; threads %s)" % (r["cpu_pct"], r["wakes"], r["window_s"],
                                                ", ".join("%s %.2f/s" % kv for kv in sorted(threads.items()))))
        else:
            print("menu with a sysop's terminal: the menu did not appear")
    finally:
        node.stop()
        os.close(master)
        os.close(slave)


# ---- 2. the answer to a key ----------------------------------------------------

def answer_in(node, key, is_answer, seconds=2.0, settle=True):
    """Sends key; the time until a chunk that is_answer reached the caller's
    socket, or None. The time is the kernel's receive stamp (SO_TIMESTAMPNS),
    not the moment the bench got round to reading: the caller sleeps in
    select while it waits, and its own wake-up (a millisecond or more on a
    virtual machine) is not the door's. The first byte is read alone, so
    an answer that starts the chunk has the stamp of its own first segment;
    one further in has that of the chunk's last segment, which it did not
    arrive after. `settle`: the rest of the screen before is read first
    (at the menu; a game draws all the time, and its answer is told by
    what it holds)."""
    if settle:
        node.quiet(0.02)
    node.got = b""
    sel = selectors.DefaultSelector()
    sel.register(node.fd, selectors.EVENT_READ)
    t0 = time.time()
    node.send(key)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if not sel.select(max(0, end - time.monotonic())):
                continue
            first, first_stamp = node.read_stamped(1)
            if first is None:
                return None
            rest, rest_stamp = node.read_stamped()
            if first and first_stamp is not None and is_answer(first):
                return first_stamp - t0
            if rest and rest_stamp is not None and is_answer(first + rest):
                return rest_stamp - t0
    finally:
        sel.close()
    return None


def latency_figures(keys=1000):
    if QUICK:
        keys = 200
    # The caller (this process) has a core of its own and the door the
    # others, as a caller on another machine would: on a shared core the
    # scheduler runs a woken door thread behind the caller, or the caller
    # behind the door.
    cores = sorted(os.sched_getaffinity(0))
    pinned = len(cores) >= 2
    if pinned:
        os.sched_setaffinity(0, {cores[0]})
    try:
        node = Node(cpus=",".join(str(c) for c in cores[1:]) if pinned else None)
        _latency_of(node, keys)
    finally:
        if pinned:
            os.sched_setaffinity(0, set(cores))


def _latency_of(node, keys):
    try:
        if not node.to_menu():
            print("latency: the menu did not appear")
            return
        menu = []
        # I shows the information screen, which waits for a key; a blank
        # brings the menu back: two keys a round, each answered by a screen.
        for i in range(keys // 2):
            for key, shows in ((b"I", b"Press any key"), (b" ", b"Play a game")):
                time.sleep(random.uniform(0.0, 0.06))
                t = answer_in(node, key, lambda d: True)
                if t is not None:
                    menu.append(t)
                node.wait_shown(shows, 5)
                node.got = b""
        ms = [t * 1000 for t in menu]
        note("latency_menu", {"p50": pct(ms, 50), "p99": pct(ms, 99), "max": max(ms), "keys": len(ms)},
             "key to answer at the menu: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %d keys"
             % (pct(ms, 50), pct(ms, 99), max(ms), len(ms)))
        game = play_keys(node, keys)
        ms = [t * 1000 for t in game]
        note("latency_game", {"p50": pct(ms, 50), "p99": pct(ms, 99), "max": max(ms), "keys": len(ms)},
             "key to answer in a game: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %d keys"
             % (pct(ms, 50), pct(ms, 99), max(ms), len(ms)))
    finally:
        node.stop()


ZOMBIE_DRAWN = re.compile(rb"\x1b\[33m \x08")


def moved(data):
    # The player's glyph (FEh) or the bell of a move into a wall.
    return b"\xfe" in data or b"\x07" in data


def start_game(node):
    node.got = b""
    node.send(b"P")
    return node.wait_shown(b"\xdf\xdf\xdf\xdf", 10)


def play_keys(node, keys):
    """Moves left and right in games, starting a new one when one ends."""
    times = []
    if not start_game(node):
        return times
    i = 0
    while len(times) < keys and i < keys * 2:
        i += 1
        time.sleep(random.uniform(0.02, 0.08))
        if b"[Enter]" in node.got:
            node.send(b"\r")
            node.wait_shown(b"Play a game", 10)
            if not start_game(node):
                break
            continue
        t = answer_in(node, b"J" if i % 2 else b"K", moved, settle=False)
        if t is not None:
            times.append(t)
    return times


# ---- 3. a 64 KiB screen ---------------------------------------------------------

def screen_run(speed, pace, line, size=65536, cpus=None):
    node = Node(speed=speed, intro=screen_of(size), pace=pace, line=line, cpus=cpus)
    try:
        sel = selectors.DefaultSelector()
        sel.register(node.fd, selectors.EVENT_READ)
        first = None
        c0 = None
        need = size * 10.0 / speed
        end = time.monotonic() + (need * 1.5 + 30 if pace else 60)
        got = 0
        reads = 0
        done = None
        while time.monotonic() < end:
            if not sel.select(1.0):
                continue
            data = node.read()
            if data is None:
                break
            if not data:
                continue
            if first is None:
                first = time.monotonic()
                c0 = sample([node.pid])[0]
            got += len(data)
            reads += 1
            if MARKER in node.got[-(len(data) + 64):]:
                done = time.monotonic()
                got -= len(node.got) - node.got.rfind(MARKER) - len(MARKER)  # the menu after it
                break
        ok = MARKER in node.got
        took = done - first if ok and first else float("nan")
        cpu = (sample([node.pid])[0] - c0) / 1e9 if c0 is not None else float("nan")
        return {"speed": speed, "pace": pace, "line": line, "size": size, "bytes": got, "seconds": took,
                "need": need, "ratio": took / need if pace else None, "reads": reads,
                "cpu_us_per_byte": cpu * 1e6 / max(1, got), "ok": ok}
    finally:
        node.stop()


UNPACED_BYTES = 4 << 20


def after_sleep_factor(work_s=0.0007, sleep_s=0.178, reps=20):
    """What the same work costs in CPU after a sleep, against the same work
    run back to back: a paced step is such work (a few hundred
    microseconds of it after every sleep of a step), the unpaced
    reference is work run back to back. On a virtual machine a core that
    slept runs slower for a while after it wakes."""
    table = bytearray(256 << 10)  # touched all over, as the door's step touches its state

    def chunk(n):
        x = 1
        for i in range(n):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            table[x & 0x3FFFF] = (table[(x >> 14) & 0x3FFFF] + i) & 0xFF
        return x
    n = 1000
    t0 = time.thread_time_ns()
    chunk(n)
    n = max(1000, int(n * work_s * 1e9 / max(1, time.thread_time_ns() - t0)))
    chunk(n)

    def cost(pause):
        took = []
        for _ in range(reps):
            if pause:
                time.sleep(pause)
            t = time.thread_time_ns()
            chunk(n)
            took.append(time.thread_time_ns() - t)
        return sorted(took)[reps // 2]
    back_to_back = cost(0)
    after = cost(sleep_s)
    return {"work_us": back_to_back / 1e3, "after_sleep_us": after / 1e3, "factor": after / max(1, back_to_back),
            "sleep_ms": sleep_s * 1e3}


def screen_figures(loaded=False):
    runs = []
    speeds = [115200, 38400] if QUICK else [2400, 38400, 115200]
    jobs = [(s, True, l) for s in speeds for l in ("tcp", "pty")]
    if loaded:
        # On the two cores the playing nodes load.
        jobs = [(s, True, "tcp", 65536, "0,1") for s in (38400, 115200)]
    else:
        # The unpaced reference is a screen of 4 MiB, which takes a second
        # or more, so that the start of a run weighs nothing; each line's is
        # the median of three, one after another before the paced runs.
        for line in ("tcp", "pty"):
            tries = sorted((screen_run(38400, False, line, UNPACED_BYTES) for _ in range(3)),
                           key=lambda r: r["cpu_us_per_byte"])
            runs.append(tries[1])
    import concurrent.futures
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        for r in pool.map(lambda j: screen_run(*j), jobs):
            runs.append(r)
    unpaced = {r["line"]: r for r in runs if not r["pace"]}
    for r in runs:
        label = "paced at %d" % r["speed"] if r["pace"] else "unpaced"
        extra = ""
        if r["pace"]:
            base = unpaced.get(r["line"])
            extra = ", %.1f%% of the time the speed needs, CPU %.2f us/byte" % (100 * r["ratio"], r["cpu_us_per_byte"])
            if base:
                r["cpu_ratio"] = r["cpu_us_per_byte"] / base["cpu_us_per_byte"]
                extra += " (%.2fx unpaced)" % r["cpu_ratio"]
        else:
            extra = ", CPU %.2f us/byte" % r["cpu_us_per_byte"]
        print("%d KiB screen %s%s over %s: %.3f s%s, %d reads%s" % (
            r["size"] // 1024, label, " (loaded machine)" if loaded else "", r["line"], r["seconds"], extra, r["reads"],
            "" if r["ok"] else " INCOMPLETE"), flush=True)
    figures["screens_loaded" if loaded else "screens"] = runs
    if not loaded:
        w = after_sleep_factor()
        figures["after_sleep"] = w
        print("the same %.0f us of work after a %.0f ms sleep: %.0f us of CPU (%.2fx)" % (
            w["work_us"], w["sleep_ms"], w["after_sleep_us"], w["factor"]), flush=True)


# ---- 4. many nodes ----------------------------------------------------------------

def start_many(count, cpus=None):
    nodes = []
    for i in range(count):
        try:
            nodes.append(Node(cpus=cpus))
        except Exception as e:
            print("node %d did not start: %s" % (i, e))
            break
    ready = []
    sel = selectors.DefaultSelector()
    state = {}
    for n in nodes:
        sel.register(n.fd, selectors.EVENT_READ, n)
        state[n] = 0
    end = time.monotonic() + 60 + count * 0.05
    while time.monotonic() < end and len(ready) < len(nodes):
        for key, _ in sel.select(0.2):
            n = key.data
            n.read()
            text = shown(n.got[-4096:])
            if state[n] == 0 and b"press any key" in text:
                n.send(b" ")
                state[n] = 1
                n.got = b""
            elif state[n] == 1 and b"Play a game" in text:
                state[n] = 2
                ready.append(n)
    return nodes, ready, sel


def stop_all(nodes):
    """Every node killed first, then each reaped and its folder removed:
    one at a time, 10,000 nodes would take minutes."""
    for n in nodes:
        try:
            n.proc.kill()
        except Exception:
            pass
    for n in nodes:
        n.stop()


def pump_all(sel, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in sel.select(min(0.2, max(0, end - time.monotonic()))):
            key.data.read()


def keys_to_some(ready, keys):
    """Key to answer (ms, the kernel's receive stamp) for `keys` keys, each
    to a node picked at random: I shows the information screen, a blank
    brings the menu back (both answers timed)."""
    times = []
    for i in range(keys // 2):
        n = random.choice(ready)
        for key, shows in ((b"I", b"Press any key"), (b" ", b"Play a game")):
            t = answer_in(n, key, lambda d: True)
            if t is not None:
                times.append(t * 1000)
            n.wait_shown(shows, 5)
            n.got = b""
    return times


def waiting_figures():
    rows = []
    counts = [20, 200] if QUICK else [100, 1000, 10000]
    for count in counts:
        t_start = time.monotonic()
        nodes, ready, sel = start_many(count)
        started_s = time.monotonic() - t_start
        try:
            pump_all(sel, 2.0)
            # The largest count over two minutes, the others over 30 s.
            window = (20 if QUICK else 30) if count != counts[-1] else (30 if QUICK else 120)
            r = cost([n.pid for n in ready], window, lambda s: pump_all(sel, s))
            r["total_cpu_pct"] = r["cpu_pct"] * len(ready)
            r["count"] = count
            r["started_s"] = started_s
            r["pss_total_mib"] = r["pss_mib"] * len(ready)
            ms = keys_to_some(ready, 100 if QUICK or count != counts[-1] else 600) if ready else []
            r["key_p50"], r["key_p99"], r["key_max"], r["keys"] = (
                pct(ms, 50), pct(ms, 99), max(ms) if ms else float("nan"), len(ms))
            rows.append(r)
            print("%d nodes waiting at the menu (%d reached it, started in %.0f s): %.5f %% of a core and %.4f "
                  "wake-ups/s per node, %.3f %% of one core together (%.1f ms of CPU), PSS %.1f MiB together "
                  "(%.2f MiB each), RSS %.1f MiB each (over %.0f s); key to answer p50 %.2f ms, p99 %.2f ms, "
                  "max %.2f ms over %d keys" % (
                      count, len(ready), started_s, r["cpu_pct"], r["wakes"], r["total_cpu_pct"], r["cpu_ms"],
                      r["pss_total_mib"], r["pss_mib"], r["rss_mib"], r["window_s"], r["key_p50"], r["key_p99"],
                      r["key_max"], r["keys"]), flush=True)
        finally:
            sel.close()
            stop_all(nodes)
        figures["waiting"] = rows


def playing_figures(count=200, seconds=60):
    if QUICK:
        count, seconds = 20, 15
    nodes, ready, sel = start_many(count, cpus="0,1")
    times = []
    flips = {}
    try:
        pending = {}
        for n in ready:
            n.got = b""
            n.send(b"P")
        pump_all(sel, 3.0)
        import threading
        loaded = threading.Thread(target=screen_figures, args=(True,))
        loaded.start()
        last_frame = {}
        next_key = {n: time.monotonic() + random.uniform(0.1, 0.5) for n in ready}
        c0 = sample([n.pid for n in ready])
        q0 = runqueue_wait_ns([n.pid for n in ready])
        t_start = time.monotonic()
        end = t_start + seconds
        key_no = 0
        unanswered = 0
        unstamped = 0
        slowest = []
        while time.monotonic() < end:
            now = time.monotonic()
            for n in ready:
                if now >= next_key[n] and n not in pending:
                    if b"[Enter]" in n.got[-256:]:
                        n.send(b"\r")
                        n.got = b""
                        next_key[n] = now + 0.5
                        continue
                    if b"Play a game" in shown(n.got[-2048:]):
                        n.got = b""
                        n.send(b"P")
                        next_key[n] = now + 0.5
                        continue
                    key_no += 1
                    pending[n] = time.time()
                    n.send(b"J" if key_no % 2 else b"K")
                    next_key[n] = now + random.uniform(0.15, 0.35)
            for key, _ in sel.select(0.005):
                n = key.data
                # The answer's time is the kernel's receive stamp of the
                # segment it came in, not this loop's look.
                data, stamp = n.read_stamped()
                if not data:
                    continue
                t = time.monotonic()
                if n in pending and moved(data):
                    got_at = time.time()
                    if stamp is None:
                        unstamped += 1
                    at = stamp if stamp is not None else got_at
                    times.append(at - pending.pop(n))
                    # The slowest answers, with how long after the stamp
                    # this loop read them (its own lag, not the door's).
                    slowest.append((times[-1], got_at - at, n.pid))
                    slowest.sort(reverse=True)
                    del slowest[5:]
                # A zombie step draws each zombie that moved: its colour, a
                # blank over the cell it left, then the zombie: one burst
                # every 10 ticks (0.55 s) while the game is on pace.
                if ZOMBIE_DRAWN.search(data) and t - last_frame.get(n, 0) > 0.2:
                    flips.setdefault(n, []).append(t)
                last_frame[n] = t if ZOMBIE_DRAWN.search(data) else last_frame.get(n, 0)
            for n, t0 in list(pending.items()):
                if time.time() - t0 > 2.0:
                    # No move came back: the game ended (a high score asks
                    # for nothing here, but the [Enter] prompt may have
                    # scrolled past); counted apart, and the node sent
                    # back to a new game.
                    pending.pop(n)
                    unanswered += 1
                    n.send(b"\r")
                    n.got = b""
                    next_key[n] = time.monotonic() + 1.0
        dt = time.monotonic() - t_start
        c1 = sample([n.pid for n in ready])
        q1 = runqueue_wait_ns([n.pid for n in ready])
        loaded.join()
        ms = [t * 1000 for t in times]
        # The pace between one step and the next, within each game (a gap
        # of more than 0.8 s is a game's end or a step no zombie moved in).
        rates = []
        for b in flips.values():
            gaps = [y - x for x, y in zip(b, b[1:]) if y - x < 0.8]
            if len(gaps) >= 10:
                rates.append(len(gaps) / sum(gaps))
        step_hz = TICK_HZ / 10
        on_pace = sum(1 for r in rates if abs(r - step_hz) <= 0.1 * step_hz)
        r = {"nodes": len(ready), "keys": len(ms), "p50": pct(ms, 50), "p99": pct(ms, 99),
             "max": max(ms) if ms else float("nan"), "cpu_pct_per_node": 100.0 * (c1[0] - c0[0]) / 1e9 / dt / max(1, len(ready)),
             "wakes_per_node": (c1[1] - c0[1]) / dt / max(1, len(ready)), "window_s": dt,
             "step_rate_median": pct(rates, 50), "games_on_pace": on_pace, "games_measured": len(rates),
             "unanswered": unanswered, "unstamped": unstamped,
             "runqueue_ms_per_s": (q1 - q0) / 1e6 / dt / max(1, len(ready)),
             "slowest": [{"ms": 1000 * a, "read_lag_ms": 1000 * b, "pid": c} for a, b, c in slowest]}
        figures["playing"] = r
        print("%d nodes playing on two cores: key to answer p50 %.2f ms, p99 %.2f ms, max %.2f ms over %d keys "
              "(%d keys sent as a game ended, unanswered); "
              "zombie steps %.3f/s median (%.3f due), %d of %d games within 10%%; %.3f %% of a core and "
              "%.1f wake-ups/s per node (over %.0f s)" % (
                  len(ready), r["p50"], r["p99"], r["max"], len(ms), unanswered, r["step_rate_median"], step_hz,
                  on_pace, len(rates), r["cpu_pct_per_node"], r["wakes_per_node"], dt), flush=True)
        print("  waiting for a core: %.2f ms a second per node; the slowest answers (ms, and the caller's "
              "read after the stamp): %s; %d answers without a stamp" % (
                  r["runqueue_ms_per_s"], ", ".join("%.1f (+%.1f)" % (x["ms"], x["read_lag_ms"]) for x in r["slowest"]),
                  unstamped), flush=True)
    finally:
        sel.close()
        stop_all(nodes)


# ---- 5. the peer: one DOSBox at a DOS prompt ------------------------------------

def dosbox_figures():
    dosbox = shutil.which("dosbox")
    if not dosbox:
        print("DOSBox peer: dosbox is not installed (Debian's package dosbox); not measured")
        return
    work = tempfile.mkdtemp(prefix="gr-dosbox-")
    with open(os.path.join(work, "IDLE.BAT"), "w") as f:
        f.write("@echo off\r\necho Ghoulrun bench: a DOS prompt for the peer figures\r\n")
    conf = os.path.join(work, "bench.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\nfullscreen=false\noutput=surface\n[mixer]\nnosound=true\n[speaker]\n"
                "pcspeaker=false\n[autoexec]\nmount c %s\nc:\nIDLE.BAT\n" % work)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    proc = subprocess.Popen([dosbox, "-conf", conf], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The door twice: at its menu (which now costs next to nothing), and
    # in a game played at a human pace, whose CPU over the window is the
    # 50 ms or more that a ratio can rest on.
    menu = Node()
    game = Node()
    try:
        time.sleep(5)
        if proc.poll() is not None:
            print("DOSBox peer: dosbox ended at once (exit %s); not measured" % proc.returncode)
            return
        if not menu.to_menu() or not game.to_menu():
            print("DOSBox peer: the door's menu did not appear")
            return
        if not start_game(game):
            print("DOSBox peer: the door's game did not start")
            return
        window = 20 if QUICK else 120
        pump, played = human_play(game)

        def both(seconds):
            pump(seconds)
            menu.drain(0)
        pids = {"peer": [proc.pid], "menu": [menu.pid], "game": [game.pid]}
        before = {k: sample(v) for k, v in pids.items()}
        t0 = time.monotonic()
        both(window)
        dt = time.monotonic() - t0
        after = {k: sample(v) for k, v in pids.items()}
        out = {"window_s": dt, "keys": played["keys"], "ended": played["ended"]}
        for k, v in pids.items():
            cpu_ns = after[k][0] - before[k][0]
            out[k] = {"cpu_pct": 100.0 * cpu_ns / 1e9 / dt, "cpu_ms": cpu_ns / 1e6,
                      "wakes": (after[k][1] - before[k][1]) / dt, "rss_mib": after[k][2] / 1024.0,
                      "pss_mib": pss_kib(v) / 1024.0}
        figures["dosbox"] = out
        peer, g, m = out["peer"], out["game"], out["menu"]
        print("DOSBox at a DOS prompt over %.0f s: %.2f %% of a core, %.1f wake-ups/s, PSS %.1f MiB, RSS %.1f MiB; "
              "the door in a game played at a human pace: %.4f %% (%.1f ms), %.2f/s, PSS %.2f MiB, RSS %.1f MiB: "
              "the peer costs %.0fx the CPU, %.0fx the wake-ups, %.0fx the PSS; the door at its menu: %.5f %% "
              "(%.2f ms), %.3f wake-ups/s, PSS %.2f MiB" % (
                  dt, peer["cpu_pct"], peer["wakes"], peer["pss_mib"], peer["rss_mib"], g["cpu_pct"], g["cpu_ms"],
                  g["wakes"], g["pss_mib"], g["rss_mib"], peer["cpu_pct"] / max(g["cpu_pct"], 1e-9),
                  peer["wakes"] / max(g["wakes"], 1e-9), peer["pss_mib"] / max(g["pss_mib"], 1e-9),
                  m["cpu_pct"], m["cpu_ms"], m["wakes"], m["pss_mib"]), flush=True)
    finally:
        menu.stop()
        game.stop()
        proc.kill()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


PARTS = {"idle": idle_figures, "latency": latency_figures, "screens": screen_figures,
         "waiting": waiting_figures, "playing": playing_figures, "dosbox": dosbox_figures}

if __name__ == "__main__":
    chosen = [a for a in sys.argv[4:] if not a.startswith("--")] or list(PARTS)
    for name in chosen:
        try:
            PARTS[name]()
        except Exception as e:  # a part that cannot run says so; the rest goes on
            print("%s: could not run: %r" % (name, e), flush=True)
        with open(os.path.join(OUT, "figures.json"), "w") as f:
            json.dump(figures, f, indent=1, default=str)
