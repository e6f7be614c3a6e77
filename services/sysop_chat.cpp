// The sysop's chat with the caller. The sysop opens it with the chat key
// (F4) at any wait of the call guard; both sides' lines stand on one chat
// screen in two colours, wrapped at 79 columns. While it lasts, the
// caller's time and the game's play clock stand still and nothing else of
// the door runs; the chat key or ESC from the sysop ends it.
#include "services/sysop_chat.h"

#include "console/console.h"
#include "console/serial.h"
#include "console/terminal_codes.h"
#include "services/call_guard.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/log.h"

namespace {

constexpr uint8_t KeyBackspace = 8, KeyEnter = 13, KeyEscape = 27, KeyDelete = 127;
// The caller's bytes taken in one pass before the sysop's keyboard is
// looked at again, so that a caller who floods the line never holds off the
// sysop's ESC.
constexpr int CallerBurst = 32;

bool chatOpen = false;

std::string Colour(ChatSide side) {
  return Std(AnsiColour(side == ChatSide::Sysop ? std::initializer_list<int>{0, 1, 33}
                                                 : std::initializer_list<int>{0, 1, 36}));
}

// Ends the line on the screen: the next row, or after the last chat row a
// new page. The line's side keeps its colour on the new page.
std::string NewLine(ChatScreen& screen) {
  screen.line.clear();
  if (screen.row < ChatLastRow) {
    ++screen.row;
    return "\r\n";
  }
  screen.row = ChatFirstRow;
  std::string page = ChatPage();
  if (screen.owner != ChatSide::None) page += Colour(screen.owner);
  return page;
}

// The caller's cursor and function keys arrive as ESC [ ... or ESC O ...:
// none of their bytes is text.
enum class CallerEscape : uint8_t { Ground, Escape, Sequence };
CallerEscape callerEscape = CallerEscape::Ground;

bool CallerTextByte(uint8_t b) {
  switch (callerEscape) {
    case CallerEscape::Ground:
      if (b != KeyEscape) return true;
      callerEscape = CallerEscape::Escape;
      return false;
    case CallerEscape::Escape:
      callerEscape = (b == '[' || b == 'O') ? CallerEscape::Sequence : CallerEscape::Ground;
      return false;
    case CallerEscape::Sequence:
      if (b >= 0x40 && b <= 0x7E) callerEscape = CallerEscape::Ground;
      return false;
  }
  return false;
}

}  // namespace

std::string ChatPage() {
  return Std(AnsiColour({0}) + AnsiClearScreen() + AnsiHome() + AnsiColour({0, 1, 37, 44}) +
              " Chat with the SysOp " + AnsiColour({0}) + "\r\n\r\n");
}

std::string ChatKey(ChatScreen& screen, ChatSide side, uint8_t key) {
  std::string out;
  if (key == KeyEnter) {
    out = NewLine(screen);
    screen.owner = ChatSide::None;
    return out;
  }
  if (key == KeyBackspace || key == KeyDelete) {
    if (screen.owner == side && !screen.line.empty()) {
      screen.line.pop_back();
      out = "\b \b";
    }
    return out;
  }
  if (key < 32 || key == 255) return out;
  if (screen.owner != side) {
    if (!screen.line.empty()) out += NewLine(screen);
    screen.owner = side;
    out += Colour(side);
  }
  if (screen.line.size() >= ChatWidth) {
    if (key == ' ') return out + NewLine(screen);
    const size_t blank = screen.line.rfind(' ');
    std::string word = blank == std::string::npos ? std::string() : screen.line.substr(blank + 1);
    for (size_t i = 0; i < word.size(); ++i) out += "\b \b";
    out += NewLine(screen);
    out += word;
    screen.line = word;
  }
  screen.line.push_back(static_cast<char>(key));
  out.push_back(static_cast<char>(key));
  return out;
}

bool SysopChatOpen() { return chatOpen; }

void SysopChat(DoorContext& ctx) {
  const int32_t timeLeft = TimeLeftTicks.load();
  const uint16_t playTicks = PlayTicks.load();
  LogEvent("the sysop opened the chat");
  chatOpen = true;
  callerEscape = CallerEscape::Ground;
  ChatScreen screen;
  SendString(PS(ChatPage()));
  RedrawStatusLine(ctx);

  for (bool open = true; open;) {
    bool busy = false;
    if (portOpen.load() && !CarrierPresent()) {
      LogEndReason("carrier lost");
      Halt(0);
    }
    // The caller's time does not run: what a tick took is put back.
    TimeLeftTicks.store(timeLeft);

    for (int taken = 0; taken < CallerBurst && !ReceiveEmpty(); ++taken) {
      const uint8_t b = GetKey();
      busy = true;
      if (CallerTextByte(b)) SendString(PS(ChatKey(screen, ChatSide::Caller, b)));
    }

    if (KeyPressed()) {
      busy = true;
      const uint16_t key = ReadWholeKey();
      const uint8_t code = static_cast<uint8_t>(key & 0xFF);
      if ((key & ExtendedKey) != 0) {
        if (code == ChatKeyScan) open = false;
        else SysopFunctionKey(code);  // F1, F2, F3 act; other such keys are dropped
      } else if (code == KeyEscape) {
        open = false;
      } else {
        SendString(PS(ChatKey(screen, ChatSide::Sysop, code)));
      }
    }

    if (StatusLineDue()) RedrawStatusLine(ctx);
    if (open && !busy) Idle();
  }

  TimeLeftTicks.store(timeLeft);
  PlayTicks.store(playTicks);
  chatOpen = false;
  SendString(AnsiColour({0}));
  RedrawStatusLine(ctx);
  LogEvent("the sysop ended the chat");
}
