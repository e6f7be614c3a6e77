#!/usr/bin/env bash
# The cost of a chat file that another local user has filled with 100 MB
# and no line end: one real door in local play sits in the chat while that
# file stands, and its processor time over 5 s is measured. A poll reads
# only the first line's 255 bytes, so this costs what an idle chat costs.
#   bench/chat_huge_file.sh [path/to/ghoulrun]   (default: build/ghoulrun)
set -euo pipefail
cd "$(dirname "$0")/.."
door=${1:-build/ghoulrun}
python3 - "$door" "$(dirname "$door")/data" <<'PY'
import fcntl, os, pty, re, select, shutil, struct, sys, tempfile, termios, time

door, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
chat = tempfile.mkdtemp(prefix="ghoulrun-chat-")
work = tempfile.mkdtemp(prefix="ghoulrun-node-")
for f in os.listdir(data):
    shutil.copy(os.path.join(data, f), work)
tick = os.sysconf("SC_CLK_TCK")

pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.chdir(work)
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8",
           "GHOULRUN_CHAT_DIR": chat, "GHOULRUN_SPEAKER": "none"}
    os.execve(door, [door], env)
os.set_blocking(fd, False)
out = b""

def pump(seconds, text=None):
    global out
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if text and text in re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]", b"", out):
            return True
        r, _, _ = select.select([fd], [], [], 0.01)
        if r:
            try:
                out += os.read(fd, 65536)
            except OSError:
                pass
    return False

def cpu():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

try:
    assert pump(10, b"press any key"), "no intro"
    os.write(fd, b" ")
    assert pump(10, b"Choose your fate"), "no menu"
    os.write(fd, b"!")
    assert pump(10, b"+SysOp"), "no chat"
    with open(os.path.join(chat, "swapfile.~2H.tmp"), "wb") as f:
        f.write(b"w" * (100 << 20))
    os.rename(os.path.join(chat, "swapfile.~2H.tmp"), os.path.join(chat, "swapfile.~2H"))
    assert pump(10, b"w" * 80), "the huge file's line was not shown"
    c0, t0 = cpu(), time.monotonic()
    pump(5)
    c1, t1 = cpu(), time.monotonic()
    print(f"in the chat with a 100 MB chat file without a line end: "
          f"{100 * (c1 - c0) / (t1 - t0):.1f} % of one core over {t1 - t0:.1f} s")
    os.write(fd, b"/x")
    pump(1)
    os.write(fd, b"q")
    pump(2)
finally:
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    shutil.rmtree(chat, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
PY
