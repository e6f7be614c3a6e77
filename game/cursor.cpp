// Cursor moves on both screens in the caller's cursor language, the
// elapsed-time text and the kill count.
#include "console/console.h"
#include "console/terminal_codes.h"
#include "game/game.h"

void CursorUp(DoorContext& ctx) { SendCursorUp(ctx.ansiCursor); }

void CursorDown(DoorContext& ctx) { SendCursorDown(ctx.ansiCursor); }

void GotoCell(DoorContext& ctx, uint8_t row, uint8_t col) { SendCursorTo(ctx.ansiCursor, row, col); }

void StepCursor(DoorContext& ctx, uint8_t dir) {
  switch (dir) {
    case DirUp: CursorUp(ctx); break;
    case DirDown: CursorDown(ctx); break;
    case DirLeft: SendChar('\b'); break;
    case DirRight: SendChar(' '); break;
    default: break;
  }
}

// Minutes and seconds at 1092 ticks a minute and 18.2 a second. A
// remainder of 1083 to 1091 ticks rounds to 60 seconds; that is shown as
// the next whole minute (1091 ticks read 1:00), as a clock would.
PString ElapsedText(uint16_t ticks) {
  int minutes = ticks / 1092;
  int remainder = ticks - minutes * 1092;
  // remainder / 18.2 rounded: (remainder * 10 + 91) / 182 in whole numbers.
  int seconds = (remainder * 10 + 91) / 182;
  if (seconds == 60) {
    ++minutes;
    seconds = 0;
  }
  return IntStr(minutes) + (seconds < 10 ? ":0" : ":") + IntStr(seconds);
}

void AddKill(GameState& game) {
  SendString(AnsiGoto(24, 75));
  ++game.killCount;
  SendString(IntStr(game.killCount));
}
