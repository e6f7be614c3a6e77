// The sysop's log: one event a line that no text can break or use to drive
// the reader's terminal; the end line with the first reason given, the
// exit code and the call's length; a run-time error with the system's text.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/tools/log.h"
#include "platform/machine/machine.h"
#include "tests/temp_dir.h"

namespace {

// Gives each test a log file named after the process id. SetUp removes a leftover, the test writes
// its events and checks what Text reads back, and TearDown moves the destination off the file
// before deleting it.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = "/tmp/ghoulrun-log-test-" + std::to_string(getpid()) + ".log";
    unlink(path.c_str());
  }
  void TearDown() override {
    LogSetDestination("-");
    unlink(path.c_str());
  }
  // Opens the file afresh at each call; a missing file reads as empty. The first test calls it
  // with the destination still set, so an event has to be in the file once LogEvent returns.
  std::string Text() {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path;
};

TEST_F(LogFile, OneEventALineWithNoControlCharacters) {
  MachineStartForTest();
  LogSetDestination(path);
  LogSetNode(7);
  LogEvent("caller \"Evil\x1b[2J\aName\" said\r\nhello\tthere");
  LogEventF("score: %s scored %d", "Joe", 120);
  const std::string text = Text();
  std::istringstream lines(text);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, third)) << text;
  // "YYYY-MM-DD HH:MM:SS node 7 [pid] " then the text.
  const std::string head = " node 7 [" + std::to_string(getpid()) + "] ";
  // Date, space and time take 10 + 1 + 8 = 19 characters, so the head starts at index 19.
  ASSERT_EQ(first.find(head), 19u) << first;
  // ESC and BEL each turn into a question mark; CR, LF and tab each into a space, hence two before
  // hello.
  EXPECT_EQ(first.substr(19 + head.size()), "caller \"Evil?[2J?Name\" said  hello there");
  EXPECT_EQ(second.substr(19 + head.size()), "score: Joe scored 120");
}

// EXPECT_EXIT runs its block in a child process, so Halt ends only the child and the parent reads
// the file it left. LogCallStart is not called here, which the end line reports.
TEST_F(LogFile, TheEndLineHasTheFirstReasonTheExitCodeAndTheLength) {
  EXPECT_EXIT(
      {
        MachineStartForTest();
        LogSetDestination(path);
        LogEndReason("carrier lost");
        LogEndReason("time limit used up");
        Halt(3);
      },
      ::testing::ExitedWithCode(3), "");
  const std::string text = Text();
  EXPECT_NE(text.find("end: carrier lost (before the call started); exit code 3; call 0:00\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("time limit"), std::string::npos) << text;
}

TEST_F(LogFile, ARunTimeErrorFromTheSystemCarriesItsText) {
  EXPECT_EXIT(
      {
        MachineStartForTest();
        LogSetDestination(path);
        LogCallStart("Joe", "DOOR.SYS", "");
        RunErrorFor(ErrorAccessDenied, "opening GHOULRUN.HIG: " + SystemReason(EACCES));
      },
      ::testing::ExitedWithCode(5), "");
  const std::string text = Text();
  // The empty third argument of LogCallStart is what gives "no line".
  EXPECT_NE(text.find("start: caller \"Joe\", drop file DOOR.SYS, no line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Runtime error 5: opening GHOULRUN.HIG: Permission denied\n"), std::string::npos) << text;
  EXPECT_NE(text.find("end: run-time error 5 (opening GHOULRUN.HIG: Permission denied); exit code 5; call 0:00\n"),
            std::string::npos)
      << text;
}

// `log = syslog`: the events reach the system's log socket, /dev/log, a
// datagram socket. The test makes its own in a folder of its temporary
// directory and, in a child with mounts of its own, puts that folder in
// place of /dev (nothing on the host changes); the child logs, and the
// test reads what arrived: the door's name and process, the text, and the
// node when one is set.
TEST(LogSyslog, TheEventsReachTheLogSocketWithTheirTextAndNode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a log socket of its own over /dev in a child";
  TestTempDir dir("syslog");
  const std::string dev = dir / "dev";
  ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
  const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = dev + "/log";
  ASSERT_LT(name.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  constexpr int CannotMount = 77;
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0)
      _exit(CannotMount);
    LogSetDestination("syslog");
    LogSetNode(0);
    LogEvent("score: Joe scored 120");
    LogSetNode(4);
    LogEvent("caller \"Ann\x1b[2J\" hung up");
    LogSetDestination("");
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == CannotMount) {
    close(sock);
    GTEST_SKIP() << "a child cannot mount over /dev here (no mount namespace of its own)";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child has ended: what it sent is waiting in the socket.
  std::vector<std::string> got;
  char buffer[2048];
  for (ssize_t n; (n = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got.emplace_back(buffer, n);
  close(sock);
  ASSERT_EQ(got.size(), 2u);
  const std::string door = "ghoulrun[" + std::to_string(pid) + "]: ";
  const std::string tails[] = {door + "score: Joe scored 120", door + "node 4: caller \"Ann?[2J\" hung up"};
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& line = got[i];
    const std::string& tail = tails[i];
    EXPECT_EQ(line.rfind("<14>", 0), 0u) << line;  // the user facility, informational
    ASSERT_GE(line.size(), tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  }
}

}  // namespace
