// The sysop's screen on a terminal of 80x24, the usual default: a whole
// local game played in a real tmux pane of that size, with the board, the
// prompts of row 24 and the status line in sight when they matter.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

// A tmux server of its own with one pane of 80x24 and no status bar.
struct TmuxPane {
  std::string workDir = e2e::MakeWorkDir();
  std::string socket = "ghoulrun-e2e-" + std::to_string(getpid());

  ~TmuxPane() {
    Tmux({"kill-server"});
    e2e::RemoveTree(workDir);
  }

  int Tmux(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string command = "tmux -u -L " + socket + " -f " + workDir + "/tmux.conf";
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      if (out) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Start(const std::string& door) {
    e2e::WriteFile(workDir + "/tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
    const std::string command = "cd " + workDir +
                                " && LANG=C.UTF-8 GHOULRUN_SPEAKER=none GHOULRUN_SEED=1 GHOULRUN_SCREEN_DUMP=" +
                                workDir + "/screen.bin " + door + "; echo $? > " + workDir + "/exit";
    return Tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "door", command}) == 0;
  }

  std::string Size() {
    std::string out;
    Tmux({"display", "-p", "-t", "door", "#{pane_width}x#{pane_height}"}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The pane's rows, 1-based.
  std::vector<std::string> Rows() {
    std::string out;
    Tmux({"capture-pane", "-p", "-t", "door"}, &out);
    std::vector<std::string> rows(1);
    for (char c : out) {
      if (c == '\n')
        rows.emplace_back();
      else
        rows.back() += c;
    }
    return rows;
  }

  std::string Shown() {
    std::string text;
    auto rows = Rows();
    for (size_t r = 1; r < rows.size() && r <= 24; ++r)
      text += "ROW " + std::to_string(r) + ": " + rows[r - 1] + "\n";
    return text;
  }

  // Until row `row` of the pane holds `text` (0: any row).
  bool WaitRow(int row, const std::string& text, std::chrono::milliseconds limit = 15s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto rows = Rows();
      for (size_t r = 0; r < rows.size(); ++r)
        if ((row == 0 || static_cast<int>(r) + 1 == row) && rows[r].find(text) != std::string::npos)
          return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void Keys(const std::string& keys) { Tmux({"send-keys", "-t", "door", "-l", keys}); }
  void Key(const std::string& name) { Tmux({"send-keys", "-t", "door", name}); }

  int ExitCode(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::string code = e2e::ReadFile(workDir + "/exit");
      if (!code.empty()) return std::atoi(code.c_str());
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
};

const std::string Legend = "F1 = Dump   F2 = Kick   F3 = Screen";

TEST(SmallTerminal, AWholeGameIn80x24WithTheBoardPromptsAndStatusLineInSight) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  TmuxPane pane;
  ASSERT_TRUE(pane.Start(GHOULRUN_BINARY));
  ASSERT_TRUE(pane.WaitRow(0, "press any key")) << pane.Shown();
  // tmux keeps its size whatever the door asks: the door makes do with 24.
  EXPECT_EQ(pane.Size(), "80x24");
  EXPECT_FALSE(pane.WaitRow(0, "needs 80x", 100ms)) << pane.Shown();
  pane.Keys(" ");
  ASSERT_TRUE(pane.WaitRow(0, "Play a game")) << pane.Shown();
  ASSERT_TRUE(pane.WaitRow(24, Legend)) << "the status line on the last row\n" << pane.Shown();

  pane.Keys("p");
  // Screen row 23, the board's bottom frame, on the pane's row 22; the
  // status line below the prompts' row.
  ASSERT_TRUE(pane.WaitRow(22, "\u2580\u2580\u2580\u2580")) << pane.Shown();
  std::vector<std::string> board = pane.Rows();
  for (int r = 1; r <= 21; ++r)
    EXPECT_EQ(board[r - 1].rfind("\u2588", 0), 0u) << "board row " << r << " with its left frame\n" << pane.Shown();
  // The board's clear took the status line too; the call guard draws it
  // again at the next key, at most once a second.
  std::this_thread::sleep_for(1200ms);
  pane.Keys("p");
  ASSERT_TRUE(pane.WaitRow(23, "[Paused]")) << pane.Shown();
  ASSERT_TRUE(pane.WaitRow(24, Legend)) << pane.Shown();
  pane.Keys(" ");
  pane.Keys("q");
  ASSERT_TRUE(pane.WaitRow(23, "[Enter]")) << pane.Shown();
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitRow(0, "Play a game")) << pane.Shown();
  pane.Keys("q");
  EXPECT_EQ(pane.ExitCode(), 0) << pane.Shown();
  ASSERT_TRUE(pane.WaitRow(0, "Returning to your OS...")) << pane.Shown();
}

}  // namespace
