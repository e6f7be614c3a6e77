#!/usr/bin/env bash
# The node chat's cost and speed: two real doors in local play, each behind
# its own pseudo-terminal (80x25), sharing one chat directory. Measures the
# processor time of a node that sits in the chat (against one at the
# menu), and the time from Enter on one node until the line reaches the
# other node's screen.
#   bench/chat_bench.sh [path/to/ghoulrun]   (default: build/ghoulrun)
set -euo pipefail
cd "$(dirname "$0")/.."
door=${1:-build/ghoulrun}
python3 - "$door" "$(dirname "$door")/data" <<'PY'
import fcntl, os, pty, random, re, select, shutil, struct, sys, tempfile, termios, time

door, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
chat = tempfile.mkdtemp(prefix="ghoulrun-chat-")
tick = os.sysconf("SC_CLK_TCK")

class Node:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="ghoulrun-node-")
        for f in os.listdir(data):
            shutil.copy(os.path.join(data, f), self.work)
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.chdir(self.work)
            env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8",
                   "GHOULRUN_CHAT_DIR": chat, "GHOULRUN_SPEAKER": "none"}
            os.execve(door, [door], env)
        self.pid, self.fd, self.out = pid, fd, b""
        os.set_blocking(fd, False)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read(end - time.monotonic())

    def read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if r:
            try:
                self.out += os.read(self.fd, 65536)
            except OSError:
                pass

    def wait_for(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        while text not in self.out:
            if time.monotonic() > end:
                return None
            self.read(min(0.01, end - time.monotonic()))
        return time.monotonic()

    def wait_for_shown(self, text, timeout=10.0):
        # Without escape sequences: the terminal is redrawn from
        # differences, so a line may come in pieces with cursor sequences
        # between them.
        end = time.monotonic() + timeout
        while text not in re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]", b"", self.out):
            if time.monotonic() > end:
                return None
            self.read(min(0.01, end - time.monotonic()))
        return time.monotonic()

    def keys(self, b):
        os.write(self.fd, b)

    def cpu_seconds(self):
        # Every thread's run time in nanoseconds (schedstat), not the
        # clock ticks of /proc/PID/stat, which cannot resolve a share this
        # small over 10 s.
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total / 1e9

    def end(self):
        try:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        shutil.rmtree(self.work, ignore_errors=True)

def cpu_share(node, seconds):
    # The node's own output is read meanwhile, so it never blocks on it.
    c0, t0 = node.cpu_seconds(), time.monotonic()
    node.pump(seconds)
    return 100.0 * (node.cpu_seconds() - c0) / (time.monotonic() - t0)

a, b = Node(), Node()
try:
    for n in (a, b):
        if n.wait_for(b"running locally") is None:
            sys.exit("the door did not start")
    # The intro waits for a key: a blank (no menu key) passes it.
    for n in (a, b):
        if n.wait_for_shown(b"press any key") is None:
            sys.exit("the intro did not appear")
        n.keys(b" ")
    for n in (a, b):
        if n.wait_for_shown(b"Choose your fate") is None:
            sys.exit("the menu did not appear")
    a.pump(1.0); b.pump(0.2)
    menu = cpu_share(a, 10.0)
    for n in (a, b):
        n.keys(b"!")
        n.wait_for_shown(b"+SysOp")
    chat_cpu = cpu_share(a, 10.0)
    lat = []
    for i in range(30):
        # Alternate two words with no letter in common, so that a
        # screen redrawn from its differences writes the whole word.
        word = (b"abcdefgh" if i % 2 == 0 else b"stuvwxyz") + b"%02d" % i
        b.out = b""
        b.pump(0.05 + random.random() * 0.06)  # any phase of the clock tick
        b.out = b""
        t0 = time.monotonic()
        a.keys(word + b"\r")
        t1 = b.wait_for_shown(word[:8])
        a.pump(0.02)
        if t1 is not None:
            lat.append((t1 - t0) * 1000.0)
    for n in (a, b):
        n.keys(b"/x")
    print(f"cpu, node at the menu:      {menu:.3f} % of one core (10 s, from schedstat)")
    print(f"cpu, node in the chat:      {chat_cpu:.3f} % of one core (10 s, from schedstat)")
    if lat:
        lat.sort()
        print(f"line to the other screen:   mean {sum(lat)/len(lat):.1f} ms, median {lat[len(lat)//2]:.1f} ms, "
              f"max {lat[-1]:.1f} ms over {len(lat)} lines ({30 - len(lat)} not seen)")
    else:
        print("line to the other screen:   no line was seen")
finally:
    a.end(); b.end()
    shutil.rmtree(chat, ignore_errors=True)
PY
