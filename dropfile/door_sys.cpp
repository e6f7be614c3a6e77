// The DOOR.SYS reader: port, speed, local display, the caller's name, the
// seconds left, the graphics mode and the BBS name, read into a record
// first; then the port set-up and the questions about ANSI and 8-bit
// graphics.
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/terminal_codes.h"
#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "dropfile/records.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/log.h"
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

}  // namespace

DoorSysRecord ParseDoorSys(std::string_view bytes) {
  DoorSysRecord r;
  DropText text = DropTextOf(bytes);
  if (!PortFromComLine(DropReadLine(text), r.port)) {
    r.comCorrupt = true;
    return r;
  }

  int64_t rate = 0;
  r.speedIsNumber = DropNumber(View(DropReadLine(text)), rate);
  r.speed = r.speedIsNumber ? SpeedFromNumber(rate) : 0;
  int32_t dataBits = 0;
  if (!DropReadNumberLine(text, dataBits)) {
    r.badNumberLine = 3;
    return r;
  }
  r.dataBits = static_cast<uint8_t>(dataBits & 0xFF);
  DropSkipLines(text, 2);
  if (!r.speedIsNumber) r.port = 0;

  r.echoOff = CharAt(DropReadLine(text), 1) == 'N';
  DropSkipLines(text, 3);
  r.userName = DropReadLine(text);
  DropSkipLines(text, 7);

  int32_t seconds = 0;
  if (!DropReadNumberLine(text, seconds)) {
    r.badNumberLine = 18;
    return r;
  }
  r.ticks = TicksFromSeconds(seconds);
  DropSkipLine(text);
  r.ansiVouched = DropReadLine(text) == "GR";

  // Fifteen lines while the file has them; a file that ends before line 36
  // leaves "the BBS".
  for (int i = 0; i < 15; ++i)
    if (!DropEof(text)) r.bbsName = DropReadLine(text);
  if (DropEof(text)) r.bbsName = PS("the BBS");
  return r;
}

void ReadDoorSys(DoorContext& ctx) {
  std::string parameter = DropFileParameter();
  std::string bytes;
  if (!DropFileBytes(parameter, bytes)) DropFileNotFound(parameter);
  DoorSysRecord r = ParseDoorSys(bytes);

  if (r.comCorrupt) {
    LogEventF("%s: line 1 names no COM port (COM port corrupt), exit code 2", parameter.c_str());
    WriteLocalLine(parameter + " COM port corrupt!");
    Halt(2);
  }
  if (r.badNumberLine != 0) {
    LogEventF("%s: line %d is not a number: run-time error 106", parameter.c_str(), r.badNumberLine);
    RunError(ErrorBadNumber);
  }
  if (!r.speedIsNumber) LogEventF("%s: line 2 (the speed) is not a number: no port is opened", parameter.c_str());

  if (r.speed < 9600 && r.port != 0) ctx.slowLink = true;
  if (r.echoOff) localEcho = false;
  ctx.userName = r.userName;
  TimeLeftTicks.store(r.ticks);

  SetUpPort(r.port, r.speed);

  const TerminalLanguage language =
      SettingOverDropFile(r.ansiVouched ? TerminalLanguage::Ansi : TerminalLanguage::Ask);
  if (language == TerminalLanguage::Avatar) ctx.ansiCursor = false;
  if (language == TerminalLanguage::Ask) CheckAnsi(ctx, 9, PS("\r\n\n\n\nReturning to the BBS..."));

  if (r.dataBits == 7) {
    SendString(PS("\n\n\n\rGhoulrun needs 8 bit IBM graphics. Do you have it? (y/n) "));
    if (AskYesNo(ctx) == 'N') {
      SendString(AnsiGoto(24, 1) + "Returning to the BBS...");
      Halt(0);
    }
  }

  ctx.bbsName = r.bbsName;
  ApplySettingBbsName(ctx);
}
