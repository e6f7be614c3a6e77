// The high-score list screen. It only reads "GHOULRUN.HIG"; the ranking
// replaces the file in one step, so the list shown is always a whole one.
// The names and score lines are the file's text, which came from drop
// files and sysops' editors: they are shown with their control bytes as
// stand-ins, so no name reaches a caller's terminal as a sequence.
#include <string>

#include "console/console.h"
#include "console/plain_text.h"
#include "console/terminal_codes.h"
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
  SendString(AnsiColour({1, 44, 33}) + AnsiClearScreen() + AnsiHome() + Repeat('\xC4', 30) + AnsiColour({31}) +
             "Ghoulrun High Scores" + AnsiColour({33}) + Repeat('\xC4', 30) + "\n\r" + AnsiColour({37}));
  TextFile list;
  if (!TextOpenRead(list, PS("GHOULRUN.HIG"))) {
    SendString(PS("NONE YET!\n\r"));
    return;
  }
  // Always ten rows: past the end of the file the lines read empty.
  for (int place = 1; place <= ListRows; ++place) {
    PString name = PlainText(TextReadLine(list));
    PString score = PlainText(TextReadLine(list));
    SendString(AnsiColour({place == 1 ? 35 : 33}));
    // The place numbers end in column 13 and the names start in column 15.
    SendString(AnsiRight(place < 10 ? 12 : 11) + IntStr(place) + " " + name);
    SendString(AnsiColour({34}));
    if (name.length <= 50)
      for (int i = name.length; i < NameAndDots; ++i) SendChar('.');
    SendString(AnsiColour({place == 1 ? 37 : 32}));
    SendString(score + "\n\r");
  }
  SendString(AnsiColour({0}) + "[Any Key]");
  do {
    ctx.lastKey = GetKey();
    CheckCall(ctx);
    if (SysopChatHeld()) break;  // the chat cleared the list: back to the menu
    if (ctx.lastKey == 0) Idle();
  } while (ctx.lastKey == 0);
  SendString(AnsiColour({1}) + AnsiClearScreen());
  TextClose(list);
}
