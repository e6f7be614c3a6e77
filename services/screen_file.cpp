// The sysop's ANSI screen files: sent to the caller byte for byte through
// the console, which also mirrors them locally. The byte 01h is a pause: it
// is not sent, and the sending waits there for a key. A key that arrives
// while the file is being sent stops the sending and stays waiting for the
// caller of ShowScreen.
#include "services/screen_file.h"

#include <cstring>

#include "console/console.h"
#include "services/call_guard.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace {

constexpr uint8_t PauseByte = 0x01;
constexpr uint8_t CtrlZ = 0x1A;
constexpr int SauceSize = 128;
constexpr int SauceCommentsOffset = 104;  // number of 64-byte comment lines
constexpr int CommentHeaderSize = 5;      // "COMNT"
constexpr int CommentLineSize = 64;

bool BytesAt(ByteFile& f, int64_t position, const char* expected, int length) {
  ByteSeek(f, position);
  for (int i = 0; i < length; ++i)
    if (ByteRead(f) != static_cast<uint8_t>(expected[i])) return false;
  return true;
}

// Where the screen's own bytes end. A drawing program may have appended a
// SAUCE record (its last 128 bytes begin "SAUCE00"), optionally preceded by
// a comment block ("COMNT" and 64 bytes per line) and by the Ctrl-Z that
// ends the text: none of that is part of the screen, so it is neither sent
// nor read as pauses. Leaves the file positioned at its start.
int64_t ScreenEnd(ByteFile& f) {
  int64_t size = ByteFileSize(f);
  int64_t end = size;
  if (size >= SauceSize && BytesAt(f, size - SauceSize, "SAUCE00", 7)) {
    end = size - SauceSize;
    ByteSeek(f, end + SauceCommentsOffset);
    int64_t comments = CommentHeaderSize + CommentLineSize * int64_t{ByteRead(f)};
    if (comments > CommentHeaderSize && end >= comments &&
        BytesAt(f, end - comments, "COMNT", CommentHeaderSize))
      end -= comments;
    if (end > 0) {
      ByteSeek(f, end - 1);
      if (ByteRead(f) == CtrlZ) --end;
    }
  }
  ByteSeek(f, 0);
  return end;
}

}  // namespace

void ShowScreen(DoorContext& ctx, PString baseName) {
  ByteFile file;
  if (!ByteOpenRead(file, baseName + ".ANS")) {
    SendString("\n\n\rError! " + baseName + " is missing, please tell the SysOp.");
    SendString(PS("\n\rIf you know what this was supposed to say, "));
    SendString(PS("\n\rplease continue normally.\r\n"));
    return;
  }
  int64_t end = ScreenEnd(file);
  bool lastWasSent = false;
  bool chatHeld = false;
  for (int64_t position = 0; position < end && !chatHeld;) {
    ctx.lastKey = ByteRead(file);
    ++position;
    if (ctx.lastKey == PauseByte) {
      lastWasSent = false;
      do {
        ctx.lastKey = GetKey();
        CheckCall(ctx);
        // The sysop's chat cleared the screen: the rest is not sent.
        chatHeld = SysopChatHeld();
        if (ctx.lastKey == 0 && !chatHeld) Idle();
      } while (ctx.lastKey == 0 && !chatHeld);
    } else {
      lastWasSent = true;
      SendChar(ctx.lastKey);
    }
    if (!ReceiveEmpty() || KeyPressed() || SysopChatPending()) break;
  }
  // A byte of the screen is never a key: were it left in lastKey, a screen
  // whose last byte sent is a "Q" would end the call at the menu.
  if (lastWasSent) ctx.lastKey = 0;
  // Whatever the screen drew may lie over the last-minute warning.
  if (end > 0) WarningOverdrawn();
  ByteClose(file);
}
