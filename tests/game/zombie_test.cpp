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
    RandSeed = SeedFor(draws);
    ZombieStep(ctx, game);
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
  // In the top-left corner, walled in on its two open sides: it stays.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    Lay(game, {"Z#", "#."});
    game.playerRow = 21;
    game.playerCol = 75;
    RandSeed = seed;
    ClearSent();
    ZombieStep(ctx, game);
    EXPECT_EQ(game.zombies[1].row, 1) << "seed " << seed;
    EXPECT_EQ(game.zombies[1].col, 1) << "seed " << seed;
    EXPECT_EQ(Sent(), "") << "seed " << seed;
  }
  // Off the board first (up, then left), then right: it moves right.
  Lay(game, {"Z.."});
  game.playerRow = 21;
  game.playerCol = 75;
  RandSeed = SeedFor({Up, Left, Right});
  ZombieStep(ctx, game);
  EXPECT_EQ(game.zombies[1].col, 2);
}

TEST_F(ZombieTest, TheLowerNumberMovesFirstAndFreesItsCell) {
  Lay(game, {"ZZ."});
  game.playerRow = 21;
  game.playerCol = 75;
  RandSeed = SeedFor({Down, Left});
  ZombieStep(ctx, game);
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
    RandSeed = SeedFor({Right});
    ClearSent();
    ZombieStep(ctx, game);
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
    RandSeed = SeedFor(draws);
    ZombieStep(ctx, game);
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

}  // namespace
}  // namespace gametest
