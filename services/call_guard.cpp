// The call guard: run by every wait for a key. In this order it warns in
// the last minute, ends the call when the time is used up, acts on the
// sysop's keys at the local keyboard (handing any other local key to the
// waiting loop through lastKey), and about once a second redraws the
// sysop's status line on row 25 of the local screen.
#include "services/call_guard.h"

#include "console/console.h"
#include "console/serial.h"
#include "console/terminal_codes.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/log.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

constexpr uint8_t KeyDump = 0x3B;    // F1, or ';'
constexpr uint8_t KeyKick = 0x3C;    // F2, or '<'
constexpr uint8_t KeyScreen = 0x3D;  // F3, or '='

constexpr int ExitTimeUp = 2;
constexpr int ExitDump = 3;
constexpr int ExitCarrierLost = 0;

constexpr int StatusRow = 25;
constexpr int StatusTimeCol = 30;
constexpr int StatusLegendCol = 40;
constexpr int KickTextCol = 52;

const char LegendText[] = "F1 = Dump   F2 = Kick   F3 = Screen";

// The TimeLeftTicks value the warning was last sent at. The caller's screen
// shows the same text until the value changes, so it goes out at most once
// a tick; NoWarningSent when the last call had no warning to give.
constexpr int64_t NoWarningSent = INT64_MIN;
int64_t warningSentAt = NoWarningSent;

// Writes text on the local screen from the cursor, never past column 79 of
// the bottom row: a character in column 80 would move the BIOS cursor on and
// scroll the whole screen. The four characters that the TTY write acts on
// instead of showing (bell, backspace, line feed, carriage return) are shown
// as blanks, so a name can neither beep nor move the cursor.
void WriteStatusText(std::string_view text) {
  for (char c : text) {
    if (WhereX() >= ScreenCols) return;
    uint8_t ch = static_cast<uint8_t>(c);
    if (ch == 7 || ch == 8 || ch == 10 || ch == 13) ch = ' ';
    VideoWrite(ch);
  }
}

void KickLine() {
  TextColor(10);  // light green, and left so
  GotoXY(KickTextCol, StatusRow);
  VideoWrite("DTR DROP!");
  VideoFlush();
  LowerDtr();
  StepTicks.store(0);
  // At least, not exactly: a wait that missed the one pass where the
  // counter read 18 would never end.
  while (StepTicks.load() < KickWaitTicks) Idle();
  RaiseDtr();
}

void DrawStatusLine(DoorContext& ctx) {
  uint8_t savedAttr = TextAttr;
  int savedCol = WhereX();
  int savedRow = WhereY();
  GuardTicks.store(0);
  GotoXY(1, StatusRow);
  TextColor(0);
  TextBackground(7);
  if (localEcho) {
    ClrEol();
    WriteStatusText(View(ctx.userName));
    GotoXY(StatusTimeCol, StatusRow);
    WriteStatusText(View(StatusTimeText(TimeLeftTicks.load())));
    GotoXY(StatusLegendCol, StatusRow);
    WriteStatusText(LegendText);
  }
  TextAttr = savedAttr;
  GotoXY(savedCol, savedRow);
  VideoFlush();
}

}  // namespace

PString StatusTimeText(int32_t ticks) {
  int64_t left = ticks;
  bool negative = left < 0;
  if (negative) left = -left;
  int64_t minutes = left / TicksPerMinute;
  // The remainder's seconds at 18.2 ticks a second, rounded: r / 18.2 is
  // 10r / 182, and adding 91 rounds to the nearest.
  int64_t seconds = ((left % TicksPerMinute) * 10 + 91) / 182;
  // The remainders 1083 to 1091 round to 60: they are carried into the
  // minutes, so the display never shows a 60 and never runs backwards.
  if (seconds >= 60) {
    ++minutes;
    seconds -= 60;
  }
  PString text = IntStr(minutes) + ":" + IntStr(seconds);
  return negative ? "-" + text : text;
}

void CheckCall(DoorContext& ctx) {
  int32_t left = TimeLeftTicks.load();
  if (left < TicksPerMinute) {
    if (warningSentAt != left) {
      warningSentAt = left;
      SendString(AnsiSavePosition() + AnsiGoto(20, 1) +
                 "1 minute left. Stop now or your score may not be recorded!" + AnsiRestorePosition());
    }
  } else {
    warningSentAt = NoWarningSent;
  }
  if (TimeLeftTicks.load() < 0) {
    LogEndReason("time limit used up");
    Halt(ExitTimeUp);
  }

  if (KeyPressed()) {
    uint8_t code = ReadKey();
    switch (code) {
      case KeyDump:
        LogEndReason("the sysop pressed F1");
        Halt(ExitDump);
      case KeyKick:
        KickLine();
        break;
      case KeyScreen:
        localEcho = !localEcho;
        ClrScr();
        break;
      default:
        ctx.lastKey = static_cast<uint8_t>(UpCase(static_cast<char>(code)));
        break;
    }
  }

  if (GuardTicks.load() > StatusEveryTicks) DrawStatusLine(ctx);
}

void CheckLineAndTime() {
  if (portOpen.load() && !CarrierPresent()) {
    LogEndReason("carrier lost");
    Halt(ExitCarrierLost);
  }
  if (TimeLeftTicks.load() < 0) {
    LogEndReason("time limit used up");
    Halt(ExitTimeUp);
  }
}
