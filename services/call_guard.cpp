// The call guard: run by every wait for a key. In this order it warns in
// the last minute, ends the call when the time is used up or the caller has
// been idle too long, acts on the sysop's keys at the local keyboard
// (handing any other local key to the waiting loop through lastKey), and
// about once a second redraws the sysop's status line on row 25 of the
// local screen.
#include "services/call_guard.h"

#include <charconv>

#include "console/console.h"
#include "console/serial.h"
#include "console/terminal_codes.h"
#include "services/sysop_chat.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/video.h"

namespace {

constexpr uint8_t KeyDump = 0x3B;    // F1, or ';'
constexpr uint8_t KeyKick = 0x3C;    // F2, or '<'
constexpr uint8_t KeyScreen = 0x3D;  // F3, or '='

constexpr int ExitTimeUp = 2;
constexpr int ExitDump = 3;
constexpr int ExitCarrierLost = 0;
constexpr int ExitIdle = 0;

// Scan codes of the cursor keys at the local keyboard.
constexpr uint8_t ScanUp = 0x48, ScanLeft = 0x4B, ScanRight = 0x4D, ScanDown = 0x50;

// F2 holds DTR down until StepTicks has reached 18.
constexpr uint16_t KickWaitTicks = 18;

constexpr int StatusRow = 25;
constexpr int StatusTimeCol = 30;
constexpr int StatusLegendCol = 40;
constexpr int KickTextCol = 52;
// The caller's rows of the two warnings, each written with the caller's
// cursor saved before and put back after.
constexpr int WarningRow = 20;
constexpr int IdleWarningRow = 21;

const char LegendText[] = "F1 = Dump   F2 = Kick   F3 = Screen";
// While the sysop's chat is open it says so after the legend.
constexpr int StatusChatCol = 76;
const char ChatText[] = "Chat";

// The sysop's chat key. It is taken wherever the sysop presses it while a
// caller is on the line; a wait that cannot hold the chat (the questions at
// the call's start, the node chat, the game's last prompt) leaves it
// pending for the next wait that can, and a chat held tells the wait that
// ran it (SysopChatHeld) to draw the caller's screen again.
bool chatAllowed = false;
bool chatPending = false;
bool chatHeld = false;

// The warning goes out once when the last minute begins, and again only
// when the caller's screen under it was cleared (a clear seen by the
// console since) or drawn anew (WarningOverdrawn). A call with a full
// minute or more left forgets it.
bool warningSent = false;
uint32_t clearsAtWarning = 0;
bool warningOverdrawn = false;

// The inactivity limit. The idle time is reckoned in ticks from the
// TimeLeftTicks value at the last input; a value that went up (a drop-file
// reader set the time anew) starts the reckoning again.
int32_t idleLimitTicks = 0;
bool idleStarted = false;
int64_t idleSinceLeft = 0;
bool idleWarned = false;
uint16_t receiveHeadSeen = 0;
uint32_t keysTypedSeen = 0;

// The status line's moment, GuardTicks above StatusEveryTicks. The clock
// knows it only while someone sees the local screen: otherwise the waits
// sleep through it and the next look catches the line up.
TickWait statusLine = {&GuardTicks, StatusEveryTicks + 1};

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
  // At least, not exactly: a wait that missed the one pass where the
  // counter read 18 would never end.
  WaitTicks(StepTicks, KickWaitTicks);
  RaiseDtr();
}

void SendWarningOnce() {
  if (TimeLeftTicks.load() >= TicksPerMinute) {
    warningSent = false;
    return;
  }
  if (warningSent && !warningOverdrawn && screenClearsSent == clearsAtWarning) return;
  SendString(AnsiSavePosition() + AnsiGoto(WarningRow, 1) +
             "1 minute left. Stop now or your score may not be recorded!" + AnsiRestorePosition());
  warningSent = true;
  warningOverdrawn = false;
  clearsAtWarning = screenClearsSent;
}

[[noreturn]] void TimeUp() {
  SendString(PS(TimeUpText));
  LogEndReason("time limit used up");
  Halt(ExitTimeUp);
}

// Whether anything came in since the last look: a byte from the caller's
// line (the receive ring's head moved, or the ring is full) or a key at the
// local keyboard.
bool InputArrived() {
  DisableInterrupts();
  uint16_t head = ReceiveRing.head;
  bool full = ReceiveRing.count.load() >= ReceiveSlots;
  EnableInterrupts();
  uint32_t typed = KeysTyped();
  bool arrived = full || head != receiveHeadSeen || typed != keysTypedSeen;
  receiveHeadSeen = head;
  keysTypedSeen = typed;
  return arrived;
}

// Names the next tick the inactivity limit acts on to the clock, so that a
// wait asleep until then wakes for it.
void NoticeNextIdleMoment() {
  const int64_t warnAt = idleSinceLeft - (idleLimitTicks - TicksPerMinute);
  const int64_t endAt = idleSinceLeft - idleLimitTicks;
  NoticeTimeLeft(idleWarned || warnAt >= TimeLeftTicks.load() ? endAt : warnAt);
}

void CheckInactivity() {
  if (idleLimitTicks <= 0) return;
  int64_t now = TimeLeftTicks.load();
  if (InputArrived() || !idleStarted || now > idleSinceLeft) {
    idleStarted = true;
    idleSinceLeft = now;
    idleWarned = false;
    NoticeNextIdleMoment();
    return;
  }
  int64_t idle = idleSinceLeft - now;
  if (idle >= idleLimitTicks) {
    SendString(PS(IdleGoodbyeText));
    char minutes[32];
    char* end = std::to_chars(minutes, minutes + sizeof minutes,
                              static_cast<double>(idleLimitTicks) / TicksPerMinute,
                              std::chars_format::fixed, 1).ptr;
    LogEndReason("the caller sent nothing for " + std::string(minutes, end) + " minutes");
    Halt(ExitIdle);
  }
  if (!idleWarned && idle >= idleLimitTicks - TicksPerMinute) {
    idleWarned = true;
    NoticeNextIdleMoment();
    SendString(AnsiSavePosition() + AnsiGoto(IdleWarningRow, 1) + IdleWarningText + AnsiRestorePosition());
  }
}

bool ChatKeyTakesEffect(uint8_t scan) { return scan == ChatKeyScan && portOpen.load(); }

// Runs the chat that is pending, where the call guard can hold it.
bool HoldPendingChat(DoorContext& ctx) {
  if (!chatPending || !chatAllowed) return false;
  chatPending = false;
  SysopChat(ctx);
  chatHeld = true;
  return true;
}

}  // namespace

// F1, F2 and F3, by their scan codes or the characters that share them;
// false for any other code.
bool SysopFunctionKey(uint8_t code) {
  switch (code) {
    case KeyDump:
      LogEndReason("the sysop pressed F1");
      Halt(ExitDump);
    case KeyKick:
      KickLine();
      return true;
    case KeyScreen:
      localEcho = !localEcho;
      ClrScr();
      return true;
    default:
      return false;
  }
}

namespace {

uint8_t CursorLetter(uint8_t scan) {
  switch (scan) {
    case ScanUp: return 'A';
    case ScanDown: return 'B';
    case ScanRight: return 'C';
    case ScanLeft: return 'D';
    default: return 0;
  }
}

// Draws the status line with `left` as the time left.
void DrawStatusLine(DoorContext& ctx, int32_t left) {
  uint8_t savedAttr = TextAttr;
  int savedCol = WhereX();
  int savedRow = WhereY();
  GotoXY(1, StatusRow);
  TextColor(0);
  TextBackground(7);
  if (localEcho) {
    ClrEol();
    WriteStatusText(View(ctx.userName));
    GotoXY(StatusTimeCol, StatusRow);
    WriteStatusText(View(StatusTimeText(left)));
    GotoXY(StatusLegendCol, StatusRow);
    WriteStatusText(LegendText);
    if (SysopChatOpen()) {
      GotoXY(StatusChatCol, StatusRow);
      WriteStatusText(ChatText);
    }
  }
  TextAttr = savedAttr;
  GotoXY(savedCol, savedRow);
  VideoFlush();
}

// While nobody sees the local screen the waits sleep through the status
// line's moments (the clock's watch leaves them out). The line is then
// drawn as the last moment that passed before this tick left it, with that
// moment's time left, and GuardTicks goes on counting from that moment, so
// the screen (its dump at the end, a monitor that attaches) reads as if
// every moment had been drawn on time.
void CatchUpStatusLine(DoorContext& ctx) {
  const bool seen = LocalScreenSeen();
  if (seen) {
    ResumeTickWait(statusLine);
    return;
  }
  EndTickWait(statusLine);
  DisableInterrupts();
  const int32_t ticks = GuardTicks.load();
  const int32_t left = TimeLeftTicks.load();
  EnableInterrupts();
  constexpr int32_t period = StatusEveryTicks + 1;
  // A count that stopped at its limit has lost the moments' rhythm.
  if (ticks <= period || ticks == 0xFFFF) return;
  const int32_t passed = (ticks - 1) / period * period;  // back to the last moment passed
  GuardTicks.fetch_sub(static_cast<uint16_t>(passed));
  DrawStatusLine(ctx, left + (ticks - passed));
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

const char TimeUpText[] = "\r\n\nYour time is up. Returning to the BBS...";
const char IdleWarningText[] = "Are you still there? Press a key within a minute or the call ends.";
const char IdleGoodbyeText[] = "\r\n\nNo key for too long. Returning to the BBS...";

void CheckCall(DoorContext& ctx, LocalCursorKeys cursorKeys) {
  CatchUpStatusLine(ctx);
  SendWarningOnce();
  if (TimeLeftTicks.load() < 0) TimeUp();
  CheckInactivity();
  // A chat key left pending by a wait that could not hold the chat comes
  // before any key typed since.
  if (HoldPendingChat(ctx)) {
    ctx.lastKey = 0;
  } else if (KeyPressed()) {
    uint16_t key = ReadWholeKey();
    uint8_t code = static_cast<uint8_t>(key & 0xFF);
    if ((key & ExtendedKey) != 0) {
      // The first of a function key's two codes is 0, which the waiting
      // loops take as no key; a key without a character code other than
      // the sysop's three never reaches them as a letter.
      ctx.lastKey = 0;
      if (ChatKeyTakesEffect(code)) chatPending = true;
      else if (!SysopFunctionKey(code) && cursorKeys == LocalCursorKeys::Move) ctx.lastKey = CursorLetter(code);
    } else if (!SysopFunctionKey(code)) {
      ctx.lastKey = static_cast<uint8_t>(UpCase(static_cast<char>(code)));
    }
  }

  if (HoldPendingChat(ctx)) ctx.lastKey = 0;  // the chat key just pressed
  if (StatusLineDue()) {
    GuardTicks.store(0);
    DrawStatusLine(ctx, TimeLeftTicks.load());
  }
}

void RedrawStatusLine(DoorContext& ctx) {
  GuardTicks.store(0);
  DrawStatusLine(ctx, TimeLeftTicks.load());
}

bool StatusLineDue() { return TickWaitOver(statusLine); }

void AllowSysopChat() { chatAllowed = true; }

bool SysopChatPending() { return chatPending; }

bool SysopChatHeld() {
  bool held = chatHeld;
  chatHeld = false;
  return held;
}

bool ServePendingChat(DoorContext& ctx) {
  if (!HoldPendingChat(ctx)) return false;
  chatHeld = false;  // the wait that serves it draws its own screen next
  return true;
}

bool TakeChatKey() {
  if (!KeyPressed()) return false;
  const uint16_t key = PeekWholeKey();
  if ((key & ExtendedKey) == 0 || !ChatKeyTakesEffect(static_cast<uint8_t>(key & 0xFF))) return false;
  ReadWholeKey();
  return true;
}

uint8_t ReadLocalCode() {
  if (TakeChatKey()) {
    chatPending = true;
    return 0;
  }
  return ReadKey();
}

void CheckLineAndTime() {
  if (portOpen.load() && !CarrierPresent()) {
    LogEndReason("carrier lost");
    Halt(ExitCarrierLost);
  }
  if (TimeLeftTicks.load() < 0) TimeUp();
  CheckInactivity();
}

uint8_t TakeLocalKey() {
  if (!KeyPressed()) return 0;
  uint16_t key = ReadWholeKey();
  uint8_t code = static_cast<uint8_t>(key & 0xFF);
  if ((key & ExtendedKey) == 0) return code;
  if (ChatKeyTakesEffect(code)) chatPending = true;
  else SysopFunctionKey(code);
  return 0;
}

void WarningOverdrawn() { warningOverdrawn = true; }

void SetIdleLimitTicks(int32_t ticks) {
  idleLimitTicks = ticks;
  idleStarted = false;
  idleWarned = false;
  NoticeNoTimeLeft();
}
