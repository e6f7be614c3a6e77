// The renderer of the sysop's terminal, on a pseudo-terminal: what it
// writes is read from the master side and run through a small terminal
// model, and compared with the video BIOS's cells.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_internal.h"
#include "platform/devices/devices_internal.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/render.h"
#include "platform/devices/video.h"
#include "platform/machine/machine.h"
#include "platform/terminal/terminal_internal.h"
#include "platform/tools/cp437.h"
#include "platform/tools/syscalls.h"

extern char** environ;

namespace {

// Just enough of an ANSI terminal to follow the renderer: CUP, ED 2, SGR,
// the private modes it sets, BEL, CR, LF and UTF-8 text. Cells keep the
// glyph and the SGR state it was written in.
struct ModelCell {
  std::string glyph = " ";
  int fg = 7, bg = 0;  // ANSI colour numbers 0..7
  bool bright = false, blink = false;
};

struct TerminalModel {
  ModelCell cells[25][80];
  int row = 0, col = 0;
  int fg = 7, bg = 0;
  bool bright = false, blink = false;
  bool cursorVisible = true;
  bool autowrap = true;
  int bells = 0;
  int clears = 0;
  std::string pending;  // an unfinished sequence or UTF-8 character

  void Sgr(const std::vector<int>& ps) {
    for (int p : ps) {
      if (p == 0) { fg = 7; bg = 0; bright = blink = false; }
      else if (p == 5) blink = true;
      else if (p >= 30 && p <= 37) { fg = p - 30; bright = false; }
      else if (p >= 90 && p <= 97) { fg = p - 90; bright = true; }
      else if (p >= 40 && p <= 47) bg = p - 40;
    }
  }
  void Put(const std::string& glyph) {
    if (row < 25 && col < 80) cells[row][col] = ModelCell{glyph, fg, bg, bright, blink};
    if (col < 79) ++col;
  }
  void Feed(const std::string& bytes) {
    pending += bytes;
    size_t i = 0;
    while (i < pending.size()) {
      unsigned char b = static_cast<unsigned char>(pending[i]);
      if (b == 0x1b) {
        if (i + 1 >= pending.size()) break;
        if (pending[i + 1] != '[') { i += 2; continue; }
        size_t j = i + 2;
        while (j < pending.size() && (pending[j] < 0x40 || pending[j] > 0x7e)) ++j;
        if (j >= pending.size()) break;
        std::string params = pending.substr(i + 2, j - i - 2);
        char final = pending[j];
        bool priv = !params.empty() && params[0] == '?';
        if (priv) params.erase(0, 1);
        std::vector<int> ps;
        size_t start = 0;
        while (start <= params.size()) {
          size_t semi = params.find(';', start);
          std::string part = params.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
          ps.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
          if (semi == std::string::npos) break;
          start = semi + 1;
        }
        if (priv && (final == 'h' || final == 'l')) {
          if (ps[0] == 25) cursorVisible = final == 'h';
          if (ps[0] == 7) autowrap = final == 'h';
        } else if (final == 'H') {
          row = (ps.size() > 0 && ps[0] > 0 ? ps[0] : 1) - 1;
          col = (ps.size() > 1 && ps[1] > 0 ? ps[1] : 1) - 1;
        } else if (final == 'J' && ps[0] == 2) {
          for (auto& r : cells) for (auto& c : r) c = ModelCell{" ", fg, bg, false, false};
          ++clears;
        } else if (final == 'm') {
          Sgr(ps);
        }
        i = j + 1;
      } else if (b == '\a') { ++bells; ++i; }
      else if (b == '\r') { col = 0; ++i; }
      else if (b == '\n') { if (row < 24) ++row; ++i; }
      else if (b < 0x80) { Put(std::string(1, static_cast<char>(b))); ++i; }
      else {
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + len > pending.size()) break;
        Put(pending.substr(i, len));
        i += len;
      }
    }
    pending.erase(0, i);
  }
};

constexpr int AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Whether the model shows the cell as the PC would: its glyph, colours and blink.
bool ShowsCell(const ModelCell& m, VideoCell want) {
  return m.glyph == Cp437Utf8(want.ch) && AnsiToPc[m.fg] == (want.attr & 7) && m.bright == ((want.attr & 8) != 0) &&
         AnsiToPc[m.bg] == ((want.attr >> 4) & 7) && m.blink == ((want.attr & 0x80) != 0);
}

class Pty {
 public:
  Pty(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    char name[128];
    if (openpty(&master, &slave, name, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    reader = std::thread([this] { ReadLoop(); });
  }
  ~Pty() {
    done = true;
    reader.join();
    close(master);
    close(slave);
  }
  void Resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::string Output() {
    std::lock_guard lock(mutex);
    return output;
  }
  // Waits (bounded, generously) until `ready` holds for the model.
  bool WaitFor(const std::function<bool(const TerminalModel&, const std::string&)>& ready) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex);
        if (ready(model, output)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  TerminalModel Model() {
    std::lock_guard lock(mutex);
    return model;
  }

  int master = -1, slave = -1;
  std::string path;

 private:
  void ReadLoop() {
    char buf[4096];
    while (!done) {
      pollfd pfd{master, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lock(mutex);
      output.append(buf, static_cast<size_t>(n));
      model.Feed(std::string(buf, static_cast<size_t>(n)));
    }
  }
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::string output;
  TerminalModel model;
  std::thread reader;
};

bool ModelMatchesScreen(const TerminalModel& m) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      if (!ShowsCell(m.cells[r - 1][c - 1], VideoCellAt(c, r))) return false;
  return m.row == WhereY() - 1 && m.col == WhereX() - 1 && m.cursorVisible;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    machine::VideoReset();
    machine::KeyboardClear();
  }
  void TearDown() override {
    machine::LocalTerminalStop();
    machine::VideoReset();
    machine::KeyboardClear();
  }
  void Start(Pty& pty) {
    std::string error;
    ASSERT_TRUE(machine::LocalTerminalStart(pty.path, true, error)) << error;
    ASSERT_TRUE(machine::LocalTerminalPresent());
  }
};

TEST_F(TerminalTest, ShowsEveryGlyphColourAndBlink) {
  Pty pty(80, 25);
  Start(pty);
  // All 256 bytes as glyphs (a direct cell write: the TTY rules would act
  // on BEL, BS, LF and CR), in all 256 attributes.
  for (int i = 0; i < 256; ++i) {
    GotoXY(1 + i % 64, 3 + i / 64);
    TextAttr = static_cast<uint8_t>(i);
    if (i == 7 || i == 8 || i == 10 || i == 13) continue;
    VideoWrite(static_cast<uint8_t>(i));
  }
  TextAttr = 0x1E;
  GotoXY(1, 25);
  VideoWrite("Status line in yellow on blue");
  GotoXY(40, 12);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelMatchesScreen(m); }));
  std::string out = pty.Output();
  EXPECT_NE(out.find("\x1b[0;93;44mStatus"), std::string::npos) << "yellow on blue is SGR 93;44";
  EXPECT_NE(out.find("\xe2\x98\xba"), std::string::npos) << "01h is the smiling face";
  EXPECT_NE(out.find("\xe2\x8c\x82"), std::string::npos) << "7Fh is the house";
  EXPECT_NE(out.find("\xe2\x96\x91"), std::string::npos) << "B0h is the light shade";
  EXPECT_NE(out.find("\x1b[?7l"), std::string::npos) << "autowrap off, so column 80 never scrolls";
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
}

TEST_F(TerminalTest, RedrawsOnlyTheDifferences) {
  Pty pty(100, 40);  // larger than the screen: drawn at the top left
  TextAttr = 0x07;
  GotoXY(1, 1);
  VideoWrite("First");
  Start(pty);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelMatchesScreen(m); }));
  size_t before = pty.Output().size();
  TextAttr = 0x84;  // red, blinking
  GotoXY(60, 20);
  VideoWrite('!');
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelMatchesScreen(m); }));
  std::string change = pty.Output().substr(before);
  EXPECT_LT(change.size(), 64u) << "one cell changed, not a full redraw: " << change;
  EXPECT_EQ(change.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(change.find("\x1b[20;60H\x1b[0;31;40;5m!"), std::string::npos) << change;
}

TEST_F(TerminalTest, SmallTerminalGetsTheNoticeUntilItGrows) {
  Pty pty(70, 20);
  GotoXY(1, 1);
  VideoWrite("The screen");
  Start(pty);
  const std::string notice = "Ghoulrun's local screen needs 80x24; this terminal is 70x20.";
  ASSERT_TRUE(pty.WaitFor([&](const TerminalModel&, const std::string& out) {
    return out.find(notice) != std::string::npos;
  }));
  EXPECT_EQ(pty.Output().find("The screen"), std::string::npos);
  pty.Resize(80, 25);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelMatchesScreen(m); }));
  EXPECT_NE(pty.Output().find("The screen"), std::string::npos);
  for (auto [cols, rows] : {std::pair{79, 25}, std::pair{80, 23}}) {
    pty.Resize(cols, rows);
    const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    EXPECT_TRUE(pty.WaitFor([&](const TerminalModel&, const std::string& out) {
      return out.find("this terminal is " + size + ".") != std::string::npos;
    })) << size;
  }
}

// The terminal's rows 1-24 show the screen's rows top+1 .. top+24.
bool ModelShowsView(const TerminalModel& m, int top) {
  for (int r = 0; r < 24; ++r)
    for (int c = 1; c <= 80; ++c)
      if (!ShowsCell(m.cells[r][c - 1], VideoCellAt(c, r + 1 + top))) return false;
  return m.row == WhereY() - 1 - top && m.col == WhereX() - 1 && m.cursorVisible;
}

// An 80x24 terminal, the usual default: asked once to grow to 80x25, and
// while it does not, it shows rows 2-25 (the board, the prompts on row 24
// and the status line), or rows 1-24 while the cursor is on row 1.
TEST_F(TerminalTest, OneRowShortShowsAllButTheTopRowUnlessTheCursorIsThere) {
  Pty pty(80, 24);
  GotoXY(1, 1);
  VideoWrite("Top frame");
  GotoXY(1, 24);
  VideoWrite("[Paused]");
  TextAttr = 0x70;
  GotoXY(1, 25);
  VideoWrite("SYSOP STATUS LINE");
  TextAttr = 0x07;
  GotoXY(40, 12);
  Start(pty);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelShowsView(m, 1); }))
      << pty.Output();
  std::string out = pty.Output();
  EXPECT_EQ(out.find("needs 80x24"), std::string::npos) << "the notice on a terminal that fits";
  EXPECT_EQ(out.find("[8;25;80t"), 0u) << "asked to grow before anything is drawn";
  EXPECT_EQ(out.find("[8;25;80t", 1), std::string::npos) << "asked once";
  EXPECT_EQ(out.find("Top frame"), std::string::npos);

  GotoXY(3, 1);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelShowsView(m, 0); }))
      << "the cursor's row is in sight";
  GotoXY(5, 24);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelShowsView(m, 1); }));

  // The terminal grew as asked: the whole screen, and at the end it is
  // asked back to the size it had.
  pty.Resize(80, 25);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return ModelMatchesScreen(m); }));
  size_t before = pty.Output().size();
  machine::LocalTerminalStop();
  std::string tail = pty.Output().substr(before);
  EXPECT_TRUE(pty.WaitFor([&](const TerminalModel&, const std::string& all) {
    return all.find("[8;24;80t", before) != std::string::npos;
  })) << tail;
}

TEST_F(TerminalTest, StopShowsTheLastLinesAndRestoresTheTerminal) {
  Pty pty(80, 25);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  Start(pty);
  termios during{};
  ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u) << "raw mode";
  TextAttr = 0x4F;
  WriteLocalLine("Runtime error 106");
  machine::LocalTerminalStop();  // at once: the final redraw shows it
  EXPECT_FALSE(machine::LocalTerminalPresent());
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
  const std::string tail = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";
  ASSERT_TRUE(pty.WaitFor([&](const TerminalModel&, const std::string& out) {
    return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
  })) << pty.Output();
  TerminalModel m = pty.Model();
  EXPECT_TRUE(ShowsCell(m.cells[0][0], VideoCell{'R', 0x4F}));
  EXPECT_NE(pty.Output().find("Runtime error 106"), std::string::npos);
  machine::LocalTerminalStop();  // twice is harmless
}

// With no speaker bound, the bell written to the screen (alone, or inside
// a text) rings the sysop's terminal.
TEST_F(TerminalTest, BellRingsTheTerminal) {
  std::string error;
  ASSERT_TRUE(machine::SpeakerBind("none", true, error)) << error;
  Pty pty(80, 25);
  Start(pty);
  VideoWrite(static_cast<uint8_t>(7));
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return m.bells == 1; }));
  VideoWrite(std::string_view("x\ay"));
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel& m, const std::string&) { return m.bells == 2; }));
}

// The sysop's terminal fails through the system-call table: a write that
// fails (the terminal has gone) stops the drawing but never the door, and
// the end does not wait on it; a read that fails ends the key reader, and
// the door goes on without local keys. Either way the terminal gets its
// mode back at the end.
TEST_F(TerminalTest, AFailingTerminalHoldsUpNothing) {
  for (sys::Call call : {sys::Call::Write, sys::Call::Read, sys::Call::Poll}) {
    SCOPED_TRACE(call == sys::Call::Write ? "write" : call == sys::Call::Read ? "read" : "poll");
    Pty pty(80, 25);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    sys::TestFailCall(sys::Area::Terminal, call, 1, EIO, true);
    Start(pty);
    pty.Type("k");
    for (int i = 0; i < 5000 && !sys::TestFaultFired(); ++i) {
      WriteLocalLine("drawn");  // the renderer writes; the key reader polls and reads
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (call != sys::Call::Write) {
      EXPECT_FALSE(KeyPressed()) << "a key came through a failing terminal";
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) WriteLocalLine("still here");
    machine::LocalTerminalStop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << "the end waited on a failing terminal";
    EXPECT_TRUE(sys::TestFaultFired());
    EXPECT_FALSE(machine::LocalTerminalPresent());
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    sys::TestClearFaults();
    machine::KeyboardClear();
  }
}

TEST_F(TerminalTest, KeysFromTheTerminalReachTheBuffer) {
  Pty pty(80, 25);
  Start(pty);
  // A Ctrl-Up, passed on byte by byte, would give ';' and end the call.
  pty.Type("\x1b[1;5A");
  pty.Type("x\x1bOP\x7f");
  std::vector<int> got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < 4 && std::chrono::steady_clock::now() < until) {
    if (KeyPressed()) got.push_back(ReadKey());
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(got, (std::vector<int>{'x', 0, 0x3B, 8}));
  // A lone ESC becomes the Escape key once nothing follows it.
  pty.Type("\x1b");
  until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!KeyPressed() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 27);
}

TEST(TerminalStartTest, RefusesWhatIsNoTerminal) {
  struct Row {
    const char* path;
    bool mustOpen;
    const char* errorHas;  // nullptr: no error text
  };
  const Row rows[] = {
      {"/nonexistent/tty9", true, "/nonexistent/tty9"},
      {"/dev/null", true, "not a terminal"},
      {"/nonexistent/tty9", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + std::string(row.mustOpen ? " (must open)" : ""));
    std::string error;
    EXPECT_FALSE(machine::LocalTerminalStart(row.path, row.mustOpen, error));
    EXPECT_FALSE(machine::LocalTerminalPresent());
    if (row.errorHas) EXPECT_NE(error.find(row.errorHas), std::string::npos) << error;
    else EXPECT_EQ(error, "");
  }
}

// The terminal that a COM binding gives the caller is never the sysop's
// screen: the machine hands the terminal its check of the lines.
TEST(TerminalStartTest, RefusesTheCallersLine) {
  Pty callerPty(80, 25), otherPty(80, 25);
  setenv("GHOULRUN_COM2", callerPty.path.c_str(), 1);
  MachineStartForTest();
  std::string error;
  EXPECT_FALSE(machine::LocalTerminalStart(callerPty.path, true, error, machine::IsCallerLine));
  EXPECT_FALSE(machine::LocalTerminalPresent());
  EXPECT_NE(error.find("that terminal is the caller's line"), std::string::npos) << error;
  error.clear();
  EXPECT_TRUE(machine::LocalTerminalStart(otherPty.path, true, error, machine::IsCallerLine)) << error;
  machine::LocalTerminalStop();
  unsetenv("GHOULRUN_COM2");
  MachineStartForTest();
}

// Run as a child process by the test below: opens the terminal named in
// the environment and crashes.
TEST(TerminalCrashChild, AbortsWithTheTerminalOpen) {
  const char* path = std::getenv("GHOULRUN_TEST_CRASH_TTY");
  if (!path) GTEST_SKIP() << "only run as the child of CrashRestoresTheTerminal";
  std::string error;
  if (!machine::LocalTerminalStart(path, true, error)) _exit(99);
  std::abort();
}

TEST(TerminalCrashTest, CrashRestoresTheTerminal) {
  Pty pty(80, 25);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  std::string env = "GHOULRUN_TEST_CRASH_TTY=" + pty.path;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  envStrings.push_back(env);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  std::string filter = "--gtest_filter=TerminalCrashChild.*";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and line editing back";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ASSERT_TRUE(pty.WaitFor([](const TerminalModel&, const std::string& out) {
    return out.find("\x1b[0m\x1b[?7h\x1b[?25h") != std::string::npos;
  }));
}

}  // namespace
