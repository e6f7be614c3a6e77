// The high-score list screen. It only reads "GHOULRUN.HIG"; the ranking
// replaces the file in one step, so the list shown is always a whole one.
#include <string>

#include "console/console.h"
#include "services/call_guard.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "scores/scores.h"

namespace {

constexpr int ListRows = 10;
constexpr int NameAndDots = 51;  // a name and its dots fill columns 15 to 65

std::string Repeat(char ch, int count) { return std::string(static_cast<size_t>(count), ch); }

}  // namespace

void ShowHighScores(DoorContext& ctx) {
  SendString(PS("\x1b[1;44;33m\x1b[2J\x1b[H" + Repeat('\xC4', 30) + "\x1b[31mGhoulrun High Scores\x1b[33m" +
                Repeat('\xC4', 30) + "\n\r\x1b[37m"));
  TextFile list;
  if (!TextOpenRead(list, PS("GHOULRUN.HIG"))) {
    SendString(PS("NONE YET!\n\r"));
    return;
  }
  // Always ten rows: past the end of the file the lines read empty.
  for (int place = 1; place <= ListRows; ++place) {
    PString name = TextReadLine(list);
    PString score = TextReadLine(list);
    SendString(PS(place == 1 ? "\x1b[35m" : "\x1b[33m"));
    // The place numbers end in column 13 and the names start in column 15.
    SendString(PS(place < 10 ? "\x1b[12C" : "\x1b[11C") + IntStr(place) + " " + name);
    SendString(PS("\x1b[34m"));
    if (name.length <= 50)
      for (int i = name.length; i < NameAndDots; ++i) SendChar('.');
    SendString(PS(place == 1 ? "\x1b[37m" : "\x1b[32m"));
    SendString(score + "\n\r");
  }
  SendString(PS("\x1b[0m[Any Key]"));
  do {
    ctx.lastKey = GetKey();
    CheckCall(ctx);
    if (ctx.lastKey == 0) Idle();
  } while (ctx.lastKey == 0);
  SendString(PS("\x1b[1m\x1b[2J"));
  TextClose(list);
}
