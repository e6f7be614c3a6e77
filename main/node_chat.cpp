// The line chat between the nodes through the shared chat file
// "swapfile.~2H" in the chat directory (GHOULRUN_CHAT_DIR, else the current
// directory). Whoever speaks replaces the file with one line; every node in
// the chat rereads the file's first line and shows it when it differs from
// the line it showed last.
//
// The chat file's name is fixed and its directory may be writable by other
// local users: it is never opened through a symbolic link nor used unless
// it is a regular file with one name (platform/shared_file.h). Such a file,
// and one that the door's user may not open or create (another user's file
// kept to himself, a directory the door may not write), is refused with a
// local message and the user is back in the menu.
//
// The chat does not run the call guard: the time limit waits for the menu.
// A caller who hangs up is still noticed, by GetKey, which meets the
// modem's NO CARRIER on every pass.
#include "main/node_chat.h"

#include "console/console.h"
#include "console/terminal_codes.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/shared_file.h"
#include "platform/speaker.h"
#include "platform/video.h"

namespace {

constexpr std::string_view ChatFile = "swapfile.~2H";
constexpr int InputMax = 79;
constexpr uint16_t LeaveWaitMs = 500;

// Tells the sysop why the chat ends: `outcome` is SharedRefused or
// SharedDenied.
void Refuse(const PString& path, int outcome) {
  if (outcome == SharedDenied) {
    WriteLocalLine(View(PS("Chat file ") + path + " may not be used by this node: chat refused"));
  } else {
    WriteLocalLine(View(PS("Chat file ") + path + " is not a plain file: chat refused"));
  }
}

// Replaces the chat file's contents with `line` and an empty line when
// `blankAfter`. The file is left open, written through, in `f`. False when
// the file was refused.
bool WriteChatLine(TextFile& f, const PString& path, const PString& line, bool blankAfter) {
  const int created = SharedCreate(f, path);
  if (created != SharedOk) {
    Refuse(path, created);
    return false;
  }
  TextWriteLine(f, View(line));
  if (blankAfter) TextWriteLine(f, "");
  TextFlush(f);
  return true;
}

}  // namespace

PString ChatTypeKey(PString& inputLine, uint8_t key) {
  if (key != 0 && key != 8 && key != 13 && key != 22 && key != 27) {
    if (inputLine.length >= InputMax) return PString{};
    Append(inputLine, static_cast<char>(key));
    return PS(std::string_view(reinterpret_cast<const char*>(&key), 1));
  }
  if (key == 8 && inputLine.length > 0) {
    --inputLine.length;
    return PS("\b \b");
  }
  return PString{};
}

void NodeChat(DoorContext& ctx) {
  const PString path = SharedFilePath(ChatFile);
  TextFile f;

  // 1. The entry line, then an empty line.
  if (!WriteChatLine(f, path, AnsiColour({35}) + "+" + ctx.userName, true)) return;
  TextClose(f);

  // 2. Both screens cleared.
  PString inputLine;
  PString lineRead;
  PString lastShown;
  bool inputShown = false;
  ClrScr();
  SendString(AnsiClearScreen());

  // 3. A pass per key or poll, until the line typed is "/x".
  while (!(inputLine == "/x")) {
    bool busy = false;
    ctx.lastKey = GetKey();
    if (KeyPressed()) ctx.lastKey = ReadKey();
    if (ctx.lastKey != 0) busy = true;

    if (!inputShown) SendString(AnsiGoto(1, 1) + AnsiClearToLineEnd() + inputLine);
    inputShown = true;

    if (ctx.lastKey == 13) {
      if (!(inputLine == "/x")) {
        SendString(AnsiGoto(1, 1) + AnsiClearToLineEnd() + AnsiSavePosition() + AnsiColour({0, 1, 44}));
        PString message = ctx.userName + AnsiColour({0, 1, 32}) + ": " + inputLine + AnsiColour({33});
        if (!WriteChatLine(f, path, message, false)) {
          ctx.lastKey = 0;
          return;
        }
        TextClose(f);
        inputLine = PString{};
      }
    } else {
      SendString(ChatTypeKey(inputLine, ctx.lastKey));
    }

    // Poll. A missing file (a node has left and erased it) and an empty
    // one (a node is about to write it) change nothing. Only the first
    // line is read, at most 255 characters, whatever the file holds.
    const int polled = SharedReadFirstLine(path, lineRead);
    if (polled == SharedRefused || polled == SharedDenied) {
      Refuse(path, polled);
      ctx.lastKey = 0;  // back to the menu, whatever key came last
      return;
    }

    if (!(lineRead == lastShown)) {
      // Sent in pieces, so that a line of 255 characters keeps the return
      // to the typing position after it.
      SendString(AnsiSavePosition() + AnsiGoto(24, 1));
      SendString(lineRead);
      SendString("\r\n\n" + AnsiRestorePosition() + AnsiColour({0, 1, 44}));
      inputShown = false;
      lastShown = lineRead;
      busy = true;
    }

    // Nothing happened: give the time slice away until the next tick, key
    // or byte, so a node in the chat costs what one at the menu costs.
    if (!busy) Idle();
  }

  // 4.-6. The leave line is written through at once, so the other nodes
  // can show it during the wait; then the file is erased.
  if (!WriteChatLine(f, path, AnsiColour({36}) + "-" + ctx.userName, false)) {
    ctx.lastKey = 0;
    return;
  }
  Delay(LeaveWaitMs);
  TextClose(f);
  SharedErase(path);
}
