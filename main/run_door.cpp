// Start-up, the main menu and the goodbye. RunDoor owns the DoorContext for
// the whole run: it sets the start values, installs the tick clock, serves a
// BBS caller from the drop file named on the command line (or plays locally
// without one), shows the intro and runs the menu until Q.
#include "console/plain_text.h"
#include "main/run_door.h"

#include <cmath>
#include <string>

#include "console/console.h"
#include "console/serial.h"
#include "console/terminal_codes.h"
#include "dropfile/dropfile.h"
#include "game/game.h"
#include "services/call_guard.h"
#include "main/call_log.h"
#include "main/node_chat.h"
#include "services/screen_file.h"
#include "services/tick_clock.h"
#include "platform/door_settings.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/video.h"
#include "scores/scores.h"

namespace {

constexpr uint8_t KeyEnter = 13;
constexpr int32_t StartTicks = 182;         // ten seconds until a reader sets it
constexpr int32_t LocalPlayTicks = 131040;  // 120 minutes of 1092 ticks
constexpr uint16_t LocalPlayWaitTicks = 19;  // local play starts once StepTicks reaches 19

const uint8_t MenuKeys[] = {KeyEnter, '!', 'H', 'I', 'P', 'Q'};

void LocalPlay(DoorContext& ctx) {
  WriteLocalLine("No BBS dropfile specified, running locally");
  ctx.bbsName = PS("your OS");
  ctx.userName = PS("SysOp");
  WaitTicks(StepTicks, LocalPlayWaitTicks);
  TimeLeftTicks.store(LocalPlayTicks);
}

[[noreturn]] void Usage(const std::string& parameter) {
  LogEventF("%s: no kind of drop file has that name (--drop-type KIND names one)", parameter.c_str());
  LogEndReason(parameter + " not found");
  WriteLocalLine(parameter + " not found!");
  WriteLocalLine(
      "The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS \n\r"
      "drop file. To play locally, type \"GHOULRUN\" with no parameters.");
  Halt(0);
}

void MainMenu(DoorContext& ctx) {
  for (;;) {
    FlushMenuKeys(ctx);
    ServePendingChat(ctx);  // a chat key pressed since the last menu
    ShowScreen(ctx, PS("GHMENU"));
    for (;;) {
      uint8_t key = GetKey();
      ctx.lastKey = static_cast<uint8_t>(UpCase(static_cast<char>(key)));
      CheckCall(ctx);
      if (SysopChatHeld()) ctx.lastKey = KeyEnter;  // the menu is shown again
      if (InMenuKeys(ctx.lastKey)) break;
      // The time slice is released only when nothing is waiting: a burst
      // of typed-ahead bytes is read at once, not one byte a tick.
      if (key == 0 && ReceiveEmpty() && !KeyPressed()) Idle();
    }
    switch (ctx.lastKey) {
      case 'H': ShowHighScores(ctx); break;
      case 'I': ShowScreen(ctx, PS("GHOULINF")); break;
      case 'P': PlayAndRank(ctx); break;
      case '!':
        // The chat polls the chat file on every tick.
        NoticeEveryTick(true);
        NodeChat(ctx);
        NoticeEveryTick(false);
        break;
      default: break;  // Enter shows the menu again; Q leaves
    }
    if (ctx.lastKey == 'Q') return;
  }
}

}  // namespace

// One game from the menu: the game plays to its ending text, the score is
// ranked (a refused game has none), then the game prompts for Enter.
void PlayAndRank(DoorContext& ctx) {
  GameResult result = PlayGame(ctx);
  if (result.end != GameEnd::Refused) RankScore(ctx, result.score);
  FinishGame(ctx, result);
}

// What was typed before the menu is shown is not a choice: up to two local
// codes (the two of a function key) and everything the caller has sent so
// far, since one cursor key alone is three bytes. The count is bounded by
// the ring's size, so a caller who keeps typing cannot hold the menu here.
void FlushMenuKeys(DoorContext& ctx) {
  if (KeyPressed()) ctx.lastKey = ReadLocalCode();
  if (KeyPressed()) ctx.lastKey = ReadLocalCode();
  ctx.lastKey = GetKey();
  for (int taken = 0; taken < ReceiveSlots && !ReceiveEmpty(); ++taken) ctx.lastKey = GetKey();
  ctx.lastKey = 0;
}

bool InMenuKeys(uint8_t key) {
  for (uint8_t k : MenuKeys)
    if (k == key) return true;
  return false;
}

bool DesqviewPresent() {
  Registers regs;
  regs.ax = 0x2B01;  // set date, with the impossible date "DESQ"
  regs.cx = 0x4445;  // "DE"
  regs.dx = 0x5351;  // "SQ"
  MsDos(regs);
  return (regs.ax & 0xFF) != 0xFF;
}

void RunDoor(DoorContext& ctx) {
  ctx.slowLink = false;
  ctx.ansiCursor = true;
  localKeys = false;
  TimeLeftTicks.store(StartTicks);
  Randomize();
  InstallTickClock();
  SetIdleLimitTicks(static_cast<int32_t>(std::lround(SettingIdleMinutes() * TicksPerMinute)));
  if (DesqviewPresent()) WriteLocalLine("Running under DesqView");

  // The parameter is taken whole: its kind comes from --drop-type, or else
  // from its file name or its last character, however long it is.
  const std::string parameter = DropFileParameter();
  ctx.userName = PS(parameter);
  // No parameter is local play, unless the line brings its caller.
  const DropFileKind* kind = parameter.empty() ? DropFileKindFor(parameter) : DropFileKindOfCall(parameter);
  if (kind != nullptr) {
    ReadDropFile(ctx, *kind);
  } else if (parameter.empty()) {
    LocalPlay(ctx);
  } else {
    Usage(parameter);
  }
  LogCallStarted(ctx);
  AllowSysopChat();

  ShowScreen(ctx, PS("GHOULINT"));
  MainMenu(ctx);
  SendString(AnsiGoto(24, 1) + "Returning to " + PlainText(ctx.bbsName) + "...");
}
