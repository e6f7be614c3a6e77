// The zombies: a random step every ten ticks, death on a missile, the
// two-glyph walk, and a shot along the row or the column at a player in
// sight.
#include "console/console.h"
#include "console/terminal_codes.h"
#include "game/game.h"
#include "platform/dos.h"

namespace {

// Random step codes, the zombies' own: 0 left, 1 right, 2 up, 3 down.
constexpr int StepLeft = 0, StepRight = 1, StepUp = 2, StepDown = 3;

bool IsMissileCode(const GameState& game, uint8_t code) { return code >= 1 && code <= game.zombieCount + 1; }

// Only walls block the view; the scan starts on the zombie's own cell and
// ends before the player's.
void LookForPlayer(GameState& game, int k) {
  int row = game.zombies[k].row, col = game.zombies[k].col;
  if (row == game.playerRow) {
    int scan = col;
    if (col > game.playerCol) {
      while (BoardCell(game.board, game.playerRow, scan) != CellWall && scan > game.playerCol) --scan;
      if (scan == game.playerCol) ZombieFire(game, k, DirLeft);
    } else {
      while (BoardCell(game.board, game.playerRow, scan) != CellWall && scan < game.playerCol) ++scan;
      if (scan == game.playerCol) ZombieFire(game, k, DirRight);
    }
  }
  if (col == game.playerCol) {
    int scan = row;
    if (row > game.playerRow) {
      while (BoardCell(game.board, scan, game.playerCol) != CellWall && scan > game.playerRow) --scan;
      if (scan == game.playerRow) ZombieFire(game, k, DirUp);
    } else {
      while (BoardCell(game.board, scan, game.playerCol) != CellWall && scan < game.playerRow) ++scan;
      if (scan == game.playerRow) ZombieFire(game, k, DirDown);
    }
  }
}

}  // namespace

void ZombieStep(DoorContext& ctx, GameState& game) {
  game.zombieFrame = !game.zombieFrame;
  for (int k = 1; k <= game.zombieCount; ++k) {
    ZombieSlot& z = game.zombies[k];
    if (z.row == 0) continue;
    const int oldRow = z.row, oldCol = z.col;
    int s = 0;
    // Draw until the step points into the board: the zombie moves by
    // exactly one cell.
    do {
      z.row = oldRow;
      z.col = oldCol;
      s = Random(4);
      if (s == StepLeft && oldCol > 1) z.col = oldCol - 1;
      if (s == StepRight && oldCol < BoardCols) z.col = oldCol + 1;
      if (s == StepUp && oldRow > 1) z.row = oldRow - 1;
      if (s == StepDown && oldRow < BoardRows) z.row = oldRow + 1;
    } while (z.row == oldRow && z.col == oldCol);

    uint8_t& entered = BoardCell(game.board, z.row, z.col);
    if (IsMissileCode(game, entered)) {
      // The zombie and the missile die together; the kill is the player's.
      game.missiles[entered] = MissileSlot{};
      entered = CellLeftBehind(game, z.row, z.col);
      BoardCell(game.board, oldRow, oldCol) = CellLeftBehind(game, oldRow, oldCol);
      GotoCell(ctx, oldRow + 1, oldCol + 1);
      SendChar(' ');
      GotoCell(ctx, z.row + 1, z.col + 1);
      SendChar(' ');
      z = ZombieSlot{};
      AddKill(game);
      continue;
    }
    if (entered >= CellPlayer) {
      z.row = oldRow;
      z.col = oldCol;
      continue;
    }
    entered = ZombieCodeBase + k;
    // A missile launched onto the zombie's cell stays marked there.
    BoardCell(game.board, oldRow, oldCol) = CellLeftBehind(game, oldRow, oldCol);
    GotoCell(ctx, oldRow + 1, oldCol + 1);
    SendString(AnsiColour(ZombieColour));
    SendString(PS(" \b"));
    switch (s) {
      case StepLeft: SendChar('\b'); break;
      case StepRight: SendChar(' '); break;
      case StepUp: CursorUp(ctx); break;
      default: CursorDown(ctx); break;
    }
    SendChar(game.zombieFrame ? 'A' : 0x8E);
    LookForPlayer(game, k);
  }
}

void ZombieFire(GameState& game, int k, uint8_t dir) {
  if (k < 1 || k > MaxZombies) return;
  const ZombieSlot& z = game.zombies[k];
  if (z.row == 0) return;
  MissileSlot& m = game.missiles[k + 1];
  if (m.row != 0) return;
  int row = z.row, col = z.col;
  if (dir == DirUp && row > 1) --row;
  else if (dir == DirDown && row < BoardRows) ++row;
  else if (dir == DirLeft && col > 1) --col;
  else if (dir == DirRight && col < BoardCols) ++col;
  else return;
  uint8_t& cell = BoardCell(game.board, row, col);
  // A wall is never overwritten: nothing is launched into it.
  if (cell == CellWall) return;
  m.dir = dir;
  m.row = static_cast<uint8_t>(row);
  m.col = static_cast<uint8_t>(col);
  // On a cell that holds the player or a zombie the missile is there but
  // leaves the target's code alone; its first step strikes the target if
  // it is still there (MissileStep).
  if (cell < CellPlayer) cell = static_cast<uint8_t>(k + 1);
}
