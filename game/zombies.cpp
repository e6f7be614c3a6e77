// The zombies: a random step every ten ticks, death on a missile, the
// two-glyph walk, and a shot along the row or the column at a player in
// sight. The choice of step, what the cell entered means and the sight are
// decisions on the board alone; ZombieStep acts on them and draws.
#include "console/console.h"
#include "console/terminal_codes.h"
#include "game/game.h"
#include "platform/dos.h"

namespace {

// The direction of each random step code: 0 left, 1 right, 2 up, 3 down.
constexpr uint8_t StepDirections[4] = {DirLeft, DirRight, DirUp, DirDown};

bool IsMissileCode(const GameState& game, uint8_t code) { return code >= 1 && code <= game.zombieCount + 1; }

// Whether nothing but floor, zombies and missiles lies from `from` up to
// (not including) `to`, walking in dir: the scan starts on the looker's own
// cell and ends before the target's.
bool ClearView(const GameState& game, Spot from, Spot to, uint8_t dir) {
  for (Spot at = from; !(at == to); at = Step(at, dir))
    if (BoardCell(game.board, at.row, at.col) == CellWall) return false;
  return true;
}

}  // namespace

void RedrawZombieLeftOn(DoorContext& ctx, const GameState& game, Spot at) {
  if (!InBoard(at)) return;
  const uint8_t code = BoardCell(game.board, at.row, at.col);
  if (code <= ZombieCodeBase || code == CellWall) return;
  GotoCell(ctx, at.row + 1, at.col + 1);
  SendString(AnsiColour(ZombieColour));
  SendChar(game.zombieFrame ? 'A' : 0x8E);
}

int RandomStep() { return static_cast<int>(Random(4)); }

uint8_t StepCodeDirection(int stepCode) { return stepCode >= 0 && stepCode < 4 ? StepDirections[stepCode] : uint8_t{DirNone}; }

Spot ZombieStepTarget(Spot from, int stepCode) {
  Spot to = Step(from, StepCodeDirection(stepCode));
  return InBoard(to) ? to : from;
}

ZombieMove ZombieMoveInto(const GameState& game, uint8_t code) {
  if (IsMissileCode(game, code)) return ZombieMove::DiesOnMissile;
  if (code >= CellPlayer) return ZombieMove::Blocked;  // the player, another zombie, a wall
  return ZombieMove::Enters;
}

uint8_t SightOfPlayer(const GameState& game, Spot from) {
  const Spot player{game.playerRow, game.playerCol};
  if (from == player) return DirNone;
  uint8_t dir = DirNone;
  if (from.row == player.row) dir = from.col > player.col ? DirLeft : DirRight;
  else if (from.col == player.col) dir = from.row > player.row ? DirUp : DirDown;
  if (dir == DirNone || !ClearView(game, from, player, dir)) return DirNone;
  return dir;
}

void ZombieStep(DoorContext& ctx, GameState& game, StepDraw draw) {
  game.zombieFrame = !game.zombieFrame;
  for (int k = 1; k <= game.zombieCount; ++k) {
    ZombieSlot& z = game.zombies[k];
    if (z.row == 0) continue;
    const Spot from{z.row, z.col};
    // Draw until the step points into the board: the zombie moves by
    // exactly one cell.
    int s = 0;
    Spot to = from;
    do {
      s = draw();
      to = ZombieStepTarget(from, s);
    } while (to == from);

    uint8_t& entered = BoardCell(game.board, to.row, to.col);
    switch (ZombieMoveInto(game, entered)) {
      case ZombieMove::Blocked:
        // It stays where it was for this step, is not drawn and does not look.
        continue;
      case ZombieMove::DiesOnMissile:
        // The zombie and the missile die together; the kill is the player's.
        game.missiles[entered] = MissileSlot{};
        z = ZombieSlot{};
        entered = CellLeftBehind(game, to.row, to.col);
        BoardCell(game.board, from.row, from.col) = CellLeftBehind(game, from.row, from.col);
        GotoCell(ctx, from.row + 1, from.col + 1);
        SendChar(' ');
        GotoCell(ctx, to.row + 1, to.col + 1);
        SendChar(' ');
        RedrawZombieLeftOn(ctx, game, from);
        AddKill(game);
        continue;
      case ZombieMove::Enters:
        break;
    }
    z.row = static_cast<uint8_t>(to.row);
    z.col = static_cast<uint8_t>(to.col);
    entered = ZombieCodeBase + k;
    // A missile launched onto the zombie's cell stays marked there.
    BoardCell(game.board, from.row, from.col) = CellLeftBehind(game, from.row, from.col);
    GotoCell(ctx, from.row + 1, from.col + 1);
    SendString(AnsiColour(ZombieColour));
    SendString(PS(" \b"));
    StepCursor(ctx, StepCodeDirection(s));
    SendChar(game.zombieFrame ? 'A' : 0x8E);
    RedrawZombieLeftOn(ctx, game, from);
    // Only a zombie that moved looks for the player.
    uint8_t sight = SightOfPlayer(game, to);
    if (sight != DirNone) ZombieFire(game, k, sight);
  }
}

void ZombieFire(GameState& game, int k, uint8_t dir) {
  if (k < 1 || k > MaxZombies) return;
  const ZombieSlot& z = game.zombies[k];
  if (z.row == 0) return;
  MissileSlot& m = game.missiles[k + 1];
  if (m.row != 0) return;
  Spot at;
  if (!LaunchSpot(game, Spot{z.row, z.col}, dir, at)) return;  // off the board, or a wall
  m.dir = dir;
  m.row = static_cast<uint8_t>(at.row);
  m.col = static_cast<uint8_t>(at.col);
  // On a cell that holds the player or a zombie the missile is there but
  // leaves the target's code alone; its first step strikes the target if
  // it is still there (MissileStep).
  uint8_t& cell = BoardCell(game.board, at.row, at.col);
  if (cell < CellPlayer) cell = static_cast<uint8_t>(k + 1);
}
