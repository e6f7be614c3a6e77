// The DORINFO reader (DORINFO1.DEF and the like): the BBS name, port and
// speed, the caller's names, the graphics mode and the minutes left, then
// the port set-up and, for a caller without ANSI, the ANSI question.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/terminal_codes.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/video.h"

namespace {

// Line 4: the text from the fourth character on is the port number ("COM1"
// 1, "COM10" 10; "COM1:" is not a number). A number beyond 16 bits, or a
// negative one, names no port either and counts as corrupt.
bool PortFromComLine(const PString& line, uint16_t& port) {
  std::string_view text = View(line);
  int32_t value = 0;
  if (text.size() < 4 || !ValNumber(text.substr(3), value)) return false;
  if (value < 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Line 5: the text up to the first blank is the speed ("2400 BAUD,N,8,1").
bool SpeedFromBaudLine(const PString& line, uint16_t& speed) {
  std::string_view text = View(line);
  size_t blank = text.find(' ');
  if (blank != std::string_view::npos) text = text.substr(0, blank);
  int64_t rate = 0;
  if (!ValNumber64(text, rate)) return false;
  speed = SpeedFromNumber(rate);
  return true;
}

}  // namespace

void ReadDorinfo(DoorContext& ctx) {
  PString parameter = ParamStr(1);
  TextFile dropFile;
  if (!TextOpenRead(dropFile, parameter)) DropFileNotFound(parameter);

  ctx.bbsName = TextReadLine(dropFile);
  TextSkipLine(dropFile);
  TextSkipLine(dropFile);

  uint16_t port = 0;
  if (!PortFromComLine(TextReadLine(dropFile), port)) {
    WriteLocalLine(Std(parameter) + " COM port corrupt!");
    Halt(0);
  }
  uint16_t speed = 0;
  if (!SpeedFromBaudLine(TextReadLine(dropFile), speed)) {
    WriteLocalLine(Std(parameter) + " baud rate corrupt!");
    Halt(0);
  }

  TextSkipLine(dropFile);
  ctx.firstName = TextReadLine(dropFile);
  ctx.lastName = TextReadLine(dropFile);
  ctx.userName = ctx.firstName + ' ' + ctx.lastName;

  TextSkipLine(dropFile);
  PString graphics = TextReadLine(dropFile);

  SetUpPort(port, speed);
  if (speed < 9600 && port != 0) ctx.slowLink = true;
  if (graphics == "2") ctx.ansiCursor = false;
  if (graphics == "0")
    CheckAnsi(ctx, 18, AnsiGoto(24, 1) + "Returning to " + ctx.bbsName + "...");

  TextSkipLine(dropFile);
  TimeLeftTicks.store(TicksFromMinutes(TextReadNumberLine(dropFile)));

  TextClose(dropFile);
}
