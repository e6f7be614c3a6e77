// The DOOR.SYS reader: port, speed, local display, the caller's name, the
// seconds left, the graphics mode and the BBS name, then the port set-up
// and the questions about ANSI and 8-bit graphics.
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/terminal_codes.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/video.h"

namespace {

// Line 1: the fourth character is the port number, one digit ("COM1:" 1,
// "COM0:" no port). False when the line is corrupt.
bool PortFromComLine(const PString& line, uint16_t& port) {
  uint8_t digit = CharAt(line, 4);
  if (digit < '0' || digit > '9') return false;
  port = static_cast<uint16_t>(digit - '0');
  return true;
}

void SkipLines(TextFile& f, int n) {
  for (int i = 0; i < n; ++i) TextSkipLine(f);
}

}  // namespace

void ReadDoorSys(DoorContext& ctx) {
  PString parameter = ParamStr(1);
  TextFile dropFile;
  if (!TextOpenRead(dropFile, parameter)) DropFileNotFound(parameter);

  uint16_t port = 0;
  if (!PortFromComLine(TextReadLine(dropFile), port)) {
    WriteLocalLine(Std(parameter) + " COM port corrupt!");
    Halt(2);
  }

  int64_t rate = 0;
  bool speedIsNumber = ValNumber64(View(TextReadLine(dropFile)), rate);
  uint16_t speed = speedIsNumber ? SpeedFromNumber(rate) : 0;
  uint8_t dataBits = static_cast<uint8_t>(TextReadNumberLine(dropFile) & 0xFF);
  SkipLines(dropFile, 2);

  if (!speedIsNumber) port = 0;
  if (speed < 9600 && port != 0) ctx.slowLink = true;

  if (CharAt(TextReadLine(dropFile), 1) == 'N') {
    localEcho = false;
  }

  SkipLines(dropFile, 3);
  ctx.userName = TextReadLine(dropFile);
  SkipLines(dropFile, 7);

  TimeLeftTicks.store(TicksFromSeconds(TextReadNumberLine(dropFile)));

  TextSkipLine(dropFile);
  bool ansiVouched = TextReadLine(dropFile) == "GR";

  SetUpPort(port, speed);

  if (!ansiVouched) CheckAnsi(ctx, 9, PS("\r\n\n\n\nReturning to the BBS..."));

  if (dataBits == 7) {
    SendString(PS("\n\n\n\rGhoulrun needs 8 bit IBM graphics. Do you have it? (y/n) "));
    if (AskYesNo(ctx) == 'N') {
      SendString(AnsiGoto(24, 1) + "Returning to the BBS...");
      Halt(0);
    }
  }

  for (int i = 0; i < 15; ++i) {
    if (!TextEof(dropFile)) ctx.bbsName = TextReadLine(dropFile);
  }
  if (TextEof(dropFile)) ctx.bbsName = PS("the BBS");

  TextClose(dropFile);
}
