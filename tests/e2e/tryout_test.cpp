// The try-out: each bundled sample drop file, with the door listening on a
// loopback port given on the command line; the sysop's screen says where
// it waits, and a telnet caller who connects there plays at once (the
// intro, the menu, the goodbye with the sample's BBS name).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

TEST(TryOut, EachSampleDropFilePlaysAtOnceForATelnetCaller) {
  for (const char* sample : {"DOOR.SYS", "DORINFO1.DEF", "DOOR32.SYS"}) {
    SCOPED_TRACE(sample);
    const std::string dir = e2e::MakeWorkDir();
    e2e::WriteFile(dir + "/" + sample,
                   e2e::ReadFile(std::string(GHOULRUN_SOURCE_DIR) + "/data/samples/" + sample));
    e2e::DoorOptions options;
    options.workDir = dir;
    const std::string free = std::to_string(e2e::FreePort());
    options.args = {"--line", "listen:127.0.0.1:" + free, sample};
    options.env["GHOULRUN_SPEAKER"] = "none";
    e2e::DoorProcess door = e2e::StartDoor(options);
    ASSERT_TRUE(e2e::WaitForShown(door, "Waiting for a telnet caller on 127.0.0.1 port ")) << door.output;
    std::smatch port;
    const std::string screen = e2e::ShownScreen(door.output);
    ASSERT_TRUE(std::regex_search(screen, port, std::regex("127\\.0\\.0\\.1 port ([0-9]+)"))) << screen;
    EXPECT_EQ(port[1].str(), free);
    e2e::Caller caller;
    ASSERT_TRUE(caller.Start({"--connect", "127.0.0.1:" + port[1].str(), "--telnet"}));
    ASSERT_EQ(caller.Line(), "CONNECTED");
    ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen();
    caller.Send(" ");
    ASSERT_TRUE(caller.WaitScreen("Choose your fate", 15000)) << caller.Screen();
    caller.Send("q");
    EXPECT_TRUE(caller.WaitRaw("Returning to Ghoulrun Try-out BBS...")) << caller.Screen();
    EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
    caller.Stop();
    e2e::RemoveTree(dir);
  }
}

// The README's try-out in a modern terminal: a UTF-8 telnet caller on the
// sample DOOR.SYS (which vouches for ANSI, so the door asks nothing) sees
// the intro's block art, found out by the line's own probe at the start.
TEST(TryOut, AUtf8TelnetCallerSeesTheBlockArt) {
  const std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir + "/DOOR.SYS", e2e::ReadFile(std::string(GHOULRUN_SOURCE_DIR) + "/data/samples/DOOR.SYS"));
  e2e::DoorOptions options;
  options.workDir = dir;
  const std::string port = std::to_string(e2e::FreePort());
  options.args = {"--line", "listen:127.0.0.1:" + port, "DOOR.SYS"};
  options.env["GHOULRUN_SPEAKER"] = "none";
  e2e::DoorProcess door = e2e::StartDoor(options);
  ASSERT_TRUE(e2e::WaitForShown(door, "Waiting for a telnet caller on 127.0.0.1 port ")) << door.output;
  e2e::Caller caller;
  ASSERT_TRUE(caller.Start({"--connect", "127.0.0.1:" + port, "--telnet", "--utf8"}));
  ASSERT_EQ(caller.Line(), "CONNECTED");
  ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen();
  EXPECT_NE(caller.Screen().find("\u2588"), std::string::npos) << "no block art:\n" << caller.Screen();
  EXPECT_EQ(caller.Raw().find('\xdb'), std::string::npos) << "a CP437 byte to a UTF-8 terminal";
  caller.Send(" ");
  ASSERT_TRUE(caller.WaitScreen("Choose your fate", 15000)) << caller.Screen();
  caller.Send("q");
  EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
  caller.Stop();
  e2e::RemoveTree(dir);
}

}  // namespace
