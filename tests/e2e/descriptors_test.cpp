// A node without descriptors: each descriptor the machine makes for itself
// failing in turn through the system-call seam ends the door at once as
// run-time error 4 with the reason logged, and at a low descriptor limit a
// ranked game and a hang-up under a monitor end the door by themselves,
// never a process that waits on a descriptor it does not have.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/score_list.h"

namespace {

using namespace std::chrono_literals;

enum class Local { Terminal, Monitor };
enum class Line { Socketpair, Tcp, Listen };

struct DescriptorCase {
  const char* area;
  const char* call;
  int n;
  const char* what;  // after "making " in the log
  Local local;
  Line line;
};

std::string Name(const DescriptorCase& c) {
  return std::string(c.area) + "_" + c.call + "_" + std::to_string(c.n) +
         (c.local == Local::Monitor ? "_monitor" : "") + (c.line == Line::Tcp ? "_tcp" : "") +
         (c.line == Line::Listen ? "_listen" : "");
}

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << Name(c); }

// In the order a node makes them: the sysop's screen (its wake-up, or the
// monitor's wake-up and socket), the bus's timer and wake-up, the line's
// wake-up (and its socket), the clock's timer; a listening line's caller
// is taken last, once the node waits for the call.
const DescriptorCase Cases[] = {
    {"terminal", "pipe", 1, "the local screen's wake-up", Local::Terminal, Line::Socketpair},
    {"machine", "eventfd", 1, "the monitor's wake-up", Local::Monitor, Line::Socketpair},
    {"machine", "socket", 1, "the monitor's socket", Local::Monitor, Line::Socketpair},
    {"machine", "timerfd", 1, "the bus's timer and wake-up", Local::Terminal, Line::Socketpair},
    {"machine", "eventfd", 1, "the bus's timer and wake-up", Local::Terminal, Line::Socketpair},
    {"line", "eventfd", 1, "the line's wake-up", Local::Terminal, Line::Socketpair},
    {"line", "socket", 1, "the line's socket", Local::Terminal, Line::Tcp},
    {"machine", "timerfd", 2, "the clock's timer", Local::Terminal, Line::Socketpair},
    {"line", "accept", 1, "the caller's connection", Local::Terminal, Line::Listen},
};

class DescriptorFault : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorFault, TheNodeEndsAtOnceAsRunTimeError4) {
  const DescriptorCase& c = GetParam();
  const std::string work = e2e::MakeWorkDir();
  e2e::WriteFile(work + "/DOOR.SYS", e2e::DoorSysText({{10, "Fd Caller"}}));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);

  e2e::DoorOptions options;
  options.binary = GHOULRUN_FAULT_BINARY;
  options.workDir = work;
  options.args = {"DOOR.SYS"};
  options.env["GHOULRUN_SPEAKER"] = "none";
  const int port = ntohs(a.sin_port);
  if (c.line == Line::Listen) close(listener);  // the door listens on the port itself
  options.env["GHOULRUN_COM1"] = c.line == Line::Tcp      ? "tcp:127.0.0.1:" + std::to_string(port)
                                 : c.line == Line::Listen ? "listen:127.0.0.1:" + std::to_string(port)
                                                          : "fd:" + std::to_string(sv[1]);
  if (c.local == Local::Monitor) options.env["GHOULRUN_LOCAL"] = "unix:" + work + "/node.sock";
  options.env["GHOULRUN_TEST_FAULT"] = std::string(c.area) + ":" + c.call + ":" + std::to_string(c.n) + ":EMFILE";
  options.keepFds = {sv[1]};
  e2e::DoorProcess door = e2e::StartDoor(options);
  close(sv[1]);
  int caller = -1;
  if (c.line == Line::Listen) {
    // The caller rings once the door listens; its connection is what the
    // door cannot take.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    for (int tries = 0; tries < 500 && caller < 0; ++tries) {
      caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(caller);
        caller = -1;
        std::this_thread::sleep_for(10ms);
      }
    }
    ASSERT_GE(caller, 0) << "the door never listened";
  }
  const int code = e2e::WaitForExit(door, 15s);
  close(sv[0]);
  if (c.line == Line::Listen) close(caller);
  else close(listener);

  EXPECT_FALSE(door.signalled) << "the door crashed";
  EXPECT_EQ(code, 4) << "not run-time error 4 (or no end at all: -1)\n" << door.output;
  const std::string log = e2e::ReadFile(work + "/ghoulrun.log");
  EXPECT_NE(log.find(std::string("Runtime error 4: making ") + c.what + " (platform/"), std::string::npos) << log;
  EXPECT_NE(log.find("): Too many open files"), std::string::npos) << log;
  std::printf("reliability: descriptor %s exit=%d\n", Name(c).c_str(), code);
  e2e::RemoveTree(work);
}

INSTANTIATE_TEST_SUITE_P(EachDescriptor, DescriptorFault, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<DescriptorCase>& info) { return Name(info.param); });

// The limits at which a node can start but not do all it needs: from one
// that ends at start to one that has room for everything but the ranking.
const int LowLimits[] = {5, 6, 7, 8, 9, 10, 11, 12, 13};
const int RankingLimits[] = {7, 10, 13};

std::vector<std::string> Limited(int limit) {
  return {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit), "--"};
}

// A game ranked locally (the one-zombie level, a score of 10) at each low
// limit: the door ends by itself, either as it always does (0) or as
// run-time error 4 with the reason logged, and the list keeps its entry.
TEST(DescriptorLimit, ARankedGameEndsTheDoorByItselfAtEveryLowLimit) {
  for (int limit : RankingLimits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::string work = e2e::MakeWorkDir();
    e2e::WriteOneZombieLevel(work);
    e2e::WriteFile(work + "/GHOULRUN.HIG", "Ann\r\n50\r\n");
    e2e::DoorOptions options;
    options.workDir = work;
    options.wrapper = Limited(limit);
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "4242";
    e2e::DoorProcess door = e2e::StartDoor(options);
    if (e2e::PassIntro(door) && e2e::WaitForShown(door, "Choose your fate")) {
      e2e::SendKeys(door, "p");
      if (e2e::WaitForShown(door, "\u2580\u2580\u2580\u2580")) e2e::SendKeys(door, "j ");
    }
    // However far the game came (a level that could not be read leaves
    // the door at the menu), Enter and Q end the call; the door must then
    // end by itself. (The log itself may have had no descriptor left.)
    for (int tries = 0; tries < 5 && door.exitStatus < 0; ++tries) {
      e2e::WaitForShown(door, "[Enter]", 2s);
      e2e::SendKeys(door, "\r");
      e2e::WaitForShown(door, "Choose your fate", 2s);
      e2e::SendKeys(door, "q");
      e2e::Pump(door, 1s);
    }
    const int code = door.exitStatus >= 0 ? door.exitStatus : e2e::WaitForExit(door, 10s);
    EXPECT_FALSE(door.signalled) << "the door crashed";
    EXPECT_TRUE(code == 0 || code == 4) << "exit " << code << " (-1: it did not end)\n" << e2e::ShownScreen(door.output);
    std::vector<ScoreEntry> list;
    ASSERT_TRUE(ReadScoreList(e2e::ReadFile(work + "/GHOULRUN.HIG"), list));
    ASSERT_FALSE(list.empty()) << "the list lost its entry";
    std::printf("reliability: limit %d ranking exit=%d\n", limit, code);
    e2e::RemoveTree(work);
  }
}

// A caller who hangs up at the intro of a headless node served to
// ghoulrun-monitor's socket, at each low limit: the door ends by itself.
TEST(DescriptorLimit, AHangUpUnderAMonitorSocketEndsTheDoorByItselfAtEveryLowLimit) {
  for (int limit : LowLimits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::string work = e2e::MakeWorkDir();
    e2e::WriteFile(work + "/DOOR.SYS", e2e::DoorSysText({{10, "Fd Caller"}}));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    e2e::DoorOptions options;
    options.workDir = work;
    options.wrapper = Limited(limit);
    options.args = {"DOOR.SYS"};
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(sv[1]);
    options.env["GHOULRUN_LOCAL"] = "unix:" + work + "/node.sock";
    options.keepFds = {sv[1]};
    e2e::DoorProcess door = e2e::StartDoor(options);
    close(sv[1]);
    std::string seen;
    e2e::CallerWaitFor(sv[0], seen, "press any key", 10s);
    close(sv[0]);  // the caller hangs up
    const int code = e2e::WaitForExit(door, 15s);
    EXPECT_FALSE(door.signalled) << "the door crashed";
    EXPECT_GE(code, 0) << "the door did not end";
    std::printf("reliability: limit %d monitor exit=%d\n", limit, code);
    e2e::RemoveTree(work);
  }
}

}  // namespace
