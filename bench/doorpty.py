"""The door in local play behind a pseudo-terminal, for the bench scripts
that measure it as a sysop's node would run it: start it in a work
directory of its own, read what it draws, pass the intro, read its CPU."""
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import sys
import tempfile
import termios
import time


def work_dir(data, prefix):
    """A fresh directory holding copies of the bundled data files."""
    work = tempfile.mkdtemp(prefix=prefix)
    for name in os.listdir(data):
        shutil.copy(os.path.join(data, name), work)
    return work


def start(binary, work, env):
    """Starts the door in `work` on an 80x25 pty: (pid, master)."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execve(binary, [binary], env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return pid, master


def read_for(master, seconds, sink):
    """Reads for `seconds`, appending (time, chunk) pairs to sink."""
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


def read_until(master, text, seconds, sink):
    """Reads until text has been shown (True) or the time is up (False)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if text in shown(b"".join(chunk for _, chunk in sink)):
            return True
        read_for(master, min(0.05, end - time.monotonic()), sink)
    return text in shown(b"".join(chunk for _, chunk in sink))


def reach_menu(master, name):
    """Local play's second, then the intro, which waits for a key: a blank
    (no menu key) passes it, and the menu follows. Exits on failure."""
    sink = []
    if not read_until(master, b"press any key", 10.0, sink):
        print("%s: the intro did not appear" % name)
        sys.exit(1)
    os.write(master, b" ")
    if not read_until(master, b"Choose your fate", 10.0, sink):
        print("%s: the menu did not appear" % name)
        sys.exit(1)
    read_for(master, 0.5, sink)


def cpu_ticks(pid):
    """User plus system time of the process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])
