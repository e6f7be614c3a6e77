// The line chat between the nodes through the shared chat file
// "swapfile.~2H" in the chat directory (GHOULRUN_CHAT_DIR, else the current
// directory). Whoever speaks replaces the file with one line; every node in
// the chat rereads the file's first line and shows it when it differs from
// the line it showed last.
//
// The chat file's name is fixed and its directory may be writable by other
// local users: it is never opened through a symbolic link nor used unless
// it is a regular file with one name (platform/files/shared_file.h). Such a file,
// and one that the door's user may not open or create (another user's file
// kept to himself, a directory the door may not write), is refused with a
// local message and the user is back in the menu. A file the system fails
// to write or read (a full or read-only disk) ends the chat the same way,
// never the call.
//
// Lines come from other nodes and names from drop files: what the chat
// shows of them has every control byte as a stand-in, except the chat's own
// colour sequences, so no line can clear a screen, ring a bell or send any
// other sequence to a caller's terminal. The file keeps the bytes.
//
// The time limit runs in the chat, and the sysop's F1, F2 and F3 act there,
// as at every other wait. Every way out of the chat writes the leave line:
// "/x", a file that can no longer be used, and the end of the call in the
// chat (a hang-up, a signal, the time limit, F1), through an exit
// procedure installed while the chat runs.
#include "main/node_chat.h"

#include <string>

#include "console/console.h"
#include "console/plain_text.h"
#include "console/terminal_codes.h"
#include "services/call_guard.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/shared_file.h"
#include "platform/speaker.h"
#include "platform/video.h"

namespace {

constexpr std::string_view ChatFile = "swapfile.~2H";
constexpr int InputMax = 79;
constexpr uint16_t LeaveWaitMs = 500;

// The chat's own colours, which its lines carry: the entry line's, the
// leave line's, a message's text and its end.
PString EntryColour() { return AnsiColour({35}); }
PString LeaveColour() { return AnsiColour({36}); }
PString TextColour() { return AnsiColour({0, 1, 32}); }
PString EndColour() { return AnsiColour({33}); }

// The chat of this node while it runs, for the exit procedure that writes
// the leave line when the call ends in the chat.
struct ChatSession {
  bool active = false;
  PString path;
  PString leaveLine;
  ExitProcedure savedExit = nullptr;
};
ChatSession session;

// Tells the sysop why the chat ends, on the local screen and in the log.
void ChatEnds(const PString& path, int outcome) {
  std::string text;
  if (outcome == SharedDenied) {
    text = "Chat file " + Std(path) + " may not be used by this node: chat refused";
  } else if (outcome == SharedFailed) {
    text = "Chat file " + Std(path) + " cannot be used (" + SystemReason(errno) + "): chat ends";
  } else {
    text = "Chat file " + Std(path) + " is not a plain file: chat refused";
  }
  WriteLocalLine(text);
  LogEvent(text);
}

// Writes the leave line through at once, waits so that the other nodes can
// show it, then erases the file. Nothing here ends the program: a file that
// can no longer be written is simply left.
void WriteLeaveLine() {
  TextFile f;
  if (SharedRewrite(f, session.path, View(session.leaveLine + "\r\n")) == SharedOk) {
    Delay(LeaveWaitMs);
    SharedClose(f);
  }
  SharedErase(session.path);
}

// The exit procedure of a call that ends in the chat.
void ChatExit() {
  ExitProc = session.savedExit;
  if (session.active) {
    session.active = false;
    WriteLeaveLine();
  }
}

void StartSession(const PString& path, const PString& leaveLine) {
  session.path = path;
  session.leaveLine = leaveLine;
  session.active = true;
  session.savedExit = ExitProc;
  ExitProc = ChatExit;
}

// Leaves the chat: with `writeLeave`, the leave line first. The exit
// procedure is taken out of the chain again.
void EndSession(bool writeLeave) {
  if (writeLeave && session.active) WriteLeaveLine();
  session.active = false;
  if (ExitProc == ChatExit) ExitProc = session.savedExit;
}

bool ColourAt(const PString& line, int at, const PString& colour) {
  if (at + colour.length > line.length) return false;
  for (int i = 0; i < colour.length; ++i)
    if (line.chars[at + i] != colour.chars[i]) return false;
  return true;
}

}  // namespace

PString ChatShownLine(const PString& line) {
  const PString colours[] = {EntryColour(), LeaveColour(), TextColour(), EndColour()};
  PString shown;
  int at = 0;
  while (at < line.length) {
    bool own = false;
    for (const PString& colour : colours) {
      if (ColourAt(line, at, colour)) {
        for (int i = 0; i < colour.length; ++i) Append(shown, colour.chars[i]);
        at += colour.length;
        own = true;
        break;
      }
    }
    if (own) continue;
    const uint8_t ch = static_cast<uint8_t>(line.chars[at++]);
    Append(shown, IsControlByte(ch) ? ControlStandIn : static_cast<char>(ch));
  }
  return shown;
}

PString ChatTypeKey(PString& inputLine, uint8_t key) {
  if (key != 0 && key != 8 && key != 13 && key != 22 && key != 27) {
    if (inputLine.length >= InputMax) return PString{};
    Append(inputLine, static_cast<char>(key));
    const char shown = IsControlByte(key) ? ControlStandIn : static_cast<char>(key);
    return PS(std::string_view(&shown, 1));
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
  const int entered = SharedRewrite(f, path, View(EntryColour() + "+" + ctx.userName + "\r\n\r\n"));
  if (entered != SharedOk) {
    ChatEnds(path, entered);
    return;
  }
  StartSession(path, LeaveColour() + "-" + ctx.userName);
  if (SharedClose(f) != SharedOk) {
    ChatEnds(path, SharedFailed);
    EndSession(true);
    ctx.lastKey = 0;
    return;
  }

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
    // The time limit ends the call here as at every wait (the exit
    // procedure writes the leave line). Of the local keys the sysop's F1,
    // F2 and F3 act as at every wait, other keys without a character code
    // are dropped, and a character is typed as it comes.
    CheckLineAndTime();
    ctx.lastKey = GetKey();
    if (KeyPressed()) ctx.lastKey = TakeLocalKey();
    if (ctx.lastKey != 0) busy = true;

    if (!inputShown) SendString(AnsiGoto(1, 1) + AnsiClearToLineEnd() + PlainText(inputLine));
    inputShown = true;

    if (ctx.lastKey == 13) {
      if (!(inputLine == "/x")) {
        SendString(AnsiGoto(1, 1) + AnsiClearToLineEnd() + AnsiSavePosition() + AnsiColour({0, 1, 44}));
        const PString message = ctx.userName + TextColour() + ": " + inputLine + EndColour();
        int written = SharedRewrite(f, path, View(message + "\r\n"));
        if (written == SharedOk) written = SharedClose(f);
        if (written != SharedOk) {
          ChatEnds(path, written);
          EndSession(written == SharedFailed);
          ctx.lastKey = 0;
          return;
        }
        inputLine = PString{};
      }
    } else {
      SendString(ChatTypeKey(inputLine, ctx.lastKey));
    }

    // Poll. A missing file (a node has left and erased it) and an empty
    // one (a node is about to write it) change nothing. Only the first
    // line is read, at most 255 characters, whatever the file holds.
    const int polled = SharedReadFirstLine(path, lineRead);
    if (polled == SharedRefused || polled == SharedDenied || polled == SharedFailed) {
      ChatEnds(path, polled);
      // A refused name is left as found; after a failure the leave line is
      // tried.
      EndSession(polled == SharedFailed);
      ctx.lastKey = 0;  // back to the menu, whatever key came last
      return;
    }

    if (!(lineRead == lastShown)) {
      // Sent in pieces, so that a line of 255 characters keeps the return
      // to the typing position after it.
      SendString(AnsiSavePosition() + AnsiGoto(24, 1));
      SendString(ChatShownLine(lineRead));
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
  EndSession(true);
}
