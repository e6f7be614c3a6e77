// The zombies: a step by the cell entered, their order, the glyphs, and their
// sight along a row or a column.
#include "tests/game/game_fixture.h"

namespace gametest {
namespace {

using ZombieTest = GameTest;

// Random step codes of the zombies: 0 left, 1 right, 2 up, 3 down.
enum { Left = 0, Right = 1, Up = 2, Down = 3 };

struct StepCase {
  const char* what;
  int step;
  std::vector<std::string> picture;  // zombie 1 at (2,2)... in every picture
  bool moves, dies;
  const char* drawn;  // what the step sends
};

TEST_F(ZombieTest, AStepByTheCellItEnters) {
  const StepCase cases[] = {
      {"left onto floor", Left, {"...", ".Z.", "..."}, true, false, "\x1b[3;3H\x1b[33m \b\bA"},
      {"right onto floor", Right, {"...", ".Z.", "..."}, true, false, "\x1b[3;3H\x1b[33m \b A"},
      {"up onto floor", Up, {"...", ".Z.", "..."}, true, false, "\x1b[3;3H\x1b[33m \b\x1b[AA"},
      {"down onto floor", Down, {"...", ".Z.", "..."}, true, false, "\x1b[3;3H\x1b[33m \b\x1b[BA"},
      {"into a wall", Left, {"...", "#Z.", "..."}, false, false, ""},
      {"into the player", Right, {"...", ".Z@", "..."}, false, false, ""},
      {"into another zombie", Up, {"#Z.", ".Z.", "..."}, false, false, ""},
      {"onto the player's missile", Down, {"...", ".Z.", ".1."}, false, true, "\x1b[3;3H \x1b[4;3H \x1b[24;75H1"},
      {"onto a zombie's missile", Left, {"...", "2Z.", "..."}, false, true, "\x1b[3;3H \x1b[3;2H \x1b[24;75H1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(game, c.picture);
    game.playerRow = game.playerRow ? game.playerRow : 21;  // out of sight unless the picture has one
    game.playerCol = game.playerCol ? game.playerCol : 75;
    BoardCell(game.board, game.playerRow, game.playerCol) = CellPlayer;
    int k = game.zombieCount;  // the zombie at (2,2) is the last in reading order
    for (int m = 1; m <= 9; ++m)
      for (int r = 1; r <= 3; ++r)
        for (int col = 1; col <= 3; ++col)
          if (Cell(r, col) == m) game.missiles[m] = MissileSlot{uint8_t(r), uint8_t(col), DirUp};
    ClearSent();
    game.killCount = 0;
    game.zombieFrame = false;
    std::vector<int> draws(k, Left);  // zombies before it try the left edge or a wall
    draws.back() = c.step;
    Script(draws);
    ZombieStep(ctx, game, ScriptedStep);
    EXPECT_TRUE(ScriptUsedUp());
    int toRow = 2 + (c.step == Up ? -1 : c.step == Down ? 1 : 0);
    int toCol = 2 + (c.step == Left ? -1 : c.step == Right ? 1 : 0);
    if (c.moves) {
      EXPECT_EQ(game.zombies[k].row, toRow);
      EXPECT_EQ(game.zombies[k].col, toCol);
      EXPECT_EQ(Cell(toRow, toCol), ZombieCodeBase + k);
      EXPECT_EQ(Cell(2, 2), CellEmpty);
    } else if (c.dies) {
      EXPECT_EQ(game.zombies[k].row, 0);
      EXPECT_EQ(Cell(2, 2), CellEmpty);
      EXPECT_EQ(Cell(toRow, toCol), CellEmpty);
      EXPECT_EQ(game.killCount, 1);
      for (int m = 1; m <= 9; ++m) EXPECT_EQ(game.missiles[m].row, 0) << "missile " << m << " lives on";
    } else {
      EXPECT_EQ(game.zombies[k].row, 2);
      EXPECT_EQ(game.zombies[k].col, 2);
      EXPECT_EQ(Cell(2, 2), ZombieCodeBase + k);
    }
    if (k == 1 || !c.moves) {
      EXPECT_EQ(Sent(), c.drawn);
    }
  }
}

TEST_F(ZombieTest, DrawsAgainUntilTheStepPointsIntoTheBoard) {
  // In the top-left corner, walled in on its two open sides: it draws
  // until a step points into the board, then stays for the wall.
  const std::vector<int> scripts[] = {{Right}, {Down}, {Up, Right}, {Left, Down}, {Up, Left, Up, Down}};
  for (const auto& draws : scripts) {
    Lay(game, {"Z#", "#."});
    game.playerRow = 21;
    game.playerCol = 75;
    Script(draws);
    ClearSent();
    ZombieStep(ctx, game, ScriptedStep);
    EXPECT_TRUE(ScriptUsedUp()) << draws.size() << " draws";
    EXPECT_EQ(game.zombies[1].row, 1) << draws.size() << " draws";
    EXPECT_EQ(game.zombies[1].col, 1) << draws.size() << " draws";
    EXPECT_EQ(Sent(), "") << draws.size() << " draws";
  }
  // The door's own draw does the same.
  Lay(game, {"Z#", "#."});
  game.playerRow = 21;
  game.playerCol = 75;
  ZombieStep(ctx, game);
  EXPECT_EQ(game.zombies[1].row, 1);
  EXPECT_EQ(game.zombies[1].col, 1);
  // Off the board first (up, then left), then right: it moves right.
  Lay(game, {"Z.."});
  game.playerRow = 21;
  game.playerCol = 75;
  Script({Up, Left, Right});
  ZombieStep(ctx, game, ScriptedStep);
  EXPECT_TRUE(ScriptUsedUp());
  EXPECT_EQ(game.zombies[1].col, 2);
}

TEST_F(ZombieTest, TheLowerNumberMovesFirstAndFreesItsCell) {
  Lay(game, {"ZZ."});
  game.playerRow = 21;
  game.playerCol = 75;
  Script({Down, Left});
  ZombieStep(ctx, game, ScriptedStep);
  EXPECT_EQ(game.zombies[1].row, 2);
  EXPECT_EQ(game.zombies[2].col, 1);
  EXPECT_EQ(Cell(1, 1), ZombieCodeBase + 2);
  EXPECT_EQ(Cell(2, 1), ZombieCodeBase + 1);
}

TEST_F(ZombieTest, TheGlyphAlternatesFromStepToStep) {
  Lay(game, {"Z....."});
  game.playerRow = 21;
  game.playerCol = 75;
  game.zombieFrame = false;
  const uint8_t expected[] = {'A', 0x8E, 'A', 0x8E};
  for (uint8_t glyph : expected) {
    Script({Right});
    ClearSent();
    ZombieStep(ctx, game, ScriptedStep);
    ASSERT_FALSE(capture.bytes.empty());
    EXPECT_EQ(capture.bytes.back(), glyph);
  }
}

struct SightCase {
  const char* what;
  std::vector<std::string> picture;  // the last zombie steps `step` and looks
  int step;
  bool fires;
  int missileRow, missileCol;
  uint8_t dir;
};

TEST_F(ZombieTest, LooksAlongTheRowThenTheColumnAndOnlyWallsBlock) {
  const SightCase cases[] = {
      {"row, player to the left", {"@.......Z"}, Left, true, 1, 7, DirLeft},
      {"row, player to the right", {"Z.......@"}, Right, true, 1, 3, DirRight},
      {"column, player above", {"@", ".", ".", ".", "Z"}, Up, true, 3, 1, DirUp},
      {"column, player below", {"Z", ".", ".", ".", "@"}, Down, true, 3, 1, DirDown},
      {"a wall between", {"@..#....Z"}, Left, false, 0, 0, 0},
      {"a zombie and a missile between: only walls block", {"@.Z.1...Z"}, Left, true, 1, 7, DirLeft},
      {"stepped out of the row", {"@.......Z"}, Down, false, 0, 0, 0},
      {"right beside the player: the shot starts on the player's cell", {"@.Z"}, Left, true, 1, 1, DirLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(game, c.picture);
    int k = game.zombieCount;
    std::vector<int> draws(k, Left);
    // The zombies before the last one do not matter here; let them bump a wall.
    for (int j = 1; j < k; ++j) {
      BoardCell(game.board, game.zombies[j].row + 1, game.zombies[j].col) = CellWall;
      draws[j - 1] = Down;
    }
    draws.back() = c.step;
    Script(draws);
    ZombieStep(ctx, game, ScriptedStep);
    EXPECT_TRUE(ScriptUsedUp());
    const MissileSlot& m = game.missiles[k + 1];
    if (!c.fires) {
      EXPECT_EQ(m.row, 0);
      continue;
    }
    EXPECT_EQ(m.row, c.missileRow);
    EXPECT_EQ(m.col, c.missileCol);
    EXPECT_EQ(m.dir, c.dir);
    uint8_t under = Cell(c.missileRow, c.missileCol);
    if (c.missileRow == game.playerRow && c.missileCol == game.playerCol)
      EXPECT_EQ(under, CellPlayer) << "the shot erased the player's code";
    else
      EXPECT_EQ(under, k + 1);
  }
}

TEST_F(ZombieTest, FiresOnlyWhileItsMissileIsNotInFlight) {
  Lay(game, {"@......Z"});
  ZombieFire(game, 1, DirLeft);
  EXPECT_EQ(game.missiles[2].col, 7);
  game.missiles[2].col = 5;  // in flight elsewhere now
  ZombieFire(game, 1, DirLeft);
  EXPECT_EQ(game.missiles[2].col, 5);
  game.missiles[2] = MissileSlot{};
  game.zombies[1].row = 0;  // dead
  ZombieFire(game, 1, DirLeft);
  EXPECT_EQ(game.missiles[2].row, 0);
  EXPECT_EQ(Sent(), "") << "a launch draws nothing";
}

TEST_F(ZombieTest, ALaunchNeverReplacesAWallOrLeavesTheBoard) {
  Lay(game, {"Z#"});
  ZombieFire(game, 1, DirRight);
  ZombieFire(game, 1, DirUp);
  ZombieFire(game, 1, DirLeft);
  EXPECT_EQ(game.missiles[2].row, 0);
  EXPECT_EQ(Cell(1, 2), CellWall);
}

// ---- the decisions, on the board alone ----------------------------------------

TEST(ZombieDecisions, AStepCodeMovesOneCellOrPointsOffTheBoard) {
  const struct {
    Spot from;
    int step;
    Spot to;  // == from: off the board, draw again
  } cases[] = {
      {{5, 5}, Left, {5, 4}},   {{5, 5}, Right, {5, 6}},    {{5, 5}, Up, {4, 5}},     {{5, 5}, Down, {6, 5}},
      {{5, 1}, Left, {5, 1}},   {{5, 75}, Right, {5, 75}},  {{1, 5}, Up, {1, 5}},     {{21, 5}, Down, {21, 5}},
      {{1, 1}, Right, {1, 2}},  {{21, 75}, Up, {20, 75}},
  };
  for (const auto& c : cases) {
    Spot to = ZombieStepTarget(c.from, c.step);
    EXPECT_EQ(to.row, c.to.row) << c.from.row << "," << c.from.col << " step " << c.step;
    EXPECT_EQ(to.col, c.to.col) << c.from.row << "," << c.from.col << " step " << c.step;
  }
}

TEST(ZombieDecisions, TheCellEnteredDecidesTheMove) {
  GameState game;
  game.zombieCount = 3;  // missile slots 1 to 4 in use
  const struct {
    uint8_t code;
    ZombieMove move;
  } cases[] = {
      {CellEmpty, ZombieMove::Enters},
      {1, ZombieMove::DiesOnMissile},      // the player's missile
      {4, ZombieMove::DiesOnMissile},      // zombie 3's missile
      {5, ZombieMove::Enters},             // no missile slot of this level
      {120, ZombieMove::Enters},           // a code without a meaning
      {CellPlayer, ZombieMove::Blocked},
      {ZombieCodeBase + 2, ZombieMove::Blocked},
      {CellWall, ZombieMove::Blocked},
  };
  for (const auto& c : cases) EXPECT_EQ(ZombieMoveInto(game, c.code), c.move) << "code " << int(c.code);
}

TEST(ZombieDecisions, SightAlongARowOrAColumnThatOnlyAWallBlocks) {
  const struct {
    const char* what;
    std::vector<std::string> picture;  // '@' the player, 'L' the looker (on floor)
    uint8_t dir;
  } cases[] = {
      {"player to the left", {"@....L"}, DirLeft},
      {"player to the right", {"L....@"}, DirRight},
      {"player above", {"@", ".", "L"}, DirUp},
      {"player below", {"L", ".", "@"}, DirDown},
      {"right beside", {"L@"}, DirRight},
      {"a wall between, in a row", {"@.#.L"}, DirNone},
      {"a wall between, in a column", {"L", "#", "@"}, DirNone},
      {"a wall right beside the player", {"@#..L"}, DirNone},
      {"zombies and missiles do not block", {"@Z1.L"}, DirLeft},
      {"a wall behind the looker does not matter", {"@..L#"}, DirLeft},
      {"diagonal: not in line", {"@.", ".L"}, DirNone},
      {"elsewhere", {"@..", "..L"}, DirNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameState game;
    std::vector<std::string> picture = c.picture;
    Spot looker;
    for (size_t r = 0; r < picture.size(); ++r) {
      size_t at = picture[r].find('L');
      if (at != std::string::npos) {
        looker = Spot{static_cast<int>(r + 1), static_cast<int>(at + 1)};
        picture[r][at] = '.';
      }
    }
    Lay(game, picture);
    EXPECT_EQ(SightOfPlayer(game, looker), c.dir);
  }
}

// Only a zombie that moved looks: one that bumped into something, or died
// on a missile, stays silent though the player is in plain sight.
TEST_F(ZombieTest, AZombieThatDidNotMoveNeverLooksOrFires) {
  const struct {
    const char* what;
    std::vector<std::string> picture;
    int step;
  } cases[] = {
      {"blocked by a wall, in the player's row", {"@....Z#"}, Right},
      {"blocked by another zombie, in the player's row", {"@....ZZ", "......#"}, Right},
      {"blocked by the player beside it", {"@Z"}, Left},
      {"died on a missile, stepping into the player's row", {"@...1", "....Z"}, Up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(game, c.picture);
    for (int m = 1; m <= 9; ++m)
      for (int r = 1; r <= 2; ++r)
        for (int col = 1; col <= 7; ++col)
          if (Cell(r, col) == m) game.missiles[m] = MissileSlot{uint8_t(r), uint8_t(col), DirUp};
    // Zombie 1 is the one under test; a second zombie, if any, is walled in.
    std::vector<int> draws{c.step};
    if (game.zombieCount == 2) draws.push_back(Down);
    Script(draws);
    ZombieStep(ctx, game, ScriptedStep);
    EXPECT_TRUE(ScriptUsedUp());
    for (int k = 1; k <= game.zombieCount; ++k) EXPECT_EQ(game.missiles[k + 1].row, 0) << "zombie " << k << " fired";
  }
}

// Two zombies on one cell (a level may start them so): the one that stays
// keeps the cell, on the board and on the screen, and each dies apart.
TEST_F(ZombieTest, TwoZombiesOnOneCellAreTwoZombies) {
  Lay(game, {"Z..", "#..", "..."});
  game.zombieCount = 2;
  game.zombies[2] = game.zombies[1];  // zombie 2 on zombie 1's cell (1,1), which holds 201
  game.playerRow = 21;
  game.playerCol = 75;
  BoardCell(game.board, 21, 75) = CellPlayer;
  Script({Right, Down});  // zombie 1 steps right; zombie 2 bumps into the wall below
  game.zombieFrame = false;
  ZombieStep(ctx, game, ScriptedStep);
  EXPECT_EQ(Cell(1, 2), ZombieCodeBase + 1);
  EXPECT_EQ(Cell(1, 1), ZombieCodeBase + 2) << "the zombie that stayed lost its cell";
  EXPECT_EQ(Sent(), "\x1b[2;2H\x1b[33m \b A\x1b[2;2H\x1b[33mA") << "the zombie that stayed is drawn again";

  // A missile kills the one whose code the cell holds; the other is left.
  Lay(game, {".Z."});
  game.zombieCount = 2;
  game.zombies[2] = game.zombies[1];
  game.playerRow = 21;
  game.playerCol = 75;
  BoardCell(game.board, 21, 75) = CellPlayer;
  PutMissile(game, 1, 1, 1, DirRight);
  ClearSent();
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.killCount, 1);
  EXPECT_EQ(game.zombies[1].row, 0);
  EXPECT_EQ(game.zombies[2].row, 1);
  EXPECT_EQ(Cell(1, 2), ZombieCodeBase + 2);
  PutMissile(game, 1, 1, 1, DirRight);
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.killCount, 2);
  EXPECT_EQ(Cell(1, 2), CellEmpty);
}

}  // namespace
}  // namespace gametest
