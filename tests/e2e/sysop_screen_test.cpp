// One sysop's screen, one node: doors started from one terminal (a BBS
// daemon run in tmux hands its terminal to every node) take it only one at
// a time. The first holds the terminal device; the second finds it held,
// runs headless and says so in its log, and never touches the terminal, so
// whichever ends last the terminal is left as the sysop had it, never raw.
// The door that held it tells why it ended on it once it has given it back.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits until `path` holds `text`.
bool WaitForFileText(e2e::DoorProcess& door, const std::string& path, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (e2e::ReadFile(path).find(text) != std::string::npos) return true;
    e2e::Pump(door, 50ms);
  }
  return false;
}

bool Cooked(int master) {
  termios mode{};
  return tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

TEST(SysopScreen, TwoNodesFromOneTerminalTakeItOneAtATime) {
  const std::string a = e2e::MakeWorkDir(), b = e2e::MakeWorkDir();
  for (const std::string& dir : {a, b})
    e2e::WriteFile(dir + "/DOOR.SYS", e2e::ReadFile(std::string(GHOULRUN_SOURCE_DIR) + "/data/samples/DOOR.SYS"));
  // A daemon's shell: node A, then (when told) node B from the same
  // terminal and process group, then each ended by SIGTERM when told.
  const std::string script =
      "door=$1; a=$2; b=$3\n"
      "(cd \"$a\" && exec \"$door\" --line listen:127.0.0.1:" + std::to_string(e2e::FreePort()) + " DOOR.SYS) & pa=$!\n"
      "until [ -e \"$a/go\" ]; do sleep 0.05; done\n"
      "(cd \"$b\" && exec \"$door\" --line listen:127.0.0.1:" + std::to_string(e2e::FreePort()) + " DOOR.SYS) & pb=$!\n"
      "until [ -e \"$a/stop-a\" ]; do sleep 0.05; done\n"
      "kill -TERM $pa; wait $pa\n"
      "until [ -e \"$a/stop-b\" ]; do sleep 0.05; done\n"
      "kill -TERM $pb; wait $pb\n"
      "until [ -e \"$a/exit\" ]; do sleep 0.05; done\n";
  e2e::DoorOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c", script, "sh", GHOULRUN_BINARY, a, b};
  options.env["GHOULRUN_SPEAKER"] = "none";
  e2e::DoorProcess shell = e2e::StartDoor(options);
  ASSERT_TRUE(e2e::WaitForShown(shell, "Waiting for a telnet caller", 15s)) << shell.output;
  EXPECT_FALSE(Cooked(shell.master)) << "node A did not take the terminal";

  e2e::WriteFile(a + "/go", "");
  ASSERT_TRUE(WaitForFileText(shell, b + "/ghoulrun.log", "Waiting for a telnet caller")) << e2e::ReadFile(b + "/ghoulrun.log");
  const std::string logB = e2e::ReadFile(b + "/ghoulrun.log");
  EXPECT_NE(logB.find("no local screen: /dev/pts/"), std::string::npos) << logB;
  EXPECT_NE(logB.find(" is the sysop's screen of another door; this node runs headless"), std::string::npos) << logB;
  EXPECT_EQ(e2e::ReadFile(a + "/ghoulrun.log").find("no local screen"), std::string::npos);

  // A ends first and gives the terminal back as it found it, and says why.
  e2e::WriteFile(a + "/stop-a", "");
  ASSERT_TRUE(WaitForFileText(shell, a + "/ghoulrun.log", "end: ")) << e2e::ReadFile(a + "/ghoulrun.log");
  e2e::Pump(shell, 300ms);
  EXPECT_TRUE(Cooked(shell.master)) << "node A left the terminal raw";
  // B, ending last, must not "restore" the raw mode A had set.
  e2e::WriteFile(a + "/stop-b", "");
  ASSERT_TRUE(WaitForFileText(shell, b + "/ghoulrun.log", "end: signal SIGTERM")) << e2e::ReadFile(b + "/ghoulrun.log");
  e2e::Pump(shell, 300ms);
  EXPECT_TRUE(Cooked(shell.master)) << "the terminal was left raw";
  e2e::WriteFile(a + "/exit", "");
  EXPECT_EQ(e2e::WaitForExit(shell, 15s), 0) << shell.output;
  const size_t told = shell.output.find("ghoulrun: end: signal SIGTERM");
  EXPECT_NE(told, std::string::npos) << shell.output;
  EXPECT_EQ(shell.output.find("ghoulrun: end:", told + 1), std::string::npos) << "told by the headless node too";
  e2e::RemoveTree(a);
  e2e::RemoveTree(b);
}

// Doors on terminals of their own each take their own: the lock is on the
// terminal device, not on /dev/tty, which names every process's own.
TEST(SysopScreen, NodesOnTerminalsOfTheirOwnEachTakeTheirs) {
  const std::string a = e2e::MakeWorkDir(), b = e2e::MakeWorkDir();
  std::vector<e2e::DoorProcess> doors;
  for (const std::string& dir : {a, b}) {
    e2e::WriteFile(dir + "/DOOR.SYS", e2e::ReadFile(std::string(GHOULRUN_SOURCE_DIR) + "/data/samples/DOOR.SYS"));
    e2e::DoorOptions options;
    options.workDir = dir;
    options.args = {"--line", "listen:127.0.0.1:" + std::to_string(e2e::FreePort()), "DOOR.SYS"};
    options.env["GHOULRUN_SPEAKER"] = "none";
    doors.push_back(e2e::StartDoor(options));
  }
  for (e2e::DoorProcess& door : doors)
    EXPECT_TRUE(e2e::WaitForShown(door, "Waiting for a telnet caller", 15s)) << door.output;
  for (e2e::DoorProcess& door : doors) e2e::Kill(door);
  for (const std::string& dir : {a, b}) {
    EXPECT_EQ(e2e::ReadFile(dir + "/ghoulrun.log").find("no local screen"), std::string::npos)
        << e2e::ReadFile(dir + "/ghoulrun.log");
    e2e::RemoveTree(dir);
  }
}

}  // namespace
