// A fresh working directory for each test of the high scores: the list,
// its temporary file and its lock file live in the current directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.h"
#include "console/local_ansi.h"
#include "services/door_context.h"
#include "platform/machine.h"
#include "platform/video.h"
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
