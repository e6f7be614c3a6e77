// The missiles: one cell per step, in slot order, until they leave the
// board, strike a wall, kill a zombie or hit the player.
#include "console/console.h"
#include "console/terminal_codes.h"
#include "game/game.h"

namespace {

bool InBoard(int row, int col) { return row >= 1 && row <= BoardRows && col >= 1 && col <= BoardCols; }

void SendHit() { SendString(AnsiGoto(24, 1) + AnsiColour({5, 37}) + "You were hit by a missile!"); }

// Zombie k dies where it stands: gone from the table, the board and the
// screen, and the kill counts for the player.
void KillZombie(DoorContext& ctx, GameState& game, int k, int row, int col) {
  game.zombies[k] = ZombieSlot{};
  GotoCell(ctx, row + 1, col + 1);
  SendChar(' ');
  BoardCell(game.board, row, col) = CellLeftBehind(game, row, col);
  AddKill(game);
}

}  // namespace

uint8_t CellLeftBehind(const GameState& game, int row, int col) {
  for (int w = 1; w <= game.zombieCount + 1 && w <= MissileSlotCount; ++w) {
    const MissileSlot& m = game.missiles[w];
    if (m.row != 0 && m.row == row && m.col == col) return static_cast<uint8_t>(w);
  }
  return CellEmpty;
}

bool MissileStep(DoorContext& ctx, GameState& game) {
  for (int w = 1; w <= game.zombieCount + 1; ++w) {
    MissileSlot& m = game.missiles[w];
    if (m.row == 0) continue;

    // A missile never erases a living target's code. One that stands on a
    // cell holding the player or a zombie (launched from right beside it,
    // or left unmarked there after another missile crossed it) strikes
    // that target now.
    uint8_t& here = BoardCell(game.board, m.row, m.col);
    if (here == CellPlayer) {
      SendHit();
      return true;
    }
    if (here > ZombieCodeBase && here < CellWall) {
      const int row = m.row, col = m.col;
      m = MissileSlot{};  // spent before the cell is worked out
      KillZombie(ctx, game, here - ZombieCodeBase, row, col);
      continue;
    }

    GotoCell(ctx, m.row + 1, m.col + 1);
    SendString(PS(" \b"));
    here = CellEmpty;

    int row = m.row, col = m.col;
    switch (m.dir) {
      case DirUp: --row; break;
      case DirDown: ++row; break;
      case DirLeft: --col; break;
      default: ++col; break;
    }

    bool gone = !InBoard(row, col);
    if (!gone) {
      uint8_t& cell = BoardCell(game.board, row, col);
      if (cell == CellPlayer) {
        SendHit();
        return true;
      }
      if (cell == CellWall) {
        gone = true;
      } else if (cell > ZombieCodeBase) {
        KillZombie(ctx, game, cell - ZombieCodeBase, row, col);
        gone = true;
      }
    }
    if (gone) {
      m = MissileSlot{};
      continue;
    }

    m.row = static_cast<uint8_t>(row);
    m.col = static_cast<uint8_t>(col);
    BoardCell(game.board, row, col) = static_cast<uint8_t>(w);
    SendString(AnsiColour({w == 1 ? 32 : 33}));
    switch (m.dir) {
      case DirUp: CursorUp(ctx); SendChar(0xB3); break;
      case DirDown: CursorDown(ctx); SendChar(0xB3); break;
      case DirLeft: SendString(PS("\b\xC4")); break;
      default: SendString(PS(" \xC4")); break;
    }
  }
  return false;
}
