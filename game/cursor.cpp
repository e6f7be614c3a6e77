// Cursor moves on both screens in the caller's cursor language, the
// elapsed-time text and the kill count.
#include "console/console.h"
#include "game/game.h"
#include "game/output.h"
#include "platform/video.h"

uint16_t killCount = 0;

namespace {

// AVATAR codes are for the caller alone: the local screen understands ANSI
// only, so its cursor is moved directly and the echo is off while the codes
// go out. The flag is then set back from the context, which mirrors the
// sysop's choice.
void SendAvatar(DoorContext& ctx, const PString& codes) {
  localEcho = false;
  GameText(codes);
  localEcho = ctx.localEcho;
}

}  // namespace

void CursorUp(DoorContext& ctx) {
  if (ctx.ansiCursor) {
    GameText(PS("\x1b[A"));
  } else {
    SendAvatar(ctx, PS("\x16\x03"));
    GotoXY(WhereX(), WhereY() - 1);
  }
  localEcho = ctx.localEcho;
}

void CursorDown(DoorContext& ctx) {
  if (ctx.ansiCursor) {
    GameText(PS("\x1b[B"));
  } else {
    SendAvatar(ctx, PS("\x16\x04"));
    GotoXY(WhereX(), WhereY() + 1);
  }
  localEcho = ctx.localEcho;
}

void GotoCell(DoorContext& ctx, uint8_t row, uint8_t col) {
  if (ctx.ansiCursor) {
    GameText("\x1b[" + IntStr(row) + ";" + IntStr(col) + "H");
    return;
  }
  GotoXY(col, row);
  PString codes = PS("\x16\x08");
  Append(codes, static_cast<char>(row));
  Append(codes, static_cast<char>(col));
  SendAvatar(ctx, codes);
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

void AddKill() {
  GameText(PS("\x1b[24;75H"));
  ++killCount;
  GameText(IntStr(killCount));
}
