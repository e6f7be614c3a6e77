// The sysop's terminal: raw mode, the renderer that shows the video
// BIOS's cells, the keyboard reader, and putting the terminal back at
// every way out.
//
// The renderer keeps what the terminal shows and writes only the
// differences, as frame_diff.cpp works them out: cursor moves, SGR colours
// and CP437 glyphs in UTF-8. It
// sleeps until the video BIOS reports a change, lets more changes gather
// for CoalesceMs, and then draws them, so the terminal is current well
// within one clock tick. The door never waits on the terminal: the
// renderer writes outside the video lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devices/devices_internal.h"
#include "platform/devices/render.h"
#include "platform/devices/video.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/monitor/monitor_server.h"
#include "platform/terminal/frame_diff.h"
#include "platform/terminal/terminal_internal.h"
#include "platform/tools/syscalls.h"

namespace machine {
// Defined at the end: the renderer's side of the video BIOS's watcher
// (render.h), installed while the terminal is open (a cell, the cursor or
// the attribute changed; the bell that no speaker sounded rings the
// sysop's terminal), and what the monitor server calls when a monitor
// attached or changed size (draw all again).
void VideoChanged();
void TerminalBell();
void LocalScreenRedrawAll();
}  // namespace machine

namespace {

// The notice a terminal smaller than 80x24 gets instead of the screen.
std::string SmallTerminalNotice(int cols, int rows) {
  return "Ghoulrun's local screen needs 80x24; this terminal is " + std::to_string(cols) + "x" +
         std::to_string(rows) + ".";
}

// Asks the terminal to take that size (CSI 8 ; rows ; cols t).
std::string ResizeRequest(int cols, int rows) {
  return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
}

constexpr int CoalesceMs = 10;      // changes gathered into one redraw
constexpr int RecheckMs = 2000;     // size check while nothing changes (a redraw checks too)
constexpr int LoneEscapeMs = 50;    // ESC with nothing after it is the Escape key
constexpr int StopWriteMs = 1000;   // bound on the last redraw at exit
constexpr int MaxBellsPerRedraw = 3;

int termFd = -1;
termios savedMode{};
// One sysop's screen, one node: the terminal device itself (as ttyname
// names it, never /dev/tty, which every process's own controlling terminal
// is) is held with flock while this node draws on it, so that the nodes of
// a BBS run from one terminal do not all take it.
int lockFd = -1;
std::string heldBy;           // the device another door holds; "" when none
bool screenOnStderr = false;  // standard error is this node's screen
int wakePipe[2] = {-1, -1};

std::mutex startStopMutex;
std::atomic<bool> present{false};    // the sysop's terminal is open
// The renderer runs: for the terminal, or for the monitors of a headless
// node (GHOULRUN_LOCAL=unix:PATH), whose sizes, output and keys go through
// the monitor server instead of termFd.
std::atomic<bool> rendering{false};
bool monitorMode = false;  // set before the renderer starts, cleared after it ends
std::atomic<bool> stopping{false};
std::atomic<bool> dirty{false};
std::atomic<bool> flushNow{false};
std::atomic<int> pendingBells{0};
std::mutex renderMutex;
std::condition_variable renderWake;
// Heap-held so that a process ending through exit() with the terminal
// still open never destroys a joinable thread; the atexit hook stops it.
std::thread* renderThread = nullptr;
std::thread* keyboardThread = nullptr;

// What the terminal shows. Touched by the render thread only, and by
// LocalTerminalStop after it has joined that thread.
struct Shown {
  machine::TerminalPicture picture;  // not valid: the next redraw is a full one
  int cols = 0, rows = 0;   // the size last seen
  bool notice = false;      // the small-terminal notice is up
  uint64_t monitor = 0;     // the monitor drawn for (its attach's generation)
};
Shown shown;

// The size the terminal had at start when it was smaller than the screen
// and was asked to grow (0x0: not asked); given back at the end.
int askedFromCols = 0, askedFromRows = 0;
// The size to ask to grow from at the first redraw (0: no request).
int resizeFromCols = 0, resizeFromRows = 0;

// ---- restoring on a crash ------------------------------------------------
// A fatal signal bypasses Halt: the handler puts the terminal's mode back
// (tcsetattr and write are async-signal-safe) and re-raises the signal to
// the action that was there before.
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int CrashSignalCount = sizeof CrashSignals / sizeof CrashSignals[0];
struct sigaction previousActions[CrashSignalCount];
volatile sig_atomic_t crashRestoreArmed = 0;

void CrashHandler(int sig) {
  if (crashRestoreArmed) {
    crashRestoreArmed = 0;
    static const char reset[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";
    ssize_t ignored = write(termFd, reset, sizeof reset - 1);
    (void)ignored;
    sys::Tcsetattr(sys::Area::Terminal, termFd, TCSANOW, savedMode);
  }
  for (int i = 0; i < CrashSignalCount; ++i)
    if (CrashSignals[i] == sig) sigaction(sig, &previousActions[i], nullptr);
  raise(sig);  // delivered to the old action when this handler returns
}

void InstallCrashHandlers() {
  struct sigaction action {};
  action.sa_handler = CrashHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int i = 0; i < CrashSignalCount; ++i) sigaction(CrashSignals[i], &action, &previousActions[i]);
  crashRestoreArmed = 1;
}

void RemoveCrashHandlers() {
  crashRestoreArmed = 0;
  for (int i = 0; i < CrashSignalCount; ++i) sigaction(CrashSignals[i], &previousActions[i], nullptr);
}

// ---- output ---------------------------------------------------------------

// Writes all of `text` to the terminal (non-blocking fd). A terminal that
// does not take its output holds up the renderer only, never the door;
// at stop the wait is bounded so that exit cannot hang on it.
bool WriteAll(const std::string& text, bool finalRedraw) {
  if (monitorMode) return machine::MonitorWrite(text);
  size_t done = 0;
  const uint64_t start = sys::MonotonicMs();
  while (done < text.size()) {
    ssize_t n = sys::Write(sys::Area::Terminal, termFd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (finalRedraw ? sys::MonotonicMs() - start > StopWriteMs : stopping.load()) return false;
      pollfd pfd{termFd, POLLOUT, 0};
      sys::Poll(sys::Area::Terminal, &pfd, 1, 50);
      continue;
    }
    return false;  // the terminal has gone (EIO)
  }
  return true;
}

bool TerminalSize(int& cols, int& rows) {
  winsize ws{};
  if (sys::Ioctl(sys::Area::Terminal, termFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    // A terminal that does not know its size (a serial console) is taken
    // to be large enough.
    cols = ScreenCols;
    rows = ScreenRows;
    return false;
  }
  cols = ws.ws_col;
  rows = ws.ws_row;
  return true;
}


// One redraw: the differences between the cells and what the terminal
// shows, or the notice when the terminal is too small.
void Redraw(bool finalRedraw) {
  // Until the door writes to the screen the terminal is left as it is: one
  // that the door hands to its caller before writing anything (a drop file
  // that names stdio) never receives a screen of the sysop's.
  if (!machine::VideoEverChanged() && pendingBells.load() == 0) return;
  if (resizeFromCols != 0) {
    WriteAll(ResizeRequest(std::max(resizeFromCols, ScreenCols), std::max(resizeFromRows, ScreenRows)), finalRedraw);
    askedFromCols = resizeFromCols;
    askedFromRows = resizeFromRows;
    resizeFromCols = resizeFromRows = 0;
  }
  std::string out;
  int cols = 0, rows = 0;
  if (monitorMode) {
    // No monitor attached: nothing to draw, until one comes and gets it all.
    if (!machine::MonitorSize(cols, rows)) {
      dirty.store(false);
      pendingBells.store(0);
      shown.picture.valid = false;
      return;
    }
    if (shown.monitor != machine::MonitorGeneration()) {
      shown.monitor = machine::MonitorGeneration();
      shown.picture.valid = false;
      shown.notice = false;
      shown.cols = cols;
      shown.rows = rows;
    }
  } else {
    TerminalSize(cols, rows);
  }
  if (cols != shown.cols || rows != shown.rows) {
    // A resized terminal may have reflowed or cleared: draw all again.
    shown.picture.valid = false;
    shown.notice = false;
    shown.cols = cols;
    shown.rows = rows;
  }

  if (shown.picture.valid && !dirty.load() && pendingBells.load() == 0) return;  // only the size was checked

  static machine::VideoFrame frame;  // render thread only
  const int viewRows = machine::ViewRows(cols, rows);
  if (viewRows == 0) {
    dirty.store(false);
    if (!shown.notice) {
      out += "\x1b[0m\x1b[?25h\x1b[H\x1b[2J";
      out += SmallTerminalNotice(cols, rows);
      shown.notice = true;
      shown.picture.valid = false;
      shown.picture.attr = -1;
      shown.picture.col = shown.picture.row = -1;
    }
  } else {
    dirty.store(false);
    machine::VideoSnapshot(frame);
    machine::FrameDraw draw =
        machine::FrameDiff(shown.picture, frame, {viewRows, machine::ViewTop(viewRows, frame.cursorRow)});
    out += draw.bytes;
    shown.picture = draw.shows;
  }

  int bells = pendingBells.exchange(0);
  if (bells > MaxBellsPerRedraw) bells = MaxBellsPerRedraw;
  out.append(static_cast<size_t>(bells), '\a');
  if (out.empty()) return;
  if (!WriteAll(out, finalRedraw)) {
    // Part of it may be on the screen: the next redraw is a full one.
    shown.picture.valid = false;
    shown.notice = false;
  }
}

void RenderLoop() {
  std::unique_lock lock(renderMutex);
  while (!stopping.load()) {
    const bool changed = renderWake.wait_for(lock, std::chrono::milliseconds(RecheckMs), [] {
      return stopping.load() || dirty.load() || pendingBells.load() > 0;
    });
    if (stopping.load()) break;
    if (changed && !flushNow.load())
      renderWake.wait_for(lock, std::chrono::milliseconds(CoalesceMs),
                          [] { return stopping.load() || flushNow.load(); });
    if (stopping.load()) break;
    flushNow.store(false);
    lock.unlock();
    Redraw(false);
    lock.lock();
  }
}

void KeyboardLoop() {
  uint8_t buffer[256];
  while (!stopping.load()) {
    const int timeout = machine::KeyboardDecoderPending() ? LoneEscapeMs : -1;
    pollfd fds[2] = {{termFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    int ready = sys::Poll(sys::Area::Terminal, fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      machine::KeyboardTimeout();
      continue;
    }
    if (fds[1].revents) return;
    if (fds[0].revents) {
      ssize_t n = sys::Read(sys::Area::Terminal, termFd, buffer, sizeof buffer);
      if (n > 0) machine::KeyboardFeed(buffer, static_cast<int>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return;  // the terminal has gone
    }
  }
}

void WakeRenderer() {
  std::lock_guard lock(renderMutex);
  renderWake.notify_one();
}

// The terminal device's own name for `fd`. ttyname names /dev/tty for the
// controlling terminal opened through it; that one is found by its device
// number (the process's tty_nr): among standard input, output and error, or
// as the pseudo-terminal or console that the number names. "" when none.
std::string TerminalDeviceName(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return "";
  if (std::strcmp(name, "/dev/tty") != 0) return name;
  FILE* procStat = std::fopen("/proc/self/stat", "re");
  if (procStat == nullptr) return "";
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, procStat);
  std::fclose(procStat);
  text[n] = '\0';
  // pid (comm) state ppid pgrp session tty_nr: after the last ')'.
  const char* rest = std::strrchr(text, ')');
  long long ttyNr = 0;
  if (rest == nullptr || std::sscanf(rest + 1, " %*c %*d %*d %*d %lld", &ttyNr) != 1 || ttyNr == 0) return "";
  const dev_t device = static_cast<dev_t>(ttyNr);
  auto isDevice = [&](const std::string& path) {
    struct stat st{};
    return sys::Stat(sys::Area::Terminal, path.c_str(), st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
  };
  for (int standard = 0; standard <= 2; ++standard) {
    struct stat st{};
    if (isatty(standard) && sys::Fstat(sys::Area::Terminal, standard, st) == 0 && st.st_rdev == device &&
        ttyname_r(standard, name, sizeof name) == 0 && std::strcmp(name, "/dev/tty") != 0)
      return name;
  }
  const unsigned high = major(device), low = minor(device);
  std::string guess;
  if (high >= 136 && high <= 143) guess = "/dev/pts/" + std::to_string((high - 136) * 256 + low);
  else if (high == 4 && low < 64) guess = "/dev/tty" + std::to_string(low);
  else if (high == 4) guess = "/dev/ttyS" + std::to_string(low - 64);
  return !guess.empty() && isDevice(guess) ? guess : "";
}

void CloseAll() {
  if (termFd >= 0) sys::Close(sys::Area::Terminal, termFd);
  termFd = -1;
  if (lockFd >= 0) sys::Close(sys::Area::Terminal, lockFd);  // the lock goes with it
  lockFd = -1;
  for (int& fd : wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void StopAtExit() { machine::LocalTerminalStop(); }

// The renderer watches the video BIOS while the terminal is open.
const machine::VideoWatcher terminalWatcher{machine::VideoChanged, machine::TerminalBell};

// The renderer's thread, for the sysop's terminal or a monitor's socket:
// its first redraw draws the whole screen.
void StartRenderer() {
  stopping.store(false);
  pendingBells.store(0);
  dirty.store(true);
  rendering.store(true);
  machine::VideoWatch(&terminalWatcher);
  renderThread = new std::thread([] {
    machine::ShieldThreadFromSignals();
    machine::NameThread("local-screen");
    RenderLoop();
  });
}

}  // namespace

void VideoFlush() {
  if (!rendering.load()) return;
  flushNow.store(true);
  dirty.store(true);
  WakeRenderer();
}

namespace machine {

bool LocalTerminalStart(const std::string& path, bool mustOpen, std::string& error,
                        bool (*isCallerLine)(int fd)) {
  std::lock_guard guard(startStopMutex);
  if (rendering.load()) return present.load();
  const std::string name = path.empty() ? "/dev/tty" : path;
  auto refuse = [&](const std::string& why) {
    if (mustOpen) error = name + ": " + why;
    CloseAll();
    return false;
  };
  termFd = sys::Open(sys::Area::Terminal, name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (termFd < 0) return refuse(std::strerror(errno));
  if (!isatty(termFd)) return refuse("not a terminal");
  if (isCallerLine != nullptr && isCallerLine(termFd)) return refuse("that terminal is the caller's line");
  // The controlling terminal of a door started in the background: taking
  // it would stop the door (SIGTTOU); there is no local screen then.
  if (path.empty() && tcgetpgrp(termFd) != getpgrp()) return refuse("the door is not in the foreground");
  // The device is locked before its mode is read: a door that finds it
  // held never sees (and so never "restores") the mode another door set.
  heldBy.clear();
  screenOnStderr = false;
  const std::string device = TerminalDeviceName(termFd);
  struct stat screen{};
  bool screenKnown = false;
  if (!device.empty()) {
    lockFd = sys::Open(sys::Area::Terminal, device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lockFd >= 0) {
      if (flock(lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        heldBy = device;
        error = device + " is the sysop's screen of another door";
        CloseAll();
        return false;
      }
      screenKnown = sys::Fstat(sys::Area::Terminal, lockFd, screen) == 0;
    }
    // A device that cannot be opened again is taken without the lock.
  }
  // The door's end line goes to standard error too when that is this
  // screen (and not the caller's line).
  struct stat err{};
  screenOnStderr = screenKnown && isatty(STDERR_FILENO) && sys::Fstat(sys::Area::Terminal, STDERR_FILENO, err) == 0 &&
                   S_ISCHR(err.st_mode) && err.st_rdev == screen.st_rdev &&
                   (isCallerLine == nullptr || !isCallerLine(STDERR_FILENO));
  if (tcgetattr(termFd, &savedMode) != 0) return refuse(std::strerror(errno));
  termios raw = savedMode;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (sys::Tcsetattr(sys::Area::Terminal, termFd, TCSANOW, raw) != 0) return refuse(std::strerror(errno));
  if (sys::Pipe2(sys::Area::Terminal, wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    sys::Tcsetattr(sys::Area::Terminal, termFd, TCSANOW, savedMode);
    NoDescriptor("the local screen's wake-up", err);
  }

  static bool atExitHooked = false;
  if (!atExitHooked) {
    std::atexit(StopAtExit);
    atExitHooked = true;
  }
  InstallCrashHandlers();
  shown = Shown{};
  // A terminal smaller than the screen is asked to grow (xterm and many
  // others do; the rest ignore it and get the view that fits).
  // The request goes out with the first redraw, as the rest does.
  askedFromCols = askedFromRows = 0;
  resizeFromCols = resizeFromRows = 0;
  int cols = 0, rows = 0;
  if (TerminalSize(cols, rows) && (cols < ScreenCols || rows < ScreenRows)) {
    resizeFromCols = cols;
    resizeFromRows = rows;
  }
  present.store(true);
  StartRenderer();
  keyboardThread = new std::thread([] {
    ShieldThreadFromSignals();
    NameThread("local-keys");
    KeyboardLoop();
  });
  return true;
}

void LocalTerminalStop() {
  std::lock_guard guard(startStopMutex);
  if (!rendering.load()) return;
  stopping.store(true);
  WakeRenderer();
  if (wakePipe[1] >= 0) {
    ssize_t ignored = write(wakePipe[1], "x", 1);
    (void)ignored;
  }
  renderThread->join();
  delete renderThread;
  renderThread = nullptr;
  if (keyboardThread) {
    keyboardThread->join();
    delete keyboardThread;
    keyboardThread = nullptr;
  }

  // The last messages (a run-time error, a refusal) are shown, and the
  // screen image stays on the terminal: no alternate screen is used.
  Redraw(true);
  if (monitorMode) {
    VideoWatch(nullptr);
    MonitorServerStop("the node has ended with exit code " + std::to_string(ExitCode));
    monitorMode = false;
    rendering.store(false);
    stopping.store(false);
    return;
  }
  if (shown.picture.valid || shown.notice) {  // nothing drawn: nothing to give back
    std::string tail = "\x1b[0m\x1b[?7h\x1b[?25h";
    if (!shown.notice) tail += "\x1b[25;1H";
    tail += "\r\n";
    // Grown on request: back to the size it had, unless someone resized it
    // since.
    int cols = 0, rows = 0;
    if (askedFromCols != 0 && TerminalSize(cols, rows) &&
        cols == std::max(askedFromCols, ScreenCols) && rows == std::max(askedFromRows, ScreenRows) &&
        (cols != askedFromCols || rows != askedFromRows))
      tail += ResizeRequest(askedFromCols, askedFromRows);
    WriteAll(tail, true);
  }
  RemoveCrashHandlers();
  sys::Tcsetattr(sys::Area::Terminal, termFd, TCSANOW, savedMode);
  CloseAll();
  VideoWatch(nullptr);
  present.store(false);
  rendering.store(false);
  stopping.store(false);
}

bool LocalMonitorStart(const std::string& path, std::string& error) {
  std::lock_guard guard(startStopMutex);
  if (rendering.load()) return true;
  if (!MonitorServerStart(path, LocalScreenRedrawAll, error)) return false;
  static bool atExitHooked = false;
  if (!atExitHooked) {
    std::atexit(StopAtExit);
    atExitHooked = true;
  }
  monitorMode = true;
  shown = Shown{};
  askedFromCols = askedFromRows = 0;
  StartRenderer();
  return true;
}

void LocalScreenRedrawAll() {
  dirty.store(true);
  if (rendering.load()) WakeRenderer();
}

bool LocalTerminalPresent() { return present.load(); }

std::string LocalTerminalHeldBy() { return heldBy; }

bool LocalTerminalOnStderr() { return screenOnStderr; }

bool LocalTerminalIs(const std::function<bool(int fd)>& test) {
  std::lock_guard guard(startStopMutex);
  return present.load() && test(termFd);
}

void VideoChanged() {
  // After the first change since the last redraw this is one load: the
  // renderer clears the flag before it copies the cells.
  if (dirty.load(std::memory_order_relaxed)) return;
  if (dirty.exchange(true)) return;
  if (rendering.load()) WakeRenderer();
}

void TerminalBell() {
  if (!rendering.load()) return;
  pendingBells.fetch_add(1);
  WakeRenderer();
}

}  // namespace machine

bool LocalScreenSeen() { return machine::LocalTerminalPresent() || machine::MonitorAttached(); }
