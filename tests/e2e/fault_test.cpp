// Faults at the n-th call over the real door: a whole call (the intro, a
// game ranked, the menu, the goodbye) played by a caller on a socket while
// the sysop watches on a pseudo-terminal, with one read, write, poll or
// close of the caller's line or of the sysop's terminal failing in turn
// (ghoulrun-faults arms it through the system-call seam). However it comes,
// the door ends by itself with exit code 0 (a lost line is a carrier loss;
// a lost local screen leaves the caller served), puts the sysop's terminal
// back as it found it, and the high-score list keeps every entry it had.
// A set-up call that fails (the line's connect, bind and listen, the
// monitor socket's, the sysop's terminal's raw mode) ends the start as the
// system's own failure of it does, with the same exit code and log line,
// logged once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/score_list.h"

namespace {

using namespace std::chrono_literals;

struct FaultCase {
  const char* area;  // line or terminal
  const char* call;
  int n;
  const char* err;
  bool modePutBack = true;  // the sysop's terminal ends in the mode it had
  // The door's standard input and output are elsewhere (/dev/null): its
  // controlling terminal, the sysop's, is found by its device's name.
  bool stdioElsewhere = false;
};

std::string Name(const FaultCase& c) {
  return std::string(c.area) + "_" + c.call + "_" + std::to_string(c.n) + "_" + c.err;
}

// Each n is one that a call of this length reaches (the caller types a
// handful of keys; the sysop one key that the keyboard drops).
const FaultCase Cases[] = {
    {"line", "read", 1, "EIO"},         {"line", "read", 3, "ECONNRESET"}, {"line", "read", 5, "EIO"},
    {"line", "write", 1, "EPIPE"},      {"line", "write", 3, "EIO"},       {"line", "write", 13, "EPIPE"},
    {"line", "write", 8, "EIO"},        {"line", "write", 20, "EPIPE"},   {"line", "poll", 1, "ENOMEM"},
    {"line", "poll", 5, "EINVAL"},      {"line", "poll", 3, "ENOMEM"},     {"line", "poll", 6, "EINVAL"},
    {"line", "fcntl", 1, "EBADF"},      {"terminal", "read", 1, "EIO"},    {"terminal", "write", 1, "EIO"},
    {"terminal", "write", 5, "EIO"},    {"terminal", "write", 10, "EIO"},  {"terminal", "write", 15, "EIO"},
    {"terminal", "write", 20, "EIO"},  {"terminal", "poll", 1, "ENOMEM"}, {"terminal", "poll", 2, "EINVAL"},
    {"terminal", "ioctl", 1, "EIO"},    {"terminal", "ioctl", 4, "EIO"},   {"terminal", "ioctl", 8, "EIO"},
    {"terminal", "open", 1, "EACCES"},  {"terminal", "close", 1, "EIO"},
    // The raw mode that cannot be set leaves the node without its local
    // screen; the mode that cannot be put back stays raw, as the system
    // left it.
    {"terminal", "tcsetattr", 1, "EIO"}, {"terminal", "tcsetattr", 2, "EIO", false},
    // The device's name that cannot be looked at: the terminal is taken
    // without its lock, as one whose device cannot be opened again.
    {"terminal", "stat", 1, "EACCES", true, true},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << Name(c); }

// Three entries that the list must keep through any fault.
const std::string OldList = "Ada Lovelace\r\n540\r\nGrace Hopper\r\n300\r\nAlan Turing\r\n120\r\n";

std::string DoorSys() { return e2e::DoorSysText({{10, "Fault Caller"}, {35, "Fault BBS"}}); }

class FaultAtTheNthCall : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultAtTheNthCall, TheCallEndsCleanlyAndNoScoreIsLost) {
  const FaultCase& c = GetParam();
  const std::string work = e2e::MakeWorkDir();
  const std::string report = work + "/fault.report";
  e2e::WriteFile(work + "/DOOR.SYS", DoorSys());
  e2e::WriteFile(work + "/GHOULRUN.HIG", OldList);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  e2e::DoorOptions options;
  options.binary = GHOULRUN_FAULT_BINARY;
  options.workDir = work;
  options.args = {work + "/DOOR.SYS"};
  options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(sv[1]);
  options.env["GHOULRUN_SPEAKER"] = "none";
  options.env["GHOULRUN_TEST_FAULT"] = std::string(c.area) + ":" + c.call + ":" + std::to_string(c.n) + ":" + c.err;
  options.env["GHOULRUN_TEST_FAULT_REPORT"] = report;
  options.keepFds = {sv[1]};
  if (c.stdioElsewhere) options.wrapper = {"/bin/sh", "-c", "exec \"$@\" </dev/null >/dev/null 2>&1", "sh"};
  e2e::DoorProcess door = e2e::StartDoor(options);
  close(sv[1]);
  e2e::SendKeys(door, "\x1b[1;5A");  // Ctrl-Up: read, and dropped whole
  struct termios before{};
  ASSERT_EQ(tcgetattr(door.master, &before), 0);

  // The caller plays as far as the door lets it.
  std::string seen;
  auto Step = [&](const std::string& text, const std::string& keys) {
    if (!e2e::CallerWaitFor(sv[0], seen, text, 15s)) return false;
    seen.clear();
    return send(sv[0], keys.data(), keys.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(keys.size());
  };
  if (Step("press any key", " ") && Step("Choose your fate", "p")) {
    e2e::Pump(door, 600ms);
    if (send(sv[0], "q", 1, MSG_NOSIGNAL) == 1 && Step("[Enter]", "\r")) Step("Choose your fate", "q");
  }
  const int code = e2e::WaitForExit(door, 20s);
  close(sv[0]);

  EXPECT_FALSE(door.signalled) << "the door crashed";
  EXPECT_EQ(code, 0) << "the door did not end by itself with exit code 0";
  EXPECT_NE(e2e::ReadFile(report).find("fired"), std::string::npos) << "the fault never came";
  struct termios after{};
  if (c.modePutBack && tcgetattr(door.master, &after) == 0) {
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG))
        << "the sysop's terminal was left in raw mode";
  }
  std::vector<ScoreEntry> list;
  ASSERT_TRUE(ReadScoreList(e2e::ReadFile(work + "/GHOULRUN.HIG"), list)) << "the list is no list";
  ASSERT_LE(list.size(), 10u) << "the list is no list";
  const std::vector<ScoreEntry> old = {{"Ada Lovelace", 540}, {"Grace Hopper", 300}, {"Alan Turing", 120}};
  ASSERT_GE(list.size(), old.size()) << "entries were lost";
  for (size_t i = 0; i < old.size(); ++i) {
    EXPECT_EQ(list[i].name, old[i].name) << "entry " << i;
    EXPECT_EQ(list[i].score, old[i].score) << "entry " << i;
  }
  std::printf("reliability: fault %s fired=%d exit=%d entries_lost=%d\n", Name(c).c_str(),
              e2e::ReadFile(report).find("fired") != std::string::npos ? 1 : 0, code,
              list.size() >= old.size() ? 0 : 1);
  e2e::RemoveTree(work);
}

INSTANTIATE_TEST_SUITE_P(LineAndTerminal, FaultAtTheNthCall, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return Name(info.param); });

// ---- set-up calls ------------------------------------------------------------

enum class Setting { TcpLine, ListenLine, Monitor, MonitorOverStale, LocalTerminal };

struct SetUpCase {
  const char* area;
  const char* call;
  int n;
  const char* err;
  Setting setting;
  int exitCode;
  const char* logged;    // after the setting's own words; "@" is the path or binding
  bool socketLeft;       // something is at the monitor's socket path at the end
};

std::string Name(const SetUpCase& c) {
  return std::string(c.area) + "_" + c.call + "_" + std::to_string(c.n) + "_" + c.err;
}

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << Name(c); }

const char NoLine[] = "COM 1 failing to respond properly: no line answers on it (@: ";
const char Refused[] = "refused: GHOULRUN_LOCAL: @: ";

const SetUpCase SetUpCases[] = {
    {"line", "connect", 1, "ECONNREFUSED", Setting::TcpLine, 0, "Connection refused)", false},
    {"line", "connect", 1, "EACCES", Setting::TcpLine, 0, "Permission denied)", false},
    {"line", "bind", 1, "EADDRINUSE", Setting::ListenLine, 0, "Address already in use)", false},
    {"line", "listen", 1, "EADDRINUSE", Setting::ListenLine, 0, "Address already in use)", false},
    // The monitor's socket path looked at, the socket bound, its path looked
    // at again once bound (what is made is removed), listened on; a stale
    // socket probed.
    {"machine", "stat", 1, "EACCES", Setting::Monitor, 1, "Permission denied", false},
    {"machine", "bind", 1, "EADDRINUSE", Setting::Monitor, 1, "Address already in use", false},
    {"machine", "stat", 2, "EIO", Setting::Monitor, 1, "Input/output error", false},
    {"machine", "listen", 1, "EADDRINUSE", Setting::Monitor, 1, "Address already in use", false},
    {"machine", "connect", 1, "EACCES", Setting::MonitorOverStale, 1, "Permission denied", true},
    {"terminal", "tcsetattr", 1, "EIO", Setting::LocalTerminal, 1, "Input/output error", false},
};

// A loopback port: listening when `keep`, else free.
int LoopbackPort(int& fd, bool keep) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return 0;
  if (!keep) {
    close(fd);
    fd = -1;
  }
  return ntohs(a.sin_port);
}

class SetUpFault : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpFault, TheStartEndsAsTheSystemsOwnFailureEndsIt) {
  const SetUpCase& c = GetParam();
  const std::string work = e2e::MakeWorkDir();
  const std::string report = work + "/fault.report";
  const std::string socketPath = work + "/node.sock";
  e2e::WriteFile(work + "/DOOR.SYS", DoorSys());
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  e2e::DoorOptions options;
  options.binary = GHOULRUN_FAULT_BINARY;
  options.workDir = work;
  options.args = {work + "/DOOR.SYS"};
  options.env["GHOULRUN_SPEAKER"] = "none";
  options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(sv[1]);
  options.keepFds = {sv[1]};
  int server = -1;
  std::string named = socketPath;  // what "@" stands for
  if (c.setting == Setting::TcpLine || c.setting == Setting::ListenLine) {
    const bool tcp = c.setting == Setting::TcpLine;
    const int port = LoopbackPort(server, tcp);
    ASSERT_NE(port, 0);
    named = (tcp ? "tcp:127.0.0.1:" : "listen:127.0.0.1:") + std::to_string(port);
    options.env["GHOULRUN_COM1"] = named;
    options.env["GHOULRUN_LOCAL"] = "none";
  } else if (c.setting != Setting::LocalTerminal) {
    options.env["GHOULRUN_LOCAL"] = "unix:" + socketPath;
  }
  if (c.setting == Setting::MonitorOverStale) {
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);  // no listener: as after a crash
  }
  options.env["GHOULRUN_TEST_FAULT"] = std::string(c.area) + ":" + c.call + ":" + std::to_string(c.n) + ":" + c.err;
  options.env["GHOULRUN_TEST_FAULT_REPORT"] = report;
  e2e::DoorProcess door;
  if (c.setting == Setting::LocalTerminal) {
    // The sysop's screen named by its path: a pseudo-terminal of its own.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    named = ptsname(master);
    options.env["GHOULRUN_LOCAL"] = named;
    door = e2e::StartDoor(options);
    close(sv[1]);
    e2e::WaitForExit(door, 15s);
    close(master);
  } else {
    door = e2e::StartDoor(options);
    close(sv[1]);
    e2e::WaitForExit(door, 15s);
  }
  close(sv[0]);
  if (server >= 0) close(server);

  EXPECT_FALSE(door.signalled) << "the door crashed";
  EXPECT_EQ(door.exitStatus, c.exitCode) << "(-1: it did not end)\n" << door.output;
  EXPECT_NE(e2e::ReadFile(report).find("fired"), std::string::npos) << "the fault never came";
  std::string logged = std::string(c.setting == Setting::TcpLine || c.setting == Setting::ListenLine ? NoLine : Refused) + c.logged;
  logged.replace(logged.find('@'), 1, named);
  const std::string log = e2e::ReadFile(work + "/ghoulrun.log");
  const size_t at = log.find(logged);
  EXPECT_NE(at, std::string::npos) << "not logged: " << logged << "\n" << log;
  if (at != std::string::npos) {
    EXPECT_EQ(log.find(logged, at + 1), std::string::npos) << "logged twice\n" << log;
  }
  struct stat st{};
  EXPECT_EQ(lstat(socketPath.c_str(), &st) == 0, c.socketLeft);
  std::printf("reliability: setup %s exit=%d\n", Name(c).c_str(), door.exitStatus);
  e2e::RemoveTree(work);
}

INSTANTIATE_TEST_SUITE_P(EachSetUpCall, SetUpFault, ::testing::ValuesIn(SetUpCases),
                         [](const ::testing::TestParamInfo<SetUpCase>& info) { return Name(info.param); });

}  // namespace
