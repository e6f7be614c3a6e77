// The sysop's log: one event a line that no text can break or use to drive
// the reader's terminal; the end line with the first reason given, the
// exit code and the call's length; a run-time error with the system's text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos.h"
#include "platform/log.h"
#include "platform/machine.h"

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

}  // namespace
