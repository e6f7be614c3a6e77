// One game: the level load, the polling loop of missile step, zombie step
// and key handling, the four endings and the result they give, and the
// finishing wait for Enter once the menu has ranked it.
#include "console/console.h"
#include "console/terminal_codes.h"
#include "game/game.h"
#include "services/call_guard.h"
#include "services/sysop_chat.h"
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
    if (KeyPressed()) ctx.lastKey = ReadLocalCode();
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
    if (TakeChatKey()) {
      // The game is held already; after the chat the board comes back
      // and the pause goes on.
      SysopChat(ctx);
      RedrawGame(ctx, game);
      SendString(AnsiGoto(24, 1) + AnsiColour({37}) + "[Paused]");
      continue;
    }
    if (KeyPressed()) break;
    Idle();
  }
  if (KeyPressed()) ctx.lastKey = ReadKey();
  SendString(AnsiLeft(8) + "        ");
  PlayTicks = game.pausedTicks;
}

}  // namespace

void RedrawGame(DoorContext& ctx, const GameState& game) {
  DrawBoard(game);
  for (int w = 1; w <= game.zombieCount + 1; ++w) {
    const MissileSlot& m = game.missiles[w];
    if (m.row == 0) continue;
    GotoCell(ctx, m.row + 1, m.col + 1);
    SendString(AnsiColour({w == 1 ? 32 : 33}));
    SendChar(m.dir == DirUp || m.dir == DirDown ? 0xB3 : 0xC4);
  }
  if (game.killCount > 0) SendString(AnsiGoto(24, 75) + AnsiColour({37}) + IntStr(game.killCount));
}

const MoveKey MoveKeys[12] = {
    // I, J, K and M form a diamond of letters; A, B, C and D end the
    // cursor keys' sequences of an ANSI terminal (its escape and bracket do
    // nothing); 8, 2, 4 and 6 are the arrows of a numeric keypad.
    {'I', DirUp},   {'A', DirUp},   {'8', DirUp},     //
    {'M', DirDown}, {'B', DirDown}, {'2', DirDown},   //
    {'J', DirLeft}, {'D', DirLeft}, {'4', DirLeft},   //
    {'K', DirRight}, {'C', DirRight}, {'6', DirRight},
};

uint8_t MoveKeyDirection(uint8_t upperKey) {
  for (const MoveKey& m : MoveKeys)
    if (m.key == upperKey) return m.dir;
  return DirNone;
}

Spot PlayerMoveTarget(Spot from, uint8_t dir) {
  Spot to = Step(from, dir);
  return InBoard(to) ? to : from;
}

void PlayerFire(GameState& game) {
  MissileSlot& m = game.missiles[1];
  if (m.row != 0) return;
  Spot at;
  // No direction yet, the edge of the board or a wall beside: no shot.
  if (!LaunchSpot(game, Spot{game.playerRow, game.playerCol}, game.moveDir, at)) return;
  m.dir = game.moveDir;
  m.row = static_cast<uint8_t>(at.row);
  m.col = static_cast<uint8_t>(at.col);
  // On a zombie's cell the zombie's code stays; the missile's first step
  // strikes it if it is still there.
  uint8_t& cell = BoardCell(game.board, at.row, at.col);
  if (cell < CellPlayer) cell = 1;
}

void ActOnKey(DoorContext& ctx, GameState& game) {
  uint8_t key = static_cast<uint8_t>(UpCase(static_cast<char>(ctx.lastKey)));
  if (uint8_t dir = MoveKeyDirection(key); dir != DirNone) {
    Spot to = PlayerMoveTarget(Spot{game.playerRow, game.playerCol}, dir);
    game.playerRow = static_cast<uint8_t>(to.row);
    game.playerCol = static_cast<uint8_t>(to.col);
    game.moveDir = dir;
    game.playerStill = false;
    return;
  }
  switch (key) {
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
  const Spot from{game.fromRow, game.fromCol};
  BoardCell(game.board, from.row, from.col) = CellLeftBehind(game, from.row, from.col);
  BoardCell(game.board, game.playerRow, game.playerCol) = CellPlayer;
  GotoCell(ctx, from.row + 1, from.col + 1);
  SendString(PS(" \b"));
  SendString(AnsiColour(PlayerColour));
  // At the edge of the board the player is drawn again in place.
  if (InBoard(Step(from, game.moveDir))) StepCursor(ctx, game.moveDir);
  SendChar(0xFE);
}

namespace {

void Refuse(DoorContext& ctx) {
  SendString(AnsiClearScreen() + AnsiHome() + AnsiColour({1, 31}) +
             "Sorry, Ghoulrun needs at least a 9600 baud connection\r\n" + AnsiColour({32}) + "[Any Key]");
  for (;;) {
    ctx.lastKey = GetKey();
    CheckCall(ctx);
    if (ctx.lastKey != 0 || SysopChatHeld()) return;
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

  // The two steps' moments, known to the clock while the game runs.
  TickWait missileStep = BeginTickWait(MissileTicks, MissileStepTicks);
  TickWait zombieStep = BeginTickWait(StepTicks, ZombieStepTicks);
  for (;;) {
    if (TickWaitOver(missileStep)) {
      if (MissileStep(ctx, game)) {
        EndTickWait(missileStep);
        EndTickWait(zombieStep);
        game.gameScore = game.killCount * 10;
        return GameResult{GameEnd::Hit, game.gameScore};
      }
      MissileTicks = 0;
    }
    if (TickWaitOver(zombieStep)) {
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
    CheckCall(ctx, LocalCursorKeys::Move);
    if (SysopChatHeld()) RedrawGame(ctx, game);  // lastKey is 0: nothing moves
    ActOnKey(ctx, game);
    PlayerStep(ctx, game);
    if (UpCase(static_cast<char>(ctx.lastKey)) == 'Q' || game.zombieCount == game.killCount) break;
  }
  EndTickWait(missileStep);
  EndTickWait(zombieStep);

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
