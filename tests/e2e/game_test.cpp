// A game over the real door, played locally as the sysop would: P from the
// menu plays the bundled level, Q ends it, Enter ranks it, H lists it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

struct GameDoor {
  std::string workDir = e2e::MakeWorkDir();
  std::string dump = workDir + "/screen.bin";
  e2e::DoorProcess door;
  // `prepare` may change the work directory (the level) before the start.
  explicit GameDoor(const std::function<void(const std::string&)>& prepare = {}) {
    if (prepare) prepare(workDir);
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "4242";
    options.env["GHOULRUN_SCREEN_DUMP"] = dump;
    door = e2e::StartDoor(options);
  }
  ~GameDoor() {
    if (door.pid > 0 && door.exitStatus < 0) e2e::Kill(door);
    e2e::RemoveTree(workDir);
  }
};

// The rows of the sysop's screen as the whole output so far leaves it (the
// terminal is redrawn from differences, so the whole history counts).
std::vector<std::string> ScreenRows(const std::string& output) {
  std::vector<std::string> rows;
  std::string shown = e2e::ShownScreen(output);
  for (size_t start = 0, end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1)
    rows.push_back(shown.substr(start, end - start));
  return rows;
}

TEST(GameOverTheDoor, PlayQuitRankAndList) {
  GameDoor g;
  std::string history;  // what the output held before each clear
  auto Clear = [&] {
    history += g.door.output;
    g.door.output.clear();
  };
  ASSERT_TRUE(e2e::PassIntro(g.door)) << g.door.output;
  ASSERT_TRUE(e2e::WaitForShown(g.door, "Choose your fate")) << g.door.output;
  Clear();
  e2e::SendKeys(g.door, "p");
  ASSERT_TRUE(e2e::WaitForShown(g.door, "\u2580\u2580\u2580\u2580")) << "no board drawn";
  e2e::Pump(g.door, 1500ms);  // the zombies walk
  e2e::SendKeys(g.door, "jj q");  // two steps left, a shot, quit
  // The ranking box (a first score enters the list), then the prompt.
  ASSERT_TRUE(e2e::WaitForShown(g.door, "Ranking you...")) << g.door.output;
  e2e::Pump(g.door, 500ms);
  Clear();
  e2e::SendKeys(g.door, "\r");
  ASSERT_TRUE(e2e::WaitForShown(g.door, "Choose your fate")) << "Enter did not lead back to the menu";
  EXPECT_EQ(e2e::ReadFile(g.workDir + "/GHOULRUN.HIG"), "SysOp\r\n0\r\n");
  Clear();
  e2e::SendKeys(g.door, "h");
  ASSERT_TRUE(e2e::WaitForShown(g.door, "[Any Key]")) << g.door.output;
  e2e::Pump(g.door, 300ms);
  // Place 1 stands on row 3 (the title fills row 1 and wraps): the name
  // from column 15, the score from column 66.
  const std::vector<std::string> rows = ScreenRows(history + g.door.output);
  ASSERT_GE(rows.size(), 3u);
  const std::string& place1 = rows[2];
  EXPECT_EQ(place1.substr(0, 20), "            1 SysOp.") << place1;
  ASSERT_GE(place1.size(), 67u) << place1;
  EXPECT_EQ(place1.substr(64, 3), ".0 ") << "the score at column 66\n" << place1;
  e2e::SendKeys(g.door, "q");  // Q at the list's prompt leaves the menu too
  ASSERT_EQ(e2e::WaitForExit(g.door), 0);
}

TEST(GameOverTheDoor, TheBoardStandsWhereTheOtherCellsAddressIt) {
  GameDoor g;
  ASSERT_TRUE(e2e::PassIntro(g.door)) << g.door.output;
  ASSERT_TRUE(e2e::WaitForShown(g.door, "Choose your fate")) << g.door.output;
  e2e::SendKeys(g.door, "p");
  ASSERT_TRUE(e2e::WaitForShown(g.door, "\u2580\u2580\u2580\u2580")) << "no board drawn";
  e2e::Pump(g.door, 2000ms);
  e2e::SendKeys(g.door, "r");  // a redraw with zombies off their starts
  e2e::Pump(g.door, 500ms);
  e2e::SendKeys(g.door, "\x1bOP");  // F1: the call ends and the screen is dumped
  ASSERT_EQ(e2e::WaitForExit(g.door), 3);
  e2e::ScreenImage screen = e2e::ReadScreenDump(g.dump);
  ASSERT_TRUE(screen.valid);
  EXPECT_EQ(screen.Row(1).substr(0, 77), std::string(77, '\xDC'));
  EXPECT_EQ(screen.Row(23).substr(0, 77), std::string(77, '\xDF'));
  for (int row = 2; row <= 22; ++row) {
    EXPECT_EQ(screen.Row(row)[0], '\xDB') << "screen row " << row;
    EXPECT_EQ(screen.Row(row)[76], '\xDB') << "screen row " << row;
  }
  // The player's start, board (11, 38), shows at screen (12, 39).
  EXPECT_EQ(screen.Row(12)[38], '\xFE') << screen.Row(12);
  int zombies = 0;
  for (int row = 2; row <= 22; ++row)
    for (char ch : screen.Row(row)) zombies += ch == 'A';
  EXPECT_GT(zombies, 20) << "the level's 31 zombies, less a few a missile may have taken";
}

// A level from elsewhere: stray codes on its floor (a missile's mark, codes
// without a meaning) and two zombies on one start cell. The door plays it
// instead of ending the call when P is pressed.
TEST(GameOverTheDoor, ALevelWithStrayCodesAndASharedStartIsPlayed) {
  GameDoor g([](const std::string& workDir) {
    std::string level = e2e::ReadFile(workDir + "/GHOULLV1.SCN");
    ASSERT_GE(level.size(), 1577u + 4u);
    int floorSeen = 0;
    for (size_t i = 0; i < 1575 && floorSeen < 6; ++i)
      if (level[i] == '\0') level[i] = static_cast<char>(std::vector<int>{1, 7, 55, 56, 120, 199}[floorSeen++]);
    const size_t pair1 = 1577, pair2 = 1579;
    const size_t zombie2Cell = (static_cast<uint8_t>(level[pair2]) - 1) * 75 + (static_cast<uint8_t>(level[pair2 + 1]) - 1);
    level[zombie2Cell] = '\0';  // zombie 2 leaves its own start...
    level[pair2] = level[pair1];  // ...to start where zombie 1 starts
    level[pair2 + 1] = level[pair1 + 1];
    e2e::WriteFile(workDir + "/GHOULLV1.SCN", level);
  });
  ASSERT_TRUE(e2e::PassIntro(g.door)) << g.door.output;
  ASSERT_TRUE(e2e::WaitForShown(g.door, "Choose your fate")) << g.door.output;
  e2e::SendKeys(g.door, "p");
  ASSERT_TRUE(e2e::WaitForShown(g.door, "\u2580\u2580\u2580\u2580")) << "no board drawn: " << g.door.output;
  e2e::Pump(g.door, 1500ms);  // the zombies walk
  e2e::SendKeys(g.door, "q");
  ASSERT_TRUE(e2e::WaitForShown(g.door, "[Enter]")) << g.door.output;
  e2e::Pump(g.door, 300ms);
  EXPECT_FALSE(e2e::Shows(g.door.output, "Halting")) << g.door.output;
  g.door.output.clear();
  e2e::SendKeys(g.door, "\r");
  ASSERT_TRUE(e2e::WaitForShown(g.door, "Choose your fate")) << "Enter did not lead back to the menu";
  e2e::Pump(g.door, 300ms);
  e2e::SendKeys(g.door, "q");
  ASSERT_EQ(e2e::WaitForExit(g.door), 0);
}

}  // namespace
