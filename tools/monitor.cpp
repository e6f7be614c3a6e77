// ghoulrun-monitor: attaches this terminal to a running headless node's
// local screen (GHOULRUN_LOCAL=unix:PATH): shows it live, status line and
// all, and passes the keys typed here (F1, F2, F3, F4 and the rest) to the
// node as its local keyboard. Ctrl-] detaches and leaves the node running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/monitor/monitor_protocol.h"

namespace {

using namespace monitor;

// A single poll loop joins the node's socket, standard input and a pipe written by the signal
// handler. Frames from the node are decoded and their output goes to standard output, while typed
// bytes and window sizes travel back as frames. The terminal goes raw only after the greeting is
// written, and the loop leaves through End, which restores the saved mode before printing the last
// message. The variables below carry the signal and the saved terminal state between handler, loop
// and exit.
constexpr char Usage[] =
    "usage: ghoulrun-monitor PATH\n"
    "Attaches to the Ghoulrun node whose local screen is served on the Unix socket PATH\n"
    "(the node runs with GHOULRUN_LOCAL=unix:PATH). Keys typed here are the node's local\n"
    "keyboard (F1 ends the call, F2 drops DTR, F3 switches the local display, F4\n"
    "opens a chat with the caller); Ctrl-] detaches and leaves the node running.\n";

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t quitSignal = 0;

// Only async-signal-safe work happens here. quitSignal is set before the write, so the loop finds
// it once the byte wakes poll; a window change leaves it at 0 and only wakes the loop.
void OnSignal(int sig) {
  if (sig != SIGWINCH) quitSignal = sig;
  char c = static_cast<char>(sig);
  ssize_t r = write(signalPipe[1], &c, 1);
  (void)r;
}

bool terminalTaken = false;
termios savedMode{};
// Zero means that no resize was asked for, so there is no size to give back.
int askedFromCols = 0, askedFromRows = 0;

// Continues after short writes and interruptions. When a non-blocking descriptor is full, it waits
// up to 100 ms for room and tries again; false means the other end can no longer be written to.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& s) { return WriteAll(fd, s.data(), s.size()); }

void TerminalSize(int& cols, int& rows) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = 80;
    rows = 25;
  }
}

// With standard input not a terminal, nothing is changed and terminalTaken stays false, which
// later makes GiveBackTerminal do nothing.
void TakeTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
  termios raw = savedMode;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  terminalTaken = true;
  // As the node's own terminal is: a smaller one is asked to grow.
  int cols, rows;
  TerminalSize(cols, rows);
  // Only the short dimension is raised: 70 columns by 30 rows asks for 80 by 30, and 70 by 30 is
  // remembered for the way out.
  if (isatty(STDOUT_FILENO) && (cols < 80 || rows < 25)) {
    askedFromCols = cols;
    askedFromRows = rows;
    WriteAll(STDOUT_FILENO, "\x1b[8;" + std::to_string(rows < 25 ? 25 : rows) + ";" +
                                std::to_string(cols < 80 ? 80 : cols) + "t");
  }
}

// Colours, autowrap and the cursor as a terminal expects them, the last
// screen left in sight above the prompt, the mode and the size given back.
void GiveBackTerminal() {
  if (!terminalTaken) return;
  std::string tail = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";
  if (askedFromCols != 0)
    tail += "\x1b[8;" + std::to_string(askedFromRows) + ";" + std::to_string(askedFromCols) + "t";
  WriteAll(STDOUT_FILENO, tail);
  tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  terminalTaken = false;
}

// The terminal is restored first, since raw mode would leave the message's newline without a
// carriage return.
[[noreturn]] void End(int code, const std::string& message) {
  GiveBackTerminal();
  if (!message.empty()) std::fprintf(stderr, "ghoulrun-monitor: %s\n", message.c_str());
  std::exit(code);
}

int Connect(const std::string& path) {
  sockaddr_un addr{};
  // A path exactly as long as sun_path is refused too, because the copy below includes the
  // terminating zero.
  if (path.size() >= sizeof addr.sun_path) End(1, path + ": the path is too long for a socket");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) End(1, std::string("socket: ") + std::strerror(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved at once, as later library calls may change errno before it is compared.
    int err = errno;
    std::string why = std::strerror(err);
    if (err == ECONNREFUSED) why += " (no node serves its local screen there now)";
    if (err == EACCES) why += " (only the node's own user may watch it)";
    End(1, path + ": " + why);
  }
  return fd;
}

// Sends typed bytes as key frames; false at the detach key (the bytes
// before it are sent).
bool SendKeys(int fd, const char* bytes, size_t count) {
  size_t end = 0;
  while (end < count && static_cast<uint8_t>(bytes[end]) != DetachKey) ++end;
  // Input longer than MaxMonitorFrame is split over several frames. For "ab", the detach key,
  // "cd", end is 2: "ab" is sent, "cd" is dropped and the result is false.
  for (size_t at = 0; at < end; at += MaxMonitorFrame) {
    size_t n = end - at < MaxMonitorFrame ? end - at : MaxMonitorFrame;
    if (!WriteAll(fd, Frame(FrameKeys, std::string_view(bytes + at, n)))) End(1, "the node has gone");
  }
  return end == count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fputs(Usage, stderr);
    return 1;
  }
  const std::string path = argv[1];
  int fd = Connect(path);
  // Writing to a closed socket then fails with EPIPE instead of killing the process, so the
  // terminal can still be restored and a refusal still read.
  signal(SIGPIPE, SIG_IGN);
  // The pipe must exist before the handlers that write to it. Non-blocking mode keeps the handler
  // from hanging on a full pipe and lets the draining loop below stop when it is empty.
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) End(1, std::strerror(errno));
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGWINCH, SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);

  int cols, rows;
  TerminalSize(cols, rows);
  // A node that refuses this monitor says why and closes at once, maybe
  // before the greeting is written: its answer is read all the same.
  bool greetingSent = WriteAll(fd, Frame(FrameHello, MonitorHello)) && WriteAll(fd, SizeFrame(cols, rows));
  if (greetingSent) TakeTerminal();

  FrameReader reader(MaxFrame);
  bool greeted = false;
  char buffer[8192];
  for (;;) {
    // poll ignores a negative descriptor, so without a sent greeting no keys are read and only the
    // node's answer or a signal counts.
    pollfd fds[3] = {{fd, POLLIN, 0}, {greetingSent ? STDIN_FILENO : -1, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) End(1, std::strerror(errno));
    if (fds[2].revents & POLLIN) {
      // Several window changes may have queued up; draining them all sends the current size just
      // once.
      while (read(signalPipe[0], buffer, sizeof buffer) > 0) {
      }
      if (quitSignal != 0) End(0, "detached; the node runs on");
      TerminalSize(cols, rows);
      WriteAll(fd, SizeFrame(cols, rows));
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0 && errno != EINTR && errno != EAGAIN) End(0, "detached; the node runs on");
      if (n > 0 && !SendKeys(fd, buffer, static_cast<size_t>(n))) End(0, "detached; the node runs on");
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      // Closing after the greeting is a normal end with code 0; closing before it means the
      // attachment never succeeded, hence 1.
      if (n <= 0) End(greeted ? 0 : 1, greeted ? "the node closed the connection" : path + ": the node closed the connection");
      reader.Feed(buffer, static_cast<size_t>(n));
      uint8_t type;
      std::string payload;
      // One read may hold several frames or part of one, so frames are taken until Next returns 0,
      // and then more bytes are awaited.
      for (int got; (got = reader.Next(type, payload)) != 0;) {
        if (got < 0) End(1, "the node sent a frame this monitor cannot read");
        if (type == FrameOutput) {
          if (!WriteAll(STDOUT_FILENO, payload)) End(1, "this terminal does not take output");
        } else if (type == FrameHello) {
          greeted = true;
        } else if (type == FrameRefusal) {
          End(1, "refused: " + payload);
        } else if (type == FrameEnd) {
          End(0, payload);
        }
      }
    }
  }
}
