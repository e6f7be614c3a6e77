// The call guard over the real door, as a caller on a TCP line meets it:
// the last-minute warning, the end of the time, the questions' time limit,
// a flood of typed-ahead bytes at the menu, and the hang-up signal. The
// caller is a plain socket that the door connects to (tcp:, bytes as they
// are), so every byte the door sends can be counted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string Warning = "\x1b[s\x1b[20;1H1 minute left. Stop now or your score may not be recorded!\x1b[u";
const std::string TimeUp = "\r\n\nYour time is up. Returning to the BBS...";
// The last bytes of the bundled menu screen, after its "(P H I Q)".
const std::string MenuEnd = "P H I Q\x1b[0;1;30;40m)\x1b[0;37;40m: \x1b[0m";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string DoorSys(const std::string& seconds, const std::string& graphics) {
  return e2e::DoorSysText({{10, "GUARD TESTER"}, {18, seconds}, {20, graphics}, {35, "Guard BBS"}});
}

// The caller: a loopback listener that the door connects to.
struct RawCaller {
  int listener = -1;
  int fd = -1;
  int port = 0;
  std::string received;
  bool closed = false;

  RawCaller() { Listen(); }
  ~RawCaller() { Close(); }
  // A fresh caller for the next call of the same test.
  // `v6`: on ::1 instead of 127.0.0.1.
  void Reset(bool v6 = false) {
    Close();
    received.clear();
    closed = false;
    if (v6)
      ListenV6();
    else
      Listen();
  }
  void Close() {
    if (fd >= 0) close(fd);
    if (listener >= 0) close(listener);
    fd = listener = -1;
  }
  void Listen() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  void ListenV6() {
    listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin6_port);
  }
  bool Accept(std::chrono::milliseconds timeout = 10s) {
    struct pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd >= 0;
  }
  // Reads what has come, waiting up to `ms` for the first byte.
  void ReadSome(int ms) {
    if (fd < 0 || closed) return;
    struct pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[16384];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<size_t>(n));
      } else {
        if (n == 0) closed = true;
        return;
      }
    }
  }
  // Reads until `text` has come after position `from` (true) or the time
  // is up.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 10s, size_t from = 0) {
    auto end = Clock::now() + timeout;
    while (received.find(text, from) == std::string::npos) {
      if (closed || Clock::now() > end) return false;
      ReadSome(50);
    }
    return true;
  }
  // Reads until nothing has come for `quiet` (or the line closed).
  void WaitQuiet(std::chrono::milliseconds quiet) {
    for (size_t seen = received.size() + 1; seen != received.size() && !closed;) {
      seen = received.size();
      ReadSome(static_cast<int>(quiet.count()));
    }
  }
  // Reads until the door closes the line.
  bool WaitClosed(std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (!closed && Clock::now() < end) ReadSome(50);
    return closed;
  }
  // Sends all of `bytes`, reading meanwhile so that neither side blocks.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return;
      } else {
        ReadSome(5);
      }
    }
  }
};

class GuardOverALine : public ::testing::Test {
 protected:
  void TearDown() override {
    e2e::Kill(door);
    if (!workDir.empty()) e2e::RemoveTree(workDir);
  }
  void Start(const std::string& dropText, std::map<std::string, std::string> env = {}, bool v6 = false) {
    workDir = e2e::MakeWorkDir();
    e2e::WriteFile(workDir + "/DOOR.SYS", dropText);
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.args = {"DOOR.SYS"};
    options.env = std::move(env);
    options.env["GHOULRUN_COM1"] = (v6 ? "tcp:[::1]:" : "tcp:127.0.0.1:") + std::to_string(caller.port);
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "7";
    options.env["GHOULRUN_SCREEN_DUMP"] = workDir + "/screen.bin";
    door = e2e::StartDoor(options);
    ASSERT_TRUE(caller.Accept()) << "the door did not connect";
  }
  // Passes the intro's pause with a blank and waits for the whole menu.
  void ToTheMenu() {
    ASSERT_TRUE(caller.WaitFor("press any key", 15s)) << caller.received;
    caller.Send(" ");
    ASSERT_TRUE(caller.WaitFor(MenuEnd, 15s, caller.received.rfind("press any key"))) << caller.received;
  }
  // The exit code, reading the caller's line (and the sysop's screen)
  // meanwhile.
  int ExitCode(std::chrono::milliseconds timeout = 15s) {
    auto end = Clock::now() + timeout;
    while (door.exitStatus < 0 && Clock::now() < end) {
      caller.ReadSome(20);
      e2e::Pump(door, 10ms);
    }
    caller.WaitClosed(3s);
    return door.exitStatus;
  }

  RawCaller caller;
  e2e::DoorProcess door;
  std::string workDir;
};

// Less than a minute left from the start: the warning comes once at the
// intro's pause, once more after the menu has cleared the screen under it,
// and then never again while the caller sits at the menu. When the time is
// up the caller reads why, and the BBS gets exit code 2.
TEST_F(GuardOverALine, TheLastMinuteWarningComesOncePerScreen) {
  Start(DoorSys("8", "GR"));
  ToTheMenu();
  const size_t menuDrawn = caller.received.rfind("\x1b[2J");
  ASSERT_NE(menuDrawn, std::string::npos);
  EXPECT_EQ(ExitCode(), 2);
  const std::string& got = caller.received;
  EXPECT_EQ(Count(got, "\x1b[2J"), 2u) << "the intro and the menu";
  EXPECT_EQ(Count(got, Warning), 2u) << "once on each screen";
  EXPECT_EQ(Count(got.substr(menuDrawn), Warning), 1u);
  ASSERT_GE(got.size(), TimeUp.size());
  EXPECT_EQ(got.substr(got.size() - TimeUp.size()), TimeUp) << "the last thing the caller reads";
  // After the menu's last byte, only the warning and the time-up line.
  const size_t menuEnd = got.find(MenuEnd, menuDrawn);
  ASSERT_NE(menuEnd, std::string::npos);
  EXPECT_LT(got.size() - menuEnd, 400u) << "the line carried more than the menu";
}

// The ANSI question waits under the time limit: a caller who never
// answers is told the time is up, exit code 2.
TEST_F(GuardOverALine, TheTimeLimitEndsTheCallAtTheAnsiQuestion) {
  Start(DoorSys("2", "NG"));
  ASSERT_TRUE(caller.WaitFor("Do you have it? (y/n) ")) << caller.received;
  EXPECT_EQ(ExitCode(), 2);
  EXPECT_NE(caller.received.find(TimeUp), std::string::npos) << caller.received;
}

// Typed-ahead bytes at the menu are read as fast as they come: the key
// after a flood is answered at once, not a tick per byte later. (What the
// receive ring cannot hold is dropped as it arrives, as on the PC, so the
// key comes a moment after the flood, as a caller's would. The bound here
// is generous for a loaded machine; bench/menu_flood.sh measures the
// delay.)
TEST_F(GuardOverALine, AKeyAfterAFloodAtTheMenuIsAnsweredAtOnce) {
  Start(DoorSys("3600", "GR"));
  ToTheMenu();
  caller.Send(std::string(100000, 'x'));
  caller.ReadSome(300);
  const auto sent = Clock::now();
  caller.Send("Q");
  EXPECT_TRUE(caller.WaitFor("Returning to Guard BBS...", 8s)) << "no answer to the Q";
  EXPECT_LT(Clock::now() - sent, 8s);
  EXPECT_EQ(ExitCode(), 0);
}

// A flood of Enter, each of which shows the menu again: the menu draws no
// screen for the Enters already waiting behind one (its flush drops them),
// and Q after them still leaves. The flush drops a Q that is already
// waiting too, as it should: the Q is sent once the menu after the flood
// is drawn and the line has gone quiet, and again should a loaded machine
// have let it arrive before a flush all the same.
TEST_F(GuardOverALine, AFloodOfMenuKeysDrawsNoScreenForEach) {
  Start(DoorSys("3600", "GR"));
  ToTheMenu();
  const size_t before = caller.received.size();
  caller.Send(std::string(5000, '\r'));
  ASSERT_TRUE(caller.WaitFor(MenuEnd, 10s, before)) << "no menu after the flood";
  bool answered = false;
  for (int tries = 0; tries < 5 && !answered && !caller.closed; ++tries) {
    caller.WaitQuiet(300ms);
    caller.Send("Q");
    answered = caller.WaitFor("Returning to Guard BBS...", 2s);
  }
  EXPECT_TRUE(answered) << "no answer to the Q";
  EXPECT_EQ(ExitCode(), 0);
  const size_t menuSize = e2e::ReadFile(workDir + "/GHMENU.ANS").size();
  EXPECT_LT(caller.received.size() - before, 20 * menuSize)
      << "a menu screen for every Enter of the flood";
}

// The BBS name reaches the caller as any stored name does: a control byte
// of DOOR.SYS's line 35 or of the bbs_name setting shows as "?", so the
// goodbye can neither clear the caller's screen nor set its title.
TEST_F(GuardOverALine, ControlBytesOfTheBbsNameReachTheCallerAsQuestionMarks) {
  const struct {
    const char* what;
    std::string line35;
    std::string setting;
    std::string goodbye;
  } cases[] = {
      {"DOOR.SYS line 35", "Evil\x1b[2J\x07" "BBS", "", "Returning to Evil?[2J?BBS..."},
      {"bbs_name", "Guard BBS", "Set\x1b]0;x\x7f", "Returning to Set?]0;x?..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env;
    if (!c.setting.empty()) env["GHOULRUN_BBS_NAME"] = c.setting;
    Start(e2e::DoorSysText({{10, "GUARD TESTER"}, {35, c.line35}}), env);
    ToTheMenu();
    const size_t menu = caller.received.size();
    caller.Send("Q");
    EXPECT_TRUE(caller.WaitFor(c.goodbye, 8s)) << caller.received.substr(menu);
    EXPECT_EQ(ExitCode(), 0);
    const std::string after = caller.received.substr(menu);
    EXPECT_EQ(after.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(after.find('\x07'), std::string::npos);
    EXPECT_EQ(after.find('\x7f'), std::string::npos);
    e2e::Kill(door);
    e2e::RemoveTree(workDir);
    workDir.clear();
    caller.Reset();
  }
}

// A whole call over IPv6: tcp:[::1]:PORT connects to a caller on the
// loopback of IPv6, who reaches the menu and leaves with Q.
TEST_F(GuardOverALine, ACallOverIpv6ReachesTheMenuAndLeaves) {
  caller.Reset(true);
  ASSERT_GE(caller.listener, 0);
  Start(DoorSys("3600", "GR"), {}, true);
  ToTheMenu();
  caller.Send("Q");
  EXPECT_TRUE(caller.WaitFor("Returning to Guard BBS...", 8s)) << caller.received;
  EXPECT_EQ(ExitCode(), 0);
}

// The inactivity limit (GHOULRUN_IDLE_MINUTES; here 0.1 minutes, 6 s, so
// the minute's warning is due at once): a caller who sends nothing is
// warned, then told goodbye, and the call ends with exit code 0, logged. A
// key starts the reckoning anew.
TEST_F(GuardOverALine, TheInactivityLimitWarnsThenEndsTheCall) {
  const std::string idleWarning = "\x1b[s\x1b[21;1HAre you still there? Press a key within a minute or the call ends.\x1b[u";
  const std::string goodbye = "\r\n\nNo key for too long. Returning to the BBS...";
  Start(DoorSys("3600", "GR"), {{"GHOULRUN_IDLE_MINUTES", "0.1"}});
  ToTheMenu();
  const auto menu = Clock::now();
  EXPECT_TRUE(caller.WaitFor(idleWarning, 3s)) << "no warning";
  // A key that is no choice, halfway: the call goes on past the limit.
  while (Clock::now() - menu < 3s) caller.ReadSome(50);
  caller.Send("x");
  while (Clock::now() - menu < 7500ms) caller.ReadSome(50);
  EXPECT_EQ(caller.received.find(goodbye), std::string::npos) << "the key did not count";
  EXPECT_EQ(door.exitStatus, -1);
  EXPECT_EQ(ExitCode(), 0);
  ASSERT_GE(caller.received.size(), goodbye.size());
  EXPECT_EQ(caller.received.substr(caller.received.size() - goodbye.size()), goodbye);
  EXPECT_LT(Clock::now() - menu, 15s);
  const std::string log = e2e::ReadFile(workDir + "/ghoulrun.log");
  EXPECT_NE(log.find("the caller sent nothing for 0.1 minutes; exit code 0"), std::string::npos) << log;
}

// The same in a wait of the game that runs no call guard of its own: the
// pause, on a node without a local screen, where nothing else wakes the
// door. It sleeps there until a tick it acts on, and the limit's end is
// one.
TEST_F(GuardOverALine, TheInactivityLimitEndsAPausedGame) {
  Start(DoorSys("3600", "GR"), {{"GHOULRUN_IDLE_MINUTES", "0.1"}, {"GHOULRUN_LOCAL", "none"}});
  ToTheMenu();
  caller.Send("P");
  ASSERT_TRUE(caller.WaitFor("\xdf\xdf\xdf\xdf", 15s)) << "no board";
  caller.ReadSome(200);
  caller.Send("P");
  ASSERT_TRUE(caller.WaitFor("[Paused]")) << caller.received;
  const auto paused = Clock::now();
  EXPECT_EQ(ExitCode(20s), 0);
  EXPECT_LT(Clock::now() - paused, 12s) << "the limit's end was not noticed in the pause";
  EXPECT_NE(caller.received.find("No key for too long. Returning to the BBS..."), std::string::npos);
}

// SIGHUP is the BBS saying the caller hung up: the door ends as on a lost
// carrier, exit code 0, and says so in its log. SIGTERM keeps 143.
TEST_F(GuardOverALine, HangUpSignalEndsTheCallWithExitCode0) {
  Start(DoorSys("3600", "GR"));
  ToTheMenu();
  kill(door.pid, SIGHUP);
  EXPECT_EQ(ExitCode(), 0);
  const std::string log = e2e::ReadFile(workDir + "/ghoulrun.log");
  EXPECT_NE(log.find("SIGHUP"), std::string::npos) << log;
}

TEST_F(GuardOverALine, TerminateSignalKeepsItsCode) {
  Start(DoorSys("3600", "GR"));
  ToTheMenu();
  kill(door.pid, SIGTERM);
  EXPECT_EQ(ExitCode(), 128 + SIGTERM);
}

}  // namespace
