// A fresh working directory for each test of the high scores: the list,
// its temporary file and its lock file live in the current directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/local_ansi.h"
#include "services/door_context.h"
#include "platform/machine/machine.h"
#include "platform/devices/video.h"
#include "scores/scores.h"
#include "tests/local_screen.h"
#include "tests/temp_dir.h"

class ScoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    temp_.Enter();
    MachineStartForTest();
    TestClearKeys();
    TestResetVideo();
    LocalAnsiInit();
    localEcho = true;
    localKeys = false;
    ctx_ = DoorContext{};
    ctx_.userName = PS("New");
  }
  void TearDown() override { temp_.Leave(); }

  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool Exists(const std::string& name) { return std::filesystem::exists(name); }

  // The characters of the local screen from `col` on, `count` of them.
  static std::string ScreenText(int col, int row, int count) { return LocalText(col, row, count); }

  TestTempDir temp_{"scores"};
  std::string dir_;
  DoorContext ctx_;
};

// A list of entries as the file holds them: name line, score line, CR LF.
inline std::string ListOf(std::initializer_list<std::pair<std::string, int>> entries) {
  std::string s;
  for (const auto& [name, score] : entries) s += name + "\r\n" + std::to_string(score) + "\r\n";
  return s;
}

// Nodes ranking at once: `nodes` forked children, each of which enters
// `folderOf(node)` (when given), starts the machine and ranks `games`
// scores, `scoreOf(node, game)`, as "Node<node>"; the test waits for every
// one of them to end well.
inline void RankInNodes(int nodes, int games, const std::function<int32_t(int node, int game)>& scoreOf,
                        const std::function<std::string(int node)>& folderOf = nullptr) {
  std::vector<pid_t> children;
  for (int node = 0; node < nodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (folderOf) std::filesystem::current_path(folderOf(node));
      MachineStartForTest();
      DoorContext ctx;
      ctx.userName = PS("Node" + std::to_string(node));
      for (int game = 0; game < games; ++game) RankScore(ctx, scoreOf(node, game));
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
