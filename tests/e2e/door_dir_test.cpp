// A BBS that cannot start a door in its folder (WWIV runs a chain in its
// own root): the door changes to the folder that --door-dir,
// GHOULRUN_DOOR_DIR or door_dir in the -C file names before it reads
// anything, and takes the command line's relative paths from the folder it
// was started in. A folder it cannot change to is one line and exit 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_launch.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// Runs the door to its end with stdout and stderr on a pipe.
using e2e::Ended;
using e2e::RunToEnd;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DoorDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Side by side under /tmp, so that each can be named from the other.
    bbsRoot = e2e::MakeWorkDir(false);
    doorDir = e2e::MakeWorkDir();
    fs::create_directory(bbsRoot + "/temp1");
  }
  void TearDown() override {
    e2e::RemoveTree(bbsRoot);
    e2e::RemoveTree(doorDir);
  }
  std::string Relative() { return "../" + fs::path(doorDir).filename().string(); }
  std::string bbsRoot, doorDir;
};

// WWIV's chain: the caller's socket, its DOOR.SYS in the node's temp
// folder, a settings file and the log beside the BBS, all named relative
// to the BBS root the door starts in; the door folder named relative too.
TEST_F(DoorDir, ADoorStartedInTheBbsRootPlaysFromItsFolder) {
  e2e::WriteFile(bbsRoot + "/temp1/door.sys",
                 e2e::DoorSysText({{1, "COM1"}, {10, "Chain Caller"}, {35, "The New Sysop"}}, "\n"));
  e2e::WriteFile(bbsRoot + "/ghoulrun-node1.ini", "bbs_name = Crypt BBS\n");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[1], F_SETFD, FD_CLOEXEC);
  e2e::Caller caller;
  ASSERT_TRUE(caller.Start({"--fd", "3", "--telnet"}, pair[0]));
  close(pair[0]);
  ASSERT_EQ(caller.Line(), "CONNECTED");
  e2e::BbsLaunch l;
  const std::string handle = std::to_string(pair[1]);
  l.args = {"--door-dir", Relative(), "-C", "ghoulrun-node1.ini", "--log", "door.log", "-N", "1", "-H", handle,
            "temp1/door.sys"};
  l.workDir = bbsRoot;
  l.keep = {pair[1]};
  pid_t pid = e2e::Launch(l);
  close(pair[1]);
  ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen();
  caller.Send(" ");
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen();
  caller.Send("Q");
  EXPECT_TRUE(caller.WaitRaw("Returning to Crypt BBS...")) << caller.Screen();
  EXPECT_EQ(e2e::WaitExit(pid), 0);
  caller.Stop();
  const std::string log = e2e::ReadFile(bbsRoot + "/door.log");
  EXPECT_NE(log.find("drop file " + bbsRoot + "/temp1/door.sys"), std::string::npos) << log;
  EXPECT_EQ(log.find("warning:"), std::string::npos) << log;
  EXPECT_EQ(Names(bbsRoot), (std::vector<std::string>{"door.log", "ghoulrun-node1.ini", "temp1"}));
  EXPECT_FALSE(fs::exists(doorDir + "/ghoulrun.log")) << "the log went to the door folder, not to --log";
}

// The three ways to name the folder, each with a drop file that is no kind
// (the door ends at once): the screens and the level are found (no start
// warning), the door folder's ghoulrun.ini is read unless -C names
// another, and the log is the door folder's.
TEST_F(DoorDir, EachWayToNameTheFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string env;        // GHOULRUN_DOOR_DIR, when not empty
    std::string startIni;   // -C start.ini in the start folder holds this
  };
  const std::vector<Case> cases = {
      {"--door-dir, absolute", {"--door-dir", doorDir, "notes.txt"}, "", ""},
      {"--door-dir, relative", {"--door-dir", Relative(), "notes.txt"}, "", ""},
      {"GHOULRUN_DOOR_DIR", {"notes.txt"}, Relative(), ""},
      {"door_dir in the -C file", {"-C", "start.ini", "notes.txt"}, "", "door_dir = " + Relative() + "\n"},
      {"--door-dir wins over the environment", {"--door-dir", doorDir, "notes.txt"}, "/nonexistent", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(doorDir + "/ghoulrun.log");
    fs::remove(bbsRoot + "/start.ini");
    if (!c.startIni.empty()) e2e::WriteFile(bbsRoot + "/start.ini", c.startIni);
    e2e::BbsLaunch l;
    l.args = c.args;
    l.workDir = bbsRoot;
    if (!c.env.empty()) l.env["GHOULRUN_DOOR_DIR"] = c.env;
    Ended ended = RunToEnd(l);
    EXPECT_EQ(ended.exitCode, 0) << ended.said;
    const std::string log = e2e::ReadFile(doorDir + "/ghoulrun.log");
    EXPECT_NE(log.find("end: " + bbsRoot + "/notes.txt not found"), std::string::npos) << log;
    EXPECT_EQ(log.find("warning:"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(bbsRoot + "/ghoulrun.log"));
  }
  // The door folder's own settings file is read there.
  e2e::WriteFile(doorDir + "/ghoulrun.ini", "log = from-the-door-folder.log\n");
  e2e::BbsLaunch l;
  l.args = {"--door-dir", doorDir, "notes.txt"};
  l.workDir = bbsRoot;
  RunToEnd(l);
  EXPECT_TRUE(fs::exists(doorDir + "/from-the-door-folder.log"));
}

TEST_F(DoorDir, AFolderItCannotUseIsOneLineAndExitCode1) {
  e2e::WriteFile(bbsRoot + "/a-file", "not a folder");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string env;
    std::string said;  // the one line on standard error
  };
  const std::vector<Case> cases = {
      {"missing", {"--door-dir", "nowhere", "DOOR.SYS"}, "",
       "ghoulrun: --door-dir nowhere: cannot be the door folder: No such file or directory\n"},
      {"a file", {"--door-dir", "a-file", "DOOR.SYS"}, "",
       "ghoulrun: --door-dir a-file: cannot be the door folder: Not a directory\n"},
      {"missing, from the environment", {"DOOR.SYS"}, "/nonexistent/doors",
       "ghoulrun: GHOULRUN_DOOR_DIR /nonexistent/doors: cannot be the door folder: No such file or directory\n"},
      {"missing, from the -C file", {"-C", "a-file", "DOOR.SYS"}, "",
       "ghoulrun: a-file: door_dir nowhere: cannot be the door folder: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::WriteFile(bbsRoot + "/a-file", c.args[0] == "-C" ? "door_dir = nowhere\n" : "not a folder");
    e2e::BbsLaunch l;
    l.args = c.args;
    l.workDir = bbsRoot;
    if (!c.env.empty()) l.env["GHOULRUN_DOOR_DIR"] = c.env;
    Ended ended = RunToEnd(l);
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.said, c.said);
    EXPECT_EQ(Names(bbsRoot), (std::vector<std::string>{"a-file", "temp1"})) << "written into the BBS's folder";
  }
  // With --log the refusal is logged there.
  e2e::BbsLaunch l;
  l.args = {"--log", "door.log", "--door-dir", "nowhere", "DOOR.SYS"};
  l.workDir = bbsRoot;
  EXPECT_EQ(RunToEnd(l).exitCode, 1);
  EXPECT_NE(e2e::ReadFile(bbsRoot + "/door.log").find("refused: --door-dir nowhere: cannot be the door folder"),
            std::string::npos);
}

}  // namespace
