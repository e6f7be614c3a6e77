// The missiles: one step by the cell ahead, the edges, slot order, and shots
// that start on their target.
#include "tests/game/game_fixture.h"

namespace gametest {
namespace {

using MissileTest = GameTest;

// One missile step from (2,3) with what it must leave behind: the slot's new place, the change in
// kills, and the exact bytes sent to the caller.
struct OutcomeCase {
  const char* what;
  std::vector<std::string> picture;  // row 2; the missile is put at (2,3)
  int slot;
  uint8_t dir;
  // Expected return value of MissileStep: true means the player was hit, which also cuts the step
  // short for higher slots.
  bool hitsPlayer;
  int row, col;        // where the missile then is; 0: gone
  int kills;
  const char* sent;
};

// The bytes use screen positions, one more than the board's in each direction, so the missile at
// (2,3) is blanked at 3;4. The space and backspace leave the cursor on that cell, and the new mark
// is drawn relative to it: flying right, one more space carries the cursor to column 5, where \xC4
// is written. A kill instead blanks the zombie's cell by absolute position and writes the count at
// 24;75.
TEST_F(MissileTest, OneStepByWhatTheNextCellHolds) {
  const OutcomeCase cases[] = {
      {"flies right onto floor (the player's, green)", {".....", ".....", "....."}, 1, DirRight, false, 2, 4, 0,
       "\x1b[3;4H \b\x1b[32m \xC4"},
      {"flies left (a zombie's, yellow)", {".....", ".....", "....."}, 2, DirLeft, false, 2, 2, 0,
       "\x1b[3;4H \b\x1b[33m\b\xC4"},
      {"flies up", {".....", ".....", "....."}, 2, DirUp, false, 1, 3, 0, "\x1b[3;4H \b\x1b[33m\x1b[A\xB3"},
      {"flies down", {".....", ".....", "....."}, 1, DirDown, false, 3, 3, 0, "\x1b[3;4H \b\x1b[32m\x1b[B\xB3"},
      {"strikes a wall", {".....", "...#.", "....."}, 1, DirRight, false, 0, 0, 0, "\x1b[3;4H \b"},
      {"kills a zombie", {".....", "...Z.", "....."}, 1, DirRight, false, 0, 0, 1, "\x1b[3;4H \b\x1b[3;5H \x1b[24;75H1"},
      {"a zombie's missile kills another zombie", {"..Z..", ".Z...", "....."}, 2, DirLeft, false, 0, 0, 1,
       "\x1b[3;4H \b\x1b[3;3H \x1b[24;75H1"},
      {"hits the player", {".....", ".@...", "....."}, 2, DirLeft, true, 2, 3, 0,
       "\x1b[3;4H \b\x1b[24;1H\x1b[5;37mYou were hit by a missile!"},
      {"takes over another missile's cell", {".....", "...2.", "....."}, 1, DirRight, false, 2, 4, 0,
       "\x1b[3;4H \b\x1b[32m \xC4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(game, c.picture);
    // A picture without '@' leaves playerRow at 0. The player is then parked in the far corner,
    // outside the small pictures and out of the missile's way.
    if (!game.playerRow) {
      game.playerRow = 21;
      game.playerCol = 75;
      BoardCell(game.board, 21, 75) = CellPlayer;
    }
    // Missile slots run from 1, the player's, to zombieCount + 1, because zombie k owns slot k +
    // 1. Lay resets the count to what it drew, so it is raised after Lay, or slot 2 would be
    // passed over in pictures without a zombie.
    game.zombieCount = std::max<uint8_t>(game.zombieCount, 2);  // slots 1 to 3 in use
    // Lay clears the missile slots, so the missile has to be put after it. The '2' in the last
    // picture is only a mark on the board: its slot stays empty and nothing moves from there.
    PutMissile(game, c.slot, 2, 3, c.dir);
    // Lay does not touch killCount, so a kill from one case would otherwise carry over into the
    // next.
    game.killCount = 0;
    ClearSent();
    EXPECT_EQ(MissileStep(ctx, game), c.hitsPlayer);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(game.killCount, c.kills);
    const MissileSlot& m = game.missiles[c.slot];
    EXPECT_EQ(m.row, c.row);
    EXPECT_EQ(m.col, c.col);
    // A missile that is gone has row 0, which is no board cell to look up. One that hit the player
    // keeps its old position in the slot, here (2,3), although its mark has been blanked on the
    // screen.
    if (c.row && !c.hitsPlayer) {
      EXPECT_EQ(Cell(c.row, c.col), c.slot);
    }
    if (!c.hitsPlayer) {
      EXPECT_EQ(Cell(2, 3), CellEmpty) << "the cell left";
    }
  }
}

TEST_F(MissileTest, LeavesTheBoardAtEveryEdge) {
  struct Edge {
    int row, col;
    uint8_t dir;
  };
  // The board is 21 rows by 75 columns; each missile starts on an outermost cell and points
  // outwards.
  const Edge edges[] = {{1, 10, DirUp}, {21, 10, DirDown}, {10, 1, DirLeft}, {10, 75, DirRight}};
  for (const auto& e : edges) {
    SCOPED_TRACE(std::to_string(e.row) + "," + std::to_string(e.col));
    // An empty picture gives a bare board and a zombieCount of 0, which leaves slot 1 as the one
    // slot in use.
    Lay(game, {});
    game.playerRow = 11;
    game.playerCol = 11;
    PutMissile(game, 1, e.row, e.col, e.dir);
    ClearSent();
    EXPECT_FALSE(MissileStep(ctx, game));
    EXPECT_EQ(game.missiles[1].row, 0);
    // The direction is cleared along with the position, so the slot is free for the next shot.
    EXPECT_EQ(game.missiles[1].dir, 0);
    EXPECT_EQ(Cell(e.row, e.col), CellEmpty);
    // Just the old cell is blanked and no new mark follows: from (10,75) the bytes are a move to
    // 11;76, a space and a backspace.
    EXPECT_EQ(Sent(), "\x1b[" + std::to_string(e.row + 1) + ";" + std::to_string(e.col + 1) + "H \b");
  }
}

// Slot 1 flies from (2,5) to (2,6), slot 2 then strikes the player at (1,1), and the step returns
// before slot 3 has its turn. The missiles are put in a different order to show that the slot
// number decides, not the order of launching.
TEST_F(MissileTest, MovesInSlotOrderAndStopsAtAHit) {
  Lay(game, {"@....", "....."});
  game.zombieCount = 3;
  PutMissile(game, 2, 1, 2, DirLeft);   // hits the player
  PutMissile(game, 3, 2, 2, DirRight);  // must not move in this step
  PutMissile(game, 1, 2, 5, DirRight);  // moves first
  EXPECT_TRUE(MissileStep(ctx, game));
  EXPECT_EQ(game.missiles[1].col, 6);
  EXPECT_EQ(game.missiles[3].col, 2);
  EXPECT_EQ(Cell(2, 2), 3);
}

// Slot 2 moves first and writes its mark over slot 3's at (1,2). Slot 3 then leaves for (1,3) and
// empties (1,2), so slot 2 is in flight on a cell that no longer shows it. The slots, not the
// board marks, hold where missiles are.
TEST_F(MissileTest, ATakenOverCellIsBlankedByTheMissileThatLeavesIt) {
  Lay(game, {"....."});
  game.playerRow = 21;
  game.playerCol = 75;
  game.zombieCount = 2;
  PutMissile(game, 2, 1, 1, DirRight);
  PutMissile(game, 3, 1, 2, DirRight);
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.missiles[2].col, 2);
  EXPECT_EQ(game.missiles[3].col, 3);
  EXPECT_EQ(Cell(1, 2), CellEmpty) << "slot 3 lifted itself off the cell that slot 2 had taken";
  EXPECT_EQ(Cell(1, 3), 3);
}

// One zombie means slots 1 and 2 are in use, so slot 3 is the first beyond the range. Both stray
// slots hold a valid position and direction, and must still neither move nor send a byte.
TEST_F(MissileTest, SlotsAboveTheZombieCountAreNeverUsed) {
  Lay(game, {"Z...."});
  game.playerRow = 21;
  game.playerCol = 75;
  game.missiles[3] = MissileSlot{5, 5, DirUp};
  game.missiles[55] = MissileSlot{9, 9, DirDown};
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.missiles[3].row, 5);
  EXPECT_EQ(game.missiles[55].row, 9);
  EXPECT_EQ(Sent(), "");
}

// Shots that start on their target: the target keeps its code; the first
// step strikes it if it is still there and flies on if it has moved away.
TEST_F(MissileTest, AShotFromRightBesideAZombieKillsItAtTheFirstStep) {
  Lay(game, {".@Z..", "....."});
  game.moveDir = DirRight;
  PlayerFire(game);
  EXPECT_EQ(game.missiles[1].col, 3);
  EXPECT_EQ(Cell(1, 3), ZombieCodeBase + 1) << "the shot erased the zombie's code";
  ClearSent();
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.zombies[1].row, 0);
  EXPECT_EQ(game.killCount, 1);
  EXPECT_EQ(game.missiles[1].row, 0);
  EXPECT_EQ(Cell(1, 3), CellEmpty);
  // Nothing blanks the missile first, unlike a kill on the cell ahead: it was launched onto the
  // zombie's cell and has not been drawn yet.
  EXPECT_EQ(Sent(), "\x1b[2;4H \x1b[24;75H1");
}

TEST_F(MissileTest, AShotOnAZombieThatWalkedAwayFliesOn) {
  Lay(game, {".@Z..", "....."});
  game.moveDir = DirRight;
  PlayerFire(game);
  // Step code 3 takes the zombie from (1,3) to (2,3), leaving the shot alone on (1,3).
  Script({3});  // the zombie steps down
  ZombieStep(ctx, game, ScriptedStep);
  ASSERT_EQ(game.zombies[1].row, 2);
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.missiles[1].col, 4);
  EXPECT_EQ(Cell(1, 4), 1);
  EXPECT_EQ(Cell(1, 3), CellEmpty);
  EXPECT_EQ(game.killCount, 0);
}

TEST_F(MissileTest, AShotOnThePlayersCellHitsAtTheFirstStep) {
  Lay(game, {"@Z..."});
  // Zombie 1 stands at (1,2), so its missile, slot 2, starts on the player's own cell at (1,1).
  ZombieFire(game, 1, DirLeft);
  EXPECT_EQ(Cell(1, 1), CellPlayer);
  ClearSent();
  EXPECT_TRUE(MissileStep(ctx, game));
  EXPECT_EQ(Sent(), "\x1b[24;1H\x1b[5;37mYou were hit by a missile!");
}

TEST_F(MissileTest, AShotOnThePlayersCellFliesOnWhenThePlayerHasMoved) {
  Lay(game, {".@Z..", "....."});
  ZombieFire(game, 1, DirLeft);
  ctx.lastKey = 'm';  // down
  // The position before the key has to be copied before ActOnKey and PlayerStep run, since the
  // player's position changes in the course of them.
  game.fromRow = game.playerRow;
  game.fromCol = game.playerCol;
  game.playerStill = true;
  ActOnKey(ctx, game);
  PlayerStep(ctx, game);
  ASSERT_EQ(game.playerRow, 2);
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.missiles[2].col, 1);
  EXPECT_EQ(Cell(1, 1), 2);
  EXPECT_EQ(Cell(1, 2), CellEmpty);
}

TEST_F(MissileTest, AZombiesMissileFliesOnAfterItsZombieDied) {
  Lay(game, {"@....Z"});
  ZombieFire(game, 1, DirLeft);
  // The zombie is removed by hand and zombieCount stays at 1, which keeps slot 2 within the range
  // that MissileStep walks.
  game.zombies[1] = ZombieSlot{};
  BoardCell(game.board, 1, 6) = CellEmpty;
  // Launched at (1,5), the missile passes (1,4), (1,3) and (1,2) in three steps; the fourth finds
  // the player at (1,1).
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_TRUE(MissileStep(ctx, game));
}

TEST_F(MissileTest, AZombiesShotFromRightBesideAnotherZombieKillsItAtTheFirstStep) {
  Lay(game, {"@.ZZ."});
  ZombieFire(game, 2, DirLeft);  // zombie 2 at (1,4) fires at zombie 1 beside it
  EXPECT_EQ(game.missiles[3].col, 3);
  EXPECT_EQ(Cell(1, 3), ZombieCodeBase + 1) << "the shot erased the zombie's code";
  ClearSent();
  EXPECT_FALSE(MissileStep(ctx, game));
  EXPECT_EQ(game.zombies[1].row, 0);
  EXPECT_EQ(game.zombies[2].row, 1) << "the shooter lives on";
  EXPECT_EQ(game.killCount, 1) << "the kill counts for the player";
  EXPECT_EQ(game.missiles[3].row, 0);
  EXPECT_EQ(Cell(1, 3), CellEmpty);
  EXPECT_EQ(Sent(), "\x1b[2;4H \x1b[24;75H1");
}

// A missile launched onto its target's cell stays marked there once the
// target has moved away, until its own first step.
TEST_F(MissileTest, ThePlayerWalkingBackOntoAnUnmarkedMissileWalksIntoIt) {
  Lay(game, {".@Z..", "....."});
  ZombieFire(game, 1, DirLeft);  // onto the player's cell
  // The player's part of one pass of the loop, without a zombie or missile step, so the missile
  // stays where it was launched between two moves.
  auto Move = [&](uint8_t key) {
    ctx.lastKey = key;
    game.fromRow = game.playerRow;
    game.fromCol = game.playerCol;
    game.playerStill = true;
    ActOnKey(ctx, game);
    PlayerStep(ctx, game);
  };
  Move('m');  // down, away from the missile
  ASSERT_EQ(game.playerRow, 2);
  EXPECT_EQ(Cell(1, 2), 2) << "the cell left holds the missile's slot";
  ClearSent();
  Move('i');  // back up onto it, before any missile step
  // PlayerStep ends the game by putting 'q' into lastKey, as if the player had quit.
  EXPECT_EQ(ctx.lastKey, 'q');
  EXPECT_EQ(Sent(), "\x1b[24;1H\x1b[5;37mYou walked into a missile!");
}

TEST_F(MissileTest, AZombieWalkingOntoAShotLeftBehindDiesInTheZombieStep) {
  // The player's shot lands on zombie 1's cell; zombie 1 steps down, then
  // zombie 2 steps left onto the shot.
  Lay(game, {".@ZZ.", "....."});
  game.moveDir = DirRight;
  PlayerFire(game);
  ASSERT_EQ(game.missiles[1].col, 3);
  // The draws are taken in zombie order: 3 sends zombie 1 down to (2,3), then 0 sends zombie 2
  // left from (1,4) onto the shot at (1,3). The other way round, zombie 1 would still be in the
  // way.
  Script({3, 0});
  ZombieStep(ctx, game, ScriptedStep);
  EXPECT_EQ(game.zombies[1].row, 2);
  EXPECT_EQ(Cell(2, 3), ZombieCodeBase + 1);
  EXPECT_EQ(game.zombies[2].row, 0) << "zombie 2 still stands, to die only at the missile step";
  EXPECT_EQ(game.killCount, 1);
  EXPECT_EQ(game.missiles[1].row, 0) << "the shot is spent";
  EXPECT_EQ(Cell(1, 3), CellEmpty);
  EXPECT_EQ(Cell(1, 4), CellEmpty);
}

TEST_F(MissileTest, ACellLeftBehindNamesOnlyAMissileInFlightOnIt) {
  Lay(game, {"....."});
  game.zombieCount = 2;
  // The slots are set without PutMissile, so the board holds no marks and the answer 2 can come
  // only from the slots.
  game.missiles[2] = MissileSlot{1, 3, DirLeft};
  game.missiles[4] = MissileSlot{1, 4, DirLeft};  // above zombieCount + 1: never used
  EXPECT_EQ(CellLeftBehind(game, 1, 3), 2);
  EXPECT_EQ(CellLeftBehind(game, 1, 4), CellEmpty);
  EXPECT_EQ(CellLeftBehind(game, 1, 2), CellEmpty);
}

// ---- the next move, on the board alone ------------------------------------------

TEST(MissileDecisions, TheNextMoveByWhatTheNextCellHolds) {
  const struct {
    const char* what;
    std::vector<std::string> picture;  // the missile (slot 2) at (2,2), its mark under it unless a target stands there
    uint8_t dir;
    MissileFate fate;
    // True when the target stands on the missile's own cell, as after a launch onto it; the move's
    // spot is then that cell and not the one ahead.
    bool onItsCell;
    Spot to;
    uint8_t below = 0;  // a code put at (3,2), if any
  } cases[] = {
      {"floor ahead", {"...", "...", "..."}, DirRight, MissileFate::FliesOn, false, {2, 3}},
      {"another missile's mark ahead", {"...", "..1", "..."}, DirRight, MissileFate::FliesOn, false, {2, 3}},
      {"a code without a meaning ahead", {"...", "...", "..."}, DirDown, MissileFate::FliesOn, false, {3, 2}, 120},
      {"a wall ahead", {".#.", "...", "..."}, DirUp, MissileFate::StrikesWall, false, {1, 2}},
      {"a zombie ahead", {"...", "Z..", "..."}, DirLeft, MissileFate::KillsZombie, false, {2, 1}},
      {"the player ahead", {"...", "...", ".@."}, DirDown, MissileFate::HitsPlayer, false, {3, 2}},
      {"the player on its own cell", {"...", ".@.", "..."}, DirRight, MissileFate::HitsPlayer, true, {2, 2}},
      {"a zombie on its own cell", {"...", ".Z.", "..."}, DirLeft, MissileFate::KillsZombie, true, {2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameState game;
    Lay(game, c.picture);
    // A picture has no character for a meaningless code such as 120, so it is written onto the
    // board after Lay.
    if (c.below) BoardCell(game.board, 3, 2) = c.below;
    game.zombieCount = std::max<uint8_t>(game.zombieCount, 2);
    MissileSlot m{2, 2, c.dir};
    // The mark goes down only on an empty cell. Writing it regardless would erase the '@' or 'Z'
    // at (2,2) that the last two cases depend on.
    if (BoardCell(game.board, 2, 2) == CellEmpty) BoardCell(game.board, 2, 2) = 2;
    MissileMove move = NextMissileMove(game, m);
    EXPECT_EQ(move.fate, c.fate);
    EXPECT_EQ(move.onItsCell, c.onItsCell);
    EXPECT_EQ(move.to.row, c.to.row);
    EXPECT_EQ(move.to.col, c.to.col);
  }
}

// The spot returned lies one step outside the board and is not clamped: up from row 1 gives row 0,
// right from column 75 gives column 76. The fate must therefore be checked before the spot is used
// as a cell.
TEST(MissileDecisions, ItLeavesTheBoardPastEveryEdge) {
  const struct {
    Spot at;
    uint8_t dir;
    Spot to;
  } cases[] = {
      {{1, 10}, DirUp, {0, 10}}, {{21, 10}, DirDown, {22, 10}}, {{10, 1}, DirLeft, {10, 0}}, {{10, 75}, DirRight, {10, 76}},
  };
  for (const auto& c : cases) {
    GameState game;
    BoardCell(game.board, c.at.row, c.at.col) = 1;
    MissileMove move = NextMissileMove(game, MissileSlot{uint8_t(c.at.row), uint8_t(c.at.col), c.dir});
    EXPECT_EQ(move.fate, MissileFate::Leaves) << c.at.row << "," << c.at.col;
    EXPECT_EQ(move.to.row, c.to.row);
    EXPECT_EQ(move.to.col, c.to.col);
  }
}

TEST(MissileDecisions, AShotIsLaunchedOntoTheNextCellUnlessItIsAWallOrOffTheBoard) {
  const struct {
    const char* what;
    Spot shooter;
    uint8_t dir;
    bool launched;
    Spot at;
  } cases[] = {
      {"floor", {2, 2}, DirRight, true, {2, 3}},
      {"a zombie's cell: launched onto it", {2, 2}, DirLeft, true, {2, 1}},
      {"a wall", {2, 2}, DirUp, false, {}},
      {"the top edge", {1, 3}, DirUp, false, {}},
      {"the right edge", {5, 75}, DirRight, false, {}},
      {"no direction yet", {2, 2}, DirNone, false, {}},
  };
  GameState game;
  // One picture serves the cases at (2,2): a wall above at (1,2), a zombie to the left at (2,1)
  // and floor to the right at (2,3).
  Lay(game, {".#.", "Z..", "..."});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Spot at;
    EXPECT_EQ(LaunchSpot(game, c.shooter, c.dir, at), c.launched);
    // The spot is compared only after a launch; for a refused shot the test asks nothing of its
    // contents.
    if (c.launched) {
      EXPECT_EQ(at.row, c.at.row);
      EXPECT_EQ(at.col, c.at.col);
    }
  }
}

}  // namespace
}  // namespace gametest
