// The board: drawing it, its cell codes and the level file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/game/game_fixture.h"
#include "tests/temp_dir.h"

namespace gametest {
namespace {

// ---- DrawBoard --------------------------------------------------------------

// Splits what DrawBoard sent into its screen lines (at CR LF) and gives the
// width of each in character cells, colour sequences taken out.
std::vector<std::string> VisibleLines(const std::string& sent) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < sent.size(); ++i) {
    char ch = sent[i];
    if (ch == '\x1b') {
      while (i < sent.size() && !(sent[i] >= 'A' && sent[i] <= 'z' && sent[i] != '[')) ++i;
      continue;
    }
    if (ch == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n') {
      lines.emplace_back();
      ++i;
      continue;
    }
    lines.back() += ch;
  }
  return lines;
}

using DrawBoardTest = GameTest;

TEST_F(DrawBoardTest, EveryRowIs75CellsWideWhateverItsCodesHold) {
  // Every code a cell can hold, missiles in flight among them.
  for (int r = 1; r <= BoardRows; ++r)
    for (int c = 1; c <= BoardCols; ++c) BoardCell(game.board, r, c) = static_cast<uint8_t>((r * BoardCols + c) % 256);
  DrawBoard(game);
  auto lines = VisibleLines(Sent());
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], std::string(77, '\xDC'));
  EXPECT_EQ(lines[22], std::string(77, '\xDF'));
  for (int r = 1; r <= BoardRows; ++r) {
    const std::string& line = lines[r];
    ASSERT_EQ(line.size(), 77u) << "board row " << r;
    EXPECT_EQ(line.front(), '\xDB') << "board row " << r;
    EXPECT_EQ(line.back(), '\xDB') << "board row " << r;
  }
}

TEST_F(DrawBoardTest, SendsEachCodeAsTheTableSays) {
  Lay(game, {"@Z#1"});
  BoardCell(game.board, 1, 5) = 120;  // a code that no level holds
  DrawBoard(game);
  std::string expected = "\x1b[1;37;44m\x1b[2J\x1b[H" + std::string(77, '\xDC') +
                         "\r\n\xDB\x1b[32m\xFE\x1b[33mA\x1b[37m\xDB" + "  " + std::string(70, ' ') + "\x1b[37m\xDB";
  EXPECT_EQ(Sent().substr(0, expected.size()), expected);
  std::string tail = "\r\n" + std::string(77, '\xDF');
  EXPECT_EQ(Sent().substr(Sent().size() - tail.size()), tail);
}

TEST_F(DrawBoardTest, ShowsTheFrameInColumn77OnTheLocalScreen) {
  for (int r = 1; r <= BoardRows; ++r)
    for (int c = 1; c <= BoardCols; ++c) BoardCell(game.board, r, c) = static_cast<uint8_t>(c % 56);  // missile marks
  DrawBoard(game);
  if (VideoCellAt(1, 1).ch != 0xDC) GTEST_SKIP() << "the local screen does not interpret ANSI yet";
  for (int row = 2; row <= 22; ++row) {
    EXPECT_EQ(VideoCellAt(1, row).ch, 0xDB) << "screen row " << row;
    EXPECT_EQ(VideoCellAt(77, row).ch, 0xDB) << "screen row " << row;
    EXPECT_EQ(VideoCellAt(40, row).ch, ' ') << "screen row " << row;
  }
}

// ---- LoadLevel ----------------------------------------------------------------

// The level file's bytes: a board, the two start bytes, the zombie pairs.
struct LevelBytes {
  uint8_t board[BoardRows][BoardCols] = {};
  std::vector<uint8_t> tail;
  std::string Bytes() const {
    std::string s(reinterpret_cast<const char*>(&board[0][0]), BoardRows * BoardCols);
    s.append(tail.begin(), tail.end());
    return s;
  }
};

// Player at (11,38); zombies k = 1..n at row 1 + (k-1)/75... kept simple:
// zombie k at (1 + (k - 1) / 25, 1 + (k - 1) % 25).
LevelBytes Level(int zombies) {
  LevelBytes level;
  level.board[10][37] = CellPlayer;
  level.tail = {11, 38};
  for (int k = 1; k <= zombies; ++k) {
    int r = 1 + (k - 1) / 25, c = 1 + (k - 1) % 25;
    level.board[r - 1][c - 1] = static_cast<uint8_t>(ZombieCodeBase + k);
    level.tail.push_back(static_cast<uint8_t>(r));
    level.tail.push_back(static_cast<uint8_t>(c));
  }
  return level;
}

class LoadLevelTest : public GameTest {
 protected:
  TestTempDir temp{"level"};
  std::string dir;
  void SetUp() override {
    GameTest::SetUp();
    dir = temp.path();
    temp.Enter();
  }
  void TearDown() override {
    temp.Leave();
    GameTest::TearDown();
  }
  void Write(const std::string& bytes, const char* name = "GHOULLV1.SCN") {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
};

TEST_F(LoadLevelTest, ReadsTheBoardTheStartAndEveryZombiePair) {
  for (int n : {0, 1, 31, 54}) {
    SCOPED_TRACE(std::to_string(n) + " zombies");
    Write(Level(n).Bytes());
    PlayTicks = 500;
    LoadLevel(game);
    EXPECT_EQ(game.zombieCount, n);
    EXPECT_EQ(game.playerRow, 11);
    EXPECT_EQ(game.playerCol, 38);
    EXPECT_EQ(Cell(11, 38), CellPlayer);
    for (int k = 1; k <= n; ++k) {
      EXPECT_EQ(game.zombies[k].row, 1 + (k - 1) / 25) << "zombie " << k;
      EXPECT_EQ(game.zombies[k].col, 1 + (k - 1) % 25) << "zombie " << k;
    }
    EXPECT_EQ(PlayTicks, 0);
  }
}

TEST_F(LoadLevelTest, EveryGameReadsTheFileAgain) {
  Write(Level(2).Bytes());
  LoadLevel(game);
  BoardCell(game.board, 11, 38) = CellEmpty;
  BoardCell(game.board, 5, 5) = CellWall;
  game.zombies[1] = ZombieSlot{};
  LoadLevel(game);
  EXPECT_EQ(Cell(11, 38), CellPlayer);
  EXPECT_EQ(Cell(5, 5), CellEmpty);
  EXPECT_EQ(game.zombies[1].row, 1);
}

// A level from elsewhere may hold a stray code, or start two zombies on one
// cell: the game plays it. A code without a meaning is floor (as the board
// drawing shows it); two zombies on one cell are two zombies.
TEST_F(LoadLevelTest, StrayCodesAreFloorAndTwoZombiesMayShareAStart) {
  for (uint8_t code : {1, 2, 55, 56, 120, 199}) {
    SCOPED_TRACE("code " + std::to_string(code));
    LevelBytes l = Level(3);
    l.board[5][5] = code;
    l.board[11][38] = code;  // right of the player
    Write(l.Bytes());
    LoadLevel(game);
    EXPECT_EQ(game.zombieCount, 3);
    EXPECT_EQ(Cell(6, 6), CellEmpty);
    EXPECT_EQ(Cell(12, 39), CellEmpty);
  }
  {
    LevelBytes l = Level(2);
    l.tail[4] = 1;  // zombie 2 starts on zombie 1's cell, which holds zombie 1's code
    l.tail[5] = 1;
    l.board[0][1] = CellEmpty;
    Write(l.Bytes());
    LoadLevel(game);
    EXPECT_EQ(game.zombieCount, 2);
    EXPECT_EQ(game.zombies[2].row, 1);
    EXPECT_EQ(game.zombies[2].col, 1);
    EXPECT_EQ(Cell(1, 1), ZombieCodeBase + 1);
  }
}

TEST_F(LoadLevelTest, FindsAFileUnpackedInLowerCase) {
  Write(Level(1).Bytes(), "ghoullv1.scn");
  LoadLevel(game);
  EXPECT_EQ(game.zombieCount, 1);
}

struct BadLevel {
  const char* what;
  std::string bytes;  // nullopt-like: empty means no file at all
  int exitCode;
  const char* message;  // on the local screen (and standard error)
};

std::vector<BadLevel> BadLevels() {
  std::vector<BadLevel> cases;
  // The local screen's text whatever the reason; the log (standard error
  // here) names it.
  cases.push_back({"no level file", "", 3,
                   "GHOULLV1.SCN cannot be opened: No such file or directory.*Error, GHOULLV1.SCN not found\\. Halting\\."});
  cases.push_back({"1578 bytes: a row byte without its column", Level(0).Bytes() + '\x01', 100, "Runtime error 100"});
  cases.push_back({"1500 bytes", Level(0).Bytes().substr(0, 1500), 100, "Runtime error 100"});
  cases.push_back({"1576 bytes: no start column", Level(0).Bytes().substr(0, 1576), 100, "Runtime error 100"});
  {
    LevelBytes l = Level(54);
    l.board[20][0] = ZombieCodeBase + 54;  // a 55th pair pointing at a free cell; its code cannot exist
    l.tail.push_back(21);
    l.tail.push_back(1);
    cases.push_back({"55 zombies", l.Bytes(), 3, "more than 54 zombies"});
  }
  {
    LevelBytes l = Level(1);
    l.tail[0] = 22;
    cases.push_back({"player start row 22", l.Bytes(), 3, "outside the board"});
  }
  {
    LevelBytes l = Level(1);
    l.tail[1] = 0;
    cases.push_back({"player start column 0", l.Bytes(), 3, "outside the board"});
  }
  {
    LevelBytes l = Level(1);
    l.tail[3] = 76;
    cases.push_back({"zombie start column 76", l.Bytes(), 3, "outside the board"});
  }
  {
    LevelBytes l = Level(1);
    l.board[15][15] = ZombieCodeBase + 2;
    cases.push_back({"a zombie code where nobody starts", l.Bytes(), 3, "disagree|where no zombie starts"});
  }
  {
    LevelBytes l = Level(1);
    l.board[15][15] = CellPlayer;
    cases.push_back({"a second player code", l.Bytes(), 3, "player where the player does not start"});
  }
  {
    LevelBytes l = Level(2);
    l.board[0][1] = CellEmpty;
    cases.push_back({"a zombie start without its code", l.Bytes(), 3, "zombie start without its zombie"});
  }
  {
    LevelBytes l = Level(0);
    l.board[10][37] = CellEmpty;
    cases.push_back({"the player's start without its code", l.Bytes(), 3, "no player at the player's start"});
  }
  {
    LevelBytes l = Level(2);
    l.tail[4] = 11;  // zombie 2 starts on the player's cell
    l.tail[5] = 38;
    l.board[0][1] = CellEmpty;
    cases.push_back({"a zombie on the player's start", l.Bytes(), 3, "zombie start without its zombie"});
  }
  return cases;
}

using LoadLevelDeathTest = LoadLevelTest;

TEST_F(LoadLevelDeathTest, RefusesABrokenLevel) {
  for (const auto& c : BadLevels()) {
    SCOPED_TRACE(c.what);
    std::remove((dir + "/GHOULLV1.SCN").c_str());
    if (!c.bytes.empty()) Write(c.bytes);
    EXPECT_EXIT(LoadLevel(game), ::testing::ExitedWithCode(c.exitCode), c.message) << c.what;
  }
  std::remove((dir + "/GHOULLV1.SCN").c_str());
  ASSERT_EQ(mkdir((dir + "/GHOULLV1.SCN").c_str(), 0700), 0);
  EXPECT_EXIT(LoadLevel(game), ::testing::ExitedWithCode(3),
              "GHOULLV1.SCN cannot be opened: a directory, not a regular file.*Error, GHOULLV1.SCN not found")
      << "a directory as the level file";
  rmdir((dir + "/GHOULLV1.SCN").c_str());
}

}  // namespace
}  // namespace gametest
