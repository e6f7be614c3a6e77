// Faults at the n-th call over the real door: a whole call (the intro, a
// game ranked, the menu, the goodbye) played by a caller on a socket while
// the sysop watches on a pseudo-terminal, with one read, write, poll or
// close of the caller's line or of the sysop's terminal failing in turn
// (ghoulrun-faults arms it through the system-call seam). However it comes,
// the door ends by itself with exit code 0 (a lost line is a carrier loss;
// a lost local screen leaves the caller served), puts the sysop's terminal
// back as it found it, and the high-score list keeps every entry it had.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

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
  if (tcgetattr(door.master, &after) == 0) {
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

}  // namespace
