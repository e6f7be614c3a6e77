// The README's first command, tools/play, leaves the build's data folder as
// the build made it: the local game plays in a door folder of its own, and
// a door folder made for a test holds the bundled files alone, whatever a
// game (or an older tools/play) left among them. The try-out tells why it
// ended and keeps its log.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = entry.is_regular_file() ? e2e::ReadFile(entry.path()) : "(not a file)";
  return files;
}

TEST(PlayTool, LocalPlayLeavesTheBundledFolderAsTheBuildMadeIt) {
  const std::map<std::string, std::string> before = Snapshot(GHOULRUN_DATA_DIR);
  const std::string play = std::string(GHOULRUN_BUILD_DIR) + "/play";
  const std::string log = play + "/ghoulrun.log";
  const size_t logged = fs::exists(log) ? fs::file_size(log) : 0;

  e2e::DoorOptions options;
  options.binary = std::string(GHOULRUN_SOURCE_DIR) + "/tools/play";
  options.env["BUILD_DIR"] = GHOULRUN_BUILD_DIR;
  options.env["GHOULRUN_SPEAKER"] = "none";
  e2e::DoorProcess door = e2e::StartDoor(options);
  ASSERT_TRUE(e2e::PassIntro(door, 120s)) << door.output;
  ASSERT_TRUE(e2e::WaitForShown(door, "Choose your fate", 30s)) << door.output;
  e2e::SendKeys(door, "q");
  ASSERT_EQ(e2e::WaitForExit(door, 30s), 0) << door.output;

  EXPECT_EQ(Snapshot(GHOULRUN_DATA_DIR), before) << "the game wrote into the build's data folder";
  for (const std::string& name : e2e::BundledFiles())
    EXPECT_EQ(e2e::ReadFile(play + "/" + name), before.at(name)) << name;
  ASSERT_TRUE(fs::exists(log)) << "no log in the play folder";
  EXPECT_NE(e2e::ReadFile(log).substr(logged).find("end: the caller quit; exit code 0"), std::string::npos)
      << e2e::ReadFile(log).substr(logged);
}

TEST(PlayTool, ATestsDoorFolderHoldsTheBundledFilesAlone) {
  // What an older tools/play left in the data folder: a list, a log, a lock.
  std::vector<std::string> planted;
  for (const char* name : {"GHOULRUN.HIG", "ghoulrun.log", "GHOULRUN.LCK"}) {
    const std::string path = std::string(GHOULRUN_DATA_DIR) + "/" + name;
    if (fs::exists(path)) continue;
    e2e::WriteFile(path, "left by a game");
    planted.push_back(path);
  }
  const std::string dir = e2e::MakeWorkDir();
  for (const std::string& path : planted) fs::remove(path);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, e2e::BundledFiles());
  EXPECT_NE(std::find(names.begin(), names.end(), "GHOULLV1.SCN"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "GHMENU.ANS"), names.end());
  e2e::RemoveTree(dir);
}

// The try-out on a port that is taken: once the door has given the
// terminal back, the sysop reads why it could not start (the system's own
// reason, from the log), and the log stays in the try-out's folder.
TEST(TryOutTool, APortThatIsTakenIsToldWithItsReasonAndTheLogIsKept) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  e2e::DoorOptions options;
  options.binary = std::string(GHOULRUN_SOURCE_DIR) + "/tools/tryout";
  options.args = {port};
  options.env["BUILD_DIR"] = GHOULRUN_BUILD_DIR;
  options.env["GHOULRUN_SPEAKER"] = "none";
  e2e::DoorProcess door = e2e::StartDoor(options);
  EXPECT_EQ(e2e::WaitForExit(door, 120s), 0) << door.output;
  close(taken);
  e2e::Pump(door, 200ms);
  // After the door's last screen: its end line, then the log's lines.
  const size_t told = door.output.find("ghoulrun: end: COM 1 failing to respond properly");
  EXPECT_NE(told, std::string::npos) << door.output;
  const size_t logged = door.output.find("the door ended with exit code 0; its log (");
  ASSERT_NE(logged, std::string::npos) << door.output;
  EXPECT_GT(logged, told);
  EXPECT_NE(door.output.find("Address already in use", logged), std::string::npos) << door.output.substr(logged);
  const std::string log = e2e::ReadFile(std::string(GHOULRUN_BUILD_DIR) + "/tryout/ghoulrun.log");
  EXPECT_NE(log.find("Address already in use"), std::string::npos) << "the log was not kept";
}

}  // namespace
