// tools/screen-picture: a screen dump written by the real door becomes an
// 80-column PNG of 640x400 (8x16 IBM VGA cells); anything that is not an
// 80x25 dump is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/harness.h"

namespace {

int RunScript(const std::string& dump, const std::string& png) {
  pid_t pid = fork();
  if (pid == 0) {
    const std::string script = std::string(GHOULRUN_SOURCE_DIR) + "/tools/screen-picture";
    execl(script.c_str(), script.c_str(), dump.c_str(), png.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Width and height from a PNG's IHDR chunk.
bool PngSize(const std::string& bytes, unsigned& width, unsigned& height) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return false;
  auto be = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
  };
  width = be(16);
  height = be(20);
  return true;
}

TEST(ScreenPicture, ADumpOfTheDoorBecomesAPictureAndNothingElseDoes) {
  const std::string dir = e2e::MakeWorkDir();
  e2e::DoorOptions options;
  options.workDir = dir;
  options.args = {"notes.txt"};  // the usage text on the local screen, then the end
  options.env["GHOULRUN_SCREEN_DUMP"] = dir + "/screen.bin";
  options.env["GHOULRUN_SPEAKER"] = "none";
  e2e::DoorProcess door = e2e::StartDoor(options);
  ASSERT_EQ(e2e::WaitForExit(door), 0) << door.output;
  ASSERT_EQ(RunScript(dir + "/screen.bin", dir + "/screen.png"), 0);
  unsigned width = 0, height = 0;
  ASSERT_TRUE(PngSize(e2e::ReadFile(dir + "/screen.png"), width, height));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 400u);

  e2e::WriteFile(dir + "/short.bin", std::string(3999, '\0'));
  EXPECT_EQ(RunScript(dir + "/short.bin", dir + "/short.png"), 1);
  EXPECT_NE(access((dir + "/short.png").c_str(), F_OK), 0);
  EXPECT_EQ(RunScript(dir + "/missing.bin", dir + "/missing.png"), 1);
  e2e::RemoveTree(dir);
}

}  // namespace
