// The missiles: one cell per step, in slot order, until they leave the
// board, strike a wall, kill a zombie or hit the player. Where a missile
// goes and what it meets there is decided on the board alone
// (NextMissileMove); MissileStep acts on it and draws.
#include "console/console.h"
#include "console/terminal_codes.h"
#include "game/game.h"

namespace {

void SendHit() { SendString(AnsiGoto(24, 1) + AnsiColour({5, 37}) + "You were hit by a missile!"); }

// Zombie k dies where it stands: gone from the table, the board and the
// screen, and the kill counts for the player.
void KillZombie(DoorContext& ctx, GameState& game, int k, Spot at) {
  game.zombies[k] = ZombieSlot{};
  GotoCell(ctx, at.row + 1, at.col + 1);
  SendChar(' ');
  BoardCell(game.board, at.row, at.col) = CellLeftBehind(game, at.row, at.col);
  RedrawZombieLeftOn(ctx, game, at);
  AddKill(game);
}

bool IsZombieCode(uint8_t code) { return code > ZombieCodeBase && code < CellWall; }

}  // namespace

uint8_t CellLeftBehind(const GameState& game, int row, int col) {
  // Where two zombies started on one cell, the one still there.
  for (int k = 1; k <= game.zombieCount; ++k)
    if (game.zombies[k].row == row && game.zombies[k].col == col) return static_cast<uint8_t>(ZombieCodeBase + k);
  for (int w = 1; w <= game.zombieCount + 1 && w <= MissileSlotCount; ++w) {
    const MissileSlot& m = game.missiles[w];
    if (m.row != 0 && m.row == row && m.col == col) return static_cast<uint8_t>(w);
  }
  return CellEmpty;
}

MissileMove NextMissileMove(const GameState& game, const MissileSlot& missile) {
  MissileMove move;
  // A missile never erases a living target's code. One that stands on a
  // cell holding the player or a zombie (launched from right beside it, or
  // left unmarked there after another missile crossed it) strikes that
  // target where it stands.
  const Spot here{missile.row, missile.col};
  const uint8_t under = BoardCell(game.board, here.row, here.col);
  if (under == CellPlayer || IsZombieCode(under)) {
    move.fate = under == CellPlayer ? MissileFate::HitsPlayer : MissileFate::KillsZombie;
    move.onItsCell = true;
    move.to = here;
    return move;
  }
  move.to = Step(here, missile.dir);
  if (!InBoard(move.to)) {
    move.fate = MissileFate::Leaves;
    return move;
  }
  const uint8_t ahead = BoardCell(game.board, move.to.row, move.to.col);
  if (ahead == CellPlayer) move.fate = MissileFate::HitsPlayer;
  else if (ahead == CellWall) move.fate = MissileFate::StrikesWall;
  else if (IsZombieCode(ahead)) move.fate = MissileFate::KillsZombie;
  else move.fate = MissileFate::FliesOn;  // floor, or another missile's mark: it takes the cell over
  return move;
}

bool MissileStep(DoorContext& ctx, GameState& game) {
  for (int w = 1; w <= game.zombieCount + 1; ++w) {
    MissileSlot& m = game.missiles[w];
    if (m.row == 0) continue;
    const MissileMove move = NextMissileMove(game, m);

    if (move.onItsCell) {
      if (move.fate == MissileFate::HitsPlayer) {
        SendHit();
        return true;
      }
      m = MissileSlot{};  // spent before the cell is worked out
      KillZombie(ctx, game, BoardCell(game.board, move.to.row, move.to.col) - ZombieCodeBase, move.to);
      continue;
    }

    // Lift the missile off its cell: a blank over it, the cursor back on it.
    GotoCell(ctx, m.row + 1, m.col + 1);
    SendString(PS(" \b"));
    BoardCell(game.board, m.row, m.col) = CellEmpty;

    switch (move.fate) {
      case MissileFate::HitsPlayer:
        SendHit();
        return true;
      case MissileFate::KillsZombie:
        KillZombie(ctx, game, BoardCell(game.board, move.to.row, move.to.col) - ZombieCodeBase, move.to);
        m = MissileSlot{};
        continue;
      case MissileFate::Leaves:
      case MissileFate::StrikesWall:
        m = MissileSlot{};  // gone, and nothing is drawn
        continue;
      case MissileFate::FliesOn:
        break;
    }

    m.row = static_cast<uint8_t>(move.to.row);
    m.col = static_cast<uint8_t>(move.to.col);
    BoardCell(game.board, move.to.row, move.to.col) = static_cast<uint8_t>(w);
    SendString(AnsiColour({w == 1 ? 32 : 33}));
    StepCursor(ctx, m.dir);
    SendChar(m.dir == DirUp || m.dir == DirDown ? 0xB3 : 0xC4);
  }
  return false;
}
