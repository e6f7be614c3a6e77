#!/usr/bin/env bash
# A caller who floods the menu: the door on a TCP line that the script
# listens on, at the menu; the caller sends SIZE bytes that are no menu
# choice, waits a moment (what the receive ring cannot hold is dropped as
# it arrives), then sends Q and times the goodbye. Also a 30-second call
# left at the menu: the bytes the whole call carried and how many of them
# were the last-minute warning. Targets: the Q answered within a second of
# the flood; the warning once a screen.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-${GHOULRUN_BINARY:-build/ghoulrun}}  # bench/run passes its release build
data=${GHOULRUN_DATA:-$(dirname "$binary")/data}
[ -x "$binary" ] || { echo "menu_flood: no door binary at $binary (build first)"; exit 1; }

python3 - "$binary" "$data" <<'PY'
import os, select, shutil, socket, subprocess, sys, tempfile, time

binary, data = os.path.abspath(sys.argv[1]), sys.argv[2]

def door_sys(seconds):
    lines = ["0"] * 52
    lines[0], lines[1], lines[2], lines[9] = "COM1:", "38400", "8", "FLOOD TESTER"
    lines[17], lines[19], lines[34] = str(seconds), "GR", "Flood BBS"
    return "\r\n".join(lines) + "\r\n"

class Call:
    def __init__(self, seconds):
        self.work = tempfile.mkdtemp(prefix="ghoulrun-flood-")
        for name in os.listdir(data):
            shutil.copy(os.path.join(data, name), self.work)
        with open(os.path.join(self.work, "DOOR.SYS"), "w") as f:
            f.write(door_sys(seconds))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        env = {"PATH": "/usr/bin:/bin", "GHOULRUN_LOCAL": "none", "GHOULRUN_SPEAKER": "none",
               "GHOULRUN_COM1": "tcp:127.0.0.1:%d" % listener.getsockname()[1]}
        self.door = subprocess.Popen([binary, "DOOR.SYS"], cwd=self.work, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        listener.settimeout(10)
        self.sock, _ = listener.accept()
        listener.close()
        self.sock.setblocking(False)
        self.got = b""
        self.closed = False

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while not self.closed and time.monotonic() < end:
            ready, _, _ = select.select([self.sock], [], [], 0.02)
            if ready:
                try:
                    chunk = self.sock.recv(65536)
                except BlockingIOError:
                    continue
                if not chunk:
                    self.closed = True
                self.got += chunk

    def wait_for(self, text, seconds):
        end = time.monotonic() + seconds
        while text not in self.got and not self.closed and time.monotonic() < end:
            self.pump(0.02)
        return text in self.got

    def send(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)

    def to_menu(self):
        if not self.wait_for(b"press any key", 15):
            sys.exit("menu_flood: no intro")
        self.send(b" ")
        if not self.wait_for(b"P H I Q", 15):
            sys.exit("menu_flood: no menu")

    def end(self):
        self.pump(2)
        try:
            code = self.door.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.door.kill()
            code = self.door.wait()
        self.sock.close()
        shutil.rmtree(self.work, ignore_errors=True)
        return code

ok = True
for size in (1000, 100000, 1000000):
    call = Call(3600)
    call.to_menu()
    call.send(b"x" * size)
    call.pump(0.3)
    sent = time.monotonic()
    call.send(b"Q")
    answered = call.wait_for(b"Returning to Flood BBS...", 60)
    delay = time.monotonic() - sent
    code = call.end()
    good = answered and delay < 1.0 and code == 0
    ok = ok and good
    print("flood of %d bytes at the menu: Q answered %s (exit code %d)" %
          (size, "after %.3f s" % delay if answered else "never", code))

call = Call(30)
call.to_menu()
call.pump(40)
code = call.end()
warnings = call.got.count(b"1 minute left.")
clears = call.got.count(b"\x1b[2J")
print("30-second call at the menu: %d bytes in all, %d warnings for %d screens, exit code %d" %
      (len(call.got), warnings, clears, code))
ok = ok and warnings <= clears and code == 2
print("menu flood: %s" % ("answered within a second, warning once a screen" if ok else "FAILED"))
sys.exit(0 if ok else 1)
PY
