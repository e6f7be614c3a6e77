// One game: the level load, the polling loop of missile step, zombie step
// and key handling, the four endings, the ranking and the wait for Enter.
#include "console/console.h"
#include "console/terminal_codes.h"
#include "game/game.h"
#include "services/call_guard.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"

namespace {

constexpr uint8_t KeyEnter = 13, KeyCtrlL = 12;

// The waits that read keys without the call guard still end the call on a
// lost carrier and at the end of the time limit; they take no local key
// except their own.
void WaitForEnter(DoorContext& ctx) {
  for (;;) {
    CheckLineAndTime();
    ctx.lastKey = GetKey();
    if (KeyPressed()) ctx.lastKey = ReadKey();
    if (ctx.lastKey == KeyEnter) return;
    Idle();
  }
}

void Pause(DoorContext& ctx, GameState& game) {
  game.pausedTicks = PlayTicks;
  SendString(AnsiGoto(24, 1) + AnsiColour({37}) + "[Paused]");
  for (;;) {
    CheckLineAndTime();
    if (GetKey() != 0) break;  // the caller's key ends the pause and is dropped
    if (KeyPressed()) break;
    Idle();
  }
  if (KeyPressed()) ctx.lastKey = ReadKey();
  SendString(AnsiLeft(8) + "        ");
  PlayTicks = game.pausedTicks;
}

}  // namespace

void PlayerFire(GameState& game) {
  MissileSlot& m = game.missiles[1];
  if (m.row != 0) return;
  int row = game.playerRow, col = game.playerCol;
  switch (game.moveDir) {
    case DirUp: if (row > 1) --row; break;
    case DirDown: if (row < BoardRows) ++row; break;
    case DirLeft: if (col > 1) --col; break;
    case DirRight: if (col < BoardCols) ++col; break;
    default: break;
  }
  if (row == game.playerRow && col == game.playerCol) return;  // no direction yet, or at the edge
  uint8_t& cell = BoardCell(game.board, row, col);
  if (cell == CellWall) return;
  m.dir = game.moveDir;
  m.row = static_cast<uint8_t>(row);
  m.col = static_cast<uint8_t>(col);
  // On a zombie's cell the zombie's code stays; the missile's first step
  // strikes it if it is still there.
  if (cell < CellPlayer) cell = 1;
}

void ActOnKey(DoorContext& ctx, GameState& game) {
  uint8_t key = static_cast<uint8_t>(UpCase(static_cast<char>(ctx.lastKey)));
  switch (key) {
    case 'I': case 'A': case '8':
      if (game.playerRow > 1) --game.playerRow;
      game.moveDir = DirUp;
      game.playerStill = false;
      break;
    case 'M': case 'B': case '2':
      if (game.playerRow < BoardRows) ++game.playerRow;
      game.moveDir = DirDown;
      game.playerStill = false;
      break;
    case 'J': case 'D': case '4':
      if (game.playerCol > 1) --game.playerCol;
      game.moveDir = DirLeft;
      game.playerStill = false;
      break;
    case 'K': case 'C': case '6':
      if (game.playerCol < BoardCols) ++game.playerCol;
      game.moveDir = DirRight;
      game.playerStill = false;
      break;
    case 'R': case KeyCtrlL:
      DrawBoard(game);
      break;
    case '0': case 'P':
      Pause(ctx, game);
      break;
    case ' ': case KeyEnter: case '5':
      PlayerFire(game);
      break;
    default:  // "Q" is judged by the end test; everything else does nothing
      break;
  }
}

void PlayerStep(DoorContext& ctx, GameState& game) {
  uint8_t code = BoardCell(game.board, game.playerRow, game.playerCol);
  if (code >= 1 && code <= game.zombieCount + 1) {
    SendString(AnsiGoto(24, 1) + AnsiColour({5, 37}) + "You walked into a missile!");
    ctx.lastKey = 'q';
    return;
  }
  if (code > CellPlayer) {
    SendBell();  // for the caller only
    game.playerRow = game.fromRow;
    game.playerCol = game.fromCol;
    return;
  }
  if (game.playerStill) return;
  // A zombie's missile launched onto the player's cell stays marked there,
  // so walking back onto it is walking into it.
  BoardCell(game.board, game.fromRow, game.fromCol) = CellLeftBehind(game, game.fromRow, game.fromCol);
  BoardCell(game.board, game.playerRow, game.playerCol) = CellPlayer;
  GotoCell(ctx, game.fromRow + 1, game.fromCol + 1);
  SendString(PS(" \b"));
  SendString(AnsiColour(PlayerColour));
  switch (game.moveDir) {
    case DirUp: if (game.fromRow > 1) CursorUp(ctx); break;
    case DirDown: if (game.fromRow < BoardRows) CursorDown(ctx); break;
    case DirLeft: if (game.fromCol > 1) SendChar(8); break;
    case DirRight: if (game.fromCol < BoardCols) SendChar(' '); break;
    default: break;
  }
  SendChar(0xFE);
}

namespace {

void Refuse(DoorContext& ctx) {
  SendString(AnsiClearScreen() + AnsiHome() + AnsiColour({1, 31}) +
             "Sorry, Ghoulrun needs at least a 9600 baud connection\r\n" + AnsiColour({32}) + "[Any Key]");
  for (;;) {
    ctx.lastKey = GetKey();
    CheckCall(ctx);
    if (ctx.lastKey != 0) return;
    Idle();
  }
}

}  // namespace

GameResult PlayGame(DoorContext& ctx) {
  GameState game;
  return PlayGame(ctx, game);
}

GameResult PlayGame(DoorContext& ctx, GameState& game) {
  if (ctx.slowLink) {
    Refuse(ctx);
    return GameResult{GameEnd::Refused, 0};
  }
  for (auto& m : game.missiles) m = MissileSlot{};
  game.killCount = 0;
  game.gameScore = 0;
  game.moveDir = DirNone;
  game.playerStill = false;
  // The first zombie step flips the frame to true: the zombies that move
  // first show "A", as the board drawing does.
  game.zombieFrame = false;

  LoadLevel(game);
  DrawBoard(game);

  for (;;) {
    if (MissileTicks > 0) {
      if (MissileStep(ctx, game)) {
        game.gameScore = game.killCount * 10;
        return GameResult{GameEnd::Hit, game.gameScore};
      }
      MissileTicks = 0;
    }
    if (StepTicks > 9) {
      ZombieStep(ctx, game);
      StepTicks = 0;
    }
    if (!KeyPressed() && ReceiveEmpty() && game.zombieCount != game.killCount) {
      Idle();
      continue;
    }
    game.fromRow = game.playerRow;
    game.fromCol = game.playerCol;
    game.playerStill = true;
    ctx.lastKey = GetKey();
    CheckCall(ctx);
    ActOnKey(ctx, game);
    PlayerStep(ctx, game);
    if (UpCase(static_cast<char>(ctx.lastKey)) == 'Q' || game.zombieCount == game.killCount) break;
  }

  SendString(AnsiGoto(17, 1));
  if (game.zombieCount == game.killCount)
    SendString(AnsiColour({0, 1, 32}) + AnsiGoto(7, 26) + "   Elapsed time:  " + ElapsedText(PlayTicks) + "   ");
  game.gameScore = game.killCount * 10;
  return GameResult{GameEnd::Ended, game.gameScore};
}

// After the ranking: the prompt for Enter (where the cursor stands after a
// hit, inside the ranking's box when the score entered the list; on the
// status row otherwise), then the wait for it. A refused game has nothing
// to finish: its key has been read.
void FinishGame(DoorContext& ctx, const GameResult& result) {
  if (result.end == GameEnd::Refused) return;
  if (result.end == GameEnd::Hit) {
    SendString(AnsiColour({0, 1}) + "[Enter]");
  } else {
    ctx.lastKey = 0;
    SendString(AnsiGoto(24, 65) + AnsiColour({0, 1}) + "[Enter]");
  }
  WaitForEnter(ctx);
}
