// The sysop's log of the real door on a headless node: each refusal with
// its reason, the end with the reason, exit code and length, the warnings
// at start; the local screen's messages reach the log and never the
// caller's line (stdout and stderr, a pipe here, stay empty); where the
// log goes, the command line winning over the environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_launch.h"
#include "tests/e2e/harness.h"
#include "tests/exec_door.h"

namespace {

using e2e::Ended;
using e2e::RunToEnd;

std::string DoorSys(const std::string& port) {
  std::string text = port + "\r\n38400\r\n8\r\n1\r\n0\r\nY\r\n0\r\n0\r\n0\r\nLog Tester\r\n";
  for (int i = 11; i <= 52; ++i) text += (i == 19 ? "30" : i == 20 ? "GR" : "0") + std::string("\r\n");
  return text;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { workDir = e2e::MakeWorkDir(); }
  void TearDown() override { e2e::RemoveTree(workDir); }
  std::string Log() { return e2e::ReadFile(workDir + "/ghoulrun.log"); }
  std::string workDir;
};

TEST_F(LogTest, EachRefusalIsLoggedWithItsReasonAndNothingReachesTheCallersLine) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string com1;      // GHOULRUN_COM1, when not empty
    std::string dropFile;  // written as DOOR.SYS when not empty
    int exitCode;
    std::vector<std::string> logged;  // in this order
  };
  const std::vector<Case> cases = {
      {"a line that cannot be opened",
       {"-L", "/nonexistent/ttyS9", "DOOR.SYS"},
       "",
       DoorSys("COM1:"),
       0,
       {"COM1: the command line's line /nonexistent/ttyS9 cannot be used: No such file or directory",
        "COM 1 failing to respond properly",
        "end: COM 1 failing to respond properly (before the call started); exit code 0; call 0:0"}},
      {"a binding that cannot be opened",
       {"DOOR.SYS"},
       "/nonexistent/ttyS8",
       DoorSys("COM1:"),
       0,
       {"COM 1 failing to respond properly: no line answers on it (/nonexistent/ttyS8: No such file or directory)",
        "end: COM 1 failing to respond properly (before the call started); exit code 0"}},
      {"a corrupt COM line",
       {"DOOR.SYS"},
       "",
       DoorSys("COMX:"),
       2,
       {"COM port corrupt!", "exit code 2"}},
      {"a drop file that is not there",
       {"MISSING.SYS"},
       "",
       "",
       0,
       {"MISSING.SYS: the drop file cannot be opened",
        "end: drop file MISSING.SYS not found (before the call started); exit code 0; call "}},
      {"not a drop file", {"notes.txt"}, "", "", 0, {"end: notes.txt not found (before the call started); exit code 0"}},
      // Met as a missing one (exit code 0, "not found!" locally), each with
      // its own reason in the log.
      {"a drop file that is a FIFO",
       {"fifo/DOOR.SYS"},
       "",
       "",
       0,
       {"fifo/DOOR.SYS: the drop file cannot be opened: a FIFO, not a regular file",
        "end: drop file fifo/DOOR.SYS refused: a FIFO, not a regular file (before the call started); exit code 0"}},
      {"a drop file that is a directory",
       {"dir/DOOR.SYS"},
       "",
       "",
       0,
       {"dir/DOOR.SYS: the drop file cannot be opened: a directory, not a regular file",
        "end: drop file dir/DOOR.SYS refused: a directory"}},
      {"a drop file over the size the door reads",
       {"DOOR.SYS"},
       "",
       DoorSys("COM0:") + std::string(1 << 20, 'x'),
       0,
       {"DOOR.SYS: the drop file cannot be opened: longer than 1048576 bytes, the most a drop file may have",
        "end: drop file DOOR.SYS refused: longer than 1048576 bytes"}},
  };
  ASSERT_EQ(mkdir((workDir + "/fifo").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((workDir + "/fifo/DOOR.SYS").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((workDir + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((workDir + "/dir/DOOR.SYS").c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((workDir + "/ghoulrun.log").c_str());
    if (!c.dropFile.empty()) e2e::WriteFile(workDir + "/DOOR.SYS", c.dropFile);
    e2e::BbsLaunch l;
    l.args = c.args;
    l.workDir = workDir;
    if (!c.com1.empty()) l.env["GHOULRUN_COM1"] = c.com1;
    Ended ended = RunToEnd(l);
    EXPECT_EQ(ended.exitCode, c.exitCode);
    EXPECT_EQ(ended.said, "") << "the local screen's message reached the caller's line";
    const std::string log = Log();
    size_t at = 0;
    for (const std::string& text : c.logged) {
      size_t found = log.find(text, at);
      EXPECT_NE(found, std::string::npos) << "not logged (in order): " << text << "\n" << log;
      if (found != std::string::npos) at = found;
    }
    // The end line says why in a few words, never the usage text.
    EXPECT_EQ(log.find("end: The first parameter"), std::string::npos) << log;
    // One event a line, each with the time and the process.
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(log.find("\n\n"), std::string::npos) << log;
  }
}

// The real binary given an option it does not know, or one without its
// value: one line on standard error, nothing on standard output, exit code
// 1, and no log or other file made in the folder it was started in.
TEST_F(LogTest, ABadOptionIsRefusedWithOneLineAndExitCode1) {
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"}, {"--node"}, {"--node", "x"}, {"-Z", "DOOR.SYS"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(workDir.c_str()) != 0) _exit(126);
      std::vector<std::string> argv = {GHOULRUN_BINARY};
      argv.insert(argv.end(), args.begin(), args.end());
      ExecWith(argv, {"PATH=/usr/bin:/bin"});
    }
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd) {
      std::string text;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
      close(fd);
      return text;
    };
    const std::string said = drain(out[0]);
    const std::string refused = drain(err[0]);
    EXPECT_EQ(e2e::WaitExit(pid), 1);
    EXPECT_EQ(said, "");
    EXPECT_EQ(refused.rfind("ghoulrun: ", 0), 0u) << refused;
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.find('\n'), refused.size() - 1) << "more than one line: " << refused;
    EXPECT_FALSE(std::filesystem::exists(workDir + "/ghoulrun.log"));
  }
}

// A setting refused at start is logged with the node the command line
// names, as every later line is.
TEST_F(LogTest, ARefusedSettingIsLoggedWithTheNode) {
  e2e::BbsLaunch l;
  l.args = {"-N", "7", "DOOR.SYS"};
  l.workDir = workDir;
  l.env["GHOULRUN_COM1"] = "nonsense:1";
  Ended ended = RunToEnd(l);
  EXPECT_EQ(ended.exitCode, 1);
  const std::string log = Log();
  const size_t refused = log.find("refused: GHOULRUN_COM1");
  ASSERT_NE(refused, std::string::npos) << log;
  const size_t lineStart = log.rfind('\n', refused) == std::string::npos ? 0 : log.rfind('\n', refused) + 1;
  EXPECT_NE(log.substr(lineStart, refused - lineStart).find(" node 7 ["), std::string::npos) << log;
}

TEST_F(LogTest, StartWarnsOfALevelFileThatCannotBeRead) {
  unlink((workDir + "/GHOULLV1.SCN").c_str());
  e2e::BbsLaunch l;
  l.args = {"notes.txt"};
  l.workDir = workDir;
  RunToEnd(l);
  const std::string log = Log();
  EXPECT_NE(log.find("warning: GHOULLV1.SCN cannot be read: No such file or directory"), std::string::npos) << log;
  EXPECT_EQ(log.find("warning: GHMENU.ANS"), std::string::npos) << "a screen that is there was warned of\n" << log;
  EXPECT_EQ(log.find("ghoulrun-setup"), std::string::npos) << "a door folder is no stranger\n" << log;
}

// A door started in a folder that holds none of its files (the BBS's own,
// for a door entry that forgot the folder) points the sysop to the set-up.
TEST_F(LogTest, StartOutsideADoorFolderPointsToTheSetUp) {
  const std::string empty = e2e::MakeWorkDir(false);
  e2e::BbsLaunch l;
  l.args = {"--log", workDir + "/ghoulrun.log", "notes.txt"};
  l.workDir = empty;
  RunToEnd(l);
  const std::string log = Log();
  EXPECT_NE(log.find("warning: the folder " + empty + " holds none of the door's files"), std::string::npos) << log;
  EXPECT_NE(log.find("ghoulrun-setup FOLDER"), std::string::npos) << log;
  e2e::RemoveTree(empty);
}

TEST_F(LogTest, TheCommandLineWinsOverTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::string envLog;       // GHOULRUN_LOG, "" for unset
    std::string written;      // the file that holds the log ("-": the pipe)
    std::vector<std::string> notWritten;
  };
  const std::vector<Case> cases = {
      {{"notes.txt"}, "", "ghoulrun.log", {"env.log", "cli.log"}},
      {{"notes.txt"}, "env.log", "env.log", {"ghoulrun.log", "cli.log"}},
      {{"--log", "cli.log", "notes.txt"}, "env.log", "cli.log", {"ghoulrun.log", "env.log"}},
      {{"--log", "-", "notes.txt"}, "env.log", "-", {"ghoulrun.log", "env.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    for (const char* name : {"ghoulrun.log", "env.log", "cli.log"}) unlink((workDir + "/" + name).c_str());
    e2e::BbsLaunch l;
    l.args = c.args;
    l.workDir = workDir;
    if (!c.envLog.empty()) l.env["GHOULRUN_LOG"] = c.envLog;
    Ended ended = RunToEnd(l);
    const std::string log = c.written == "-" ? ended.said : e2e::ReadFile(workDir + "/" + c.written);
    EXPECT_NE(log.find("end: notes.txt not found"), std::string::npos) << log;
    for (const std::string& name : c.notWritten) EXPECT_NE(access((workDir + "/" + name).c_str(), F_OK), 0) << name;
  }
}

}  // namespace
