#!/usr/bin/env python3
"""Runs a door behind a pseudo-terminal of 80x25 and plays a script on it.

  door_pty.py COMMAND... -- WAIT KEYS [WAIT KEYS ...]

Each WAIT is text to wait for on the terminal (escape sequences stripped);
its KEYS are then typed (Python escapes such as \\x1bOP allowed). After the
last pair the door must end by itself; its exit status is this script's.
A wait that is not met within 20 s kills the door and fails with 124,
printing what the terminal showed."""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time

CSI = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[@-_]")


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    command, script = args[:split], args[split + 1:]
    if not command or len(script) % 2:
        sys.exit(__doc__)
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(sys.stdin.fileno(), termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execvp(command[0], command)
    shown = b""
    status = None

    def pump(seconds):
        nonlocal shown, status
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                shown += data
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            status = code

    def text():
        return CSI.sub(b"", shown).decode("utf-8", "replace")

    for i in range(0, len(script), 2):
        wanted, keys = script[i], script[i + 1].encode().decode("unicode_escape").encode("latin-1")
        deadline = time.monotonic() + 20
        while wanted not in text():
            if time.monotonic() > deadline or status is not None:
                if status is None:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                sys.stderr.write("never shown: %r\n--- the terminal showed:\n%s\n" % (wanted, text()))
                sys.exit(124)
            pump(0.1)
        pump(0.3)  # let the screen settle before typing
        os.write(fd, keys)
    deadline = time.monotonic() + 20
    while status is None and time.monotonic() < deadline:
        pump(0.1)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        sys.stderr.write("the door did not end\n--- the terminal showed:\n%s\n" % text())
        sys.exit(124)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
