// The DOOR.SYS reader: port, speed, local display, the caller's name, the
// seconds left, the graphics mode and the BBS name, read into a record
// and given back as the call's set-up, with the questions about ANSI and
// 8-bit graphics where the file does not vouch for them.
#include <cstdint>
#include <string>
#include <string_view>

#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "dropfile/records.h"
#include "platform/dos.h"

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

CallSetUp DoorSysSetUp(const std::string& parameter, std::string_view bytes) {
  const DoorSysRecord r = ParseDoorSys(bytes);
  CallSetUp s;
  if (r.comCorrupt) {
    s.refusal = Refusal(SetUpStep::Reading,
                        FileLogLine(parameter, "line 1 names no COM port (COM port corrupt), exit code 2"),
                        parameter + " COM port corrupt!", 2);
    return s;
  }
  if (r.badNumberLine != 0) {
    // Line 3 is read before anything is set, line 18 where the time is.
    s.refusal.step = r.badNumberLine == 18 ? SetUpStep::Time : SetUpStep::Reading;
    s.refusal.log =
        FileLogLine(parameter, "line " + std::to_string(r.badNumberLine) + " is not a number: run-time error 106");
    s.refusal.runError = true;
    s.refusal.exitCode = ErrorBadNumber;
  }
  if (!r.speedIsNumber)
    s.notes.push_back({SetUpStep::Line,
                       FileLogLine(parameter, "line 2 (the speed) is not a number: no port is opened")});

  s.userName = r.userName;
  s.bbsName = r.bbsName;
  s.echoOff = r.echoOff;
  s.ticks = r.ticks;
  s.port = r.port;
  s.speed = s.linkSpeed = r.speed;
  s.language = r.ansiVouched ? TerminalLanguage::Ansi : TerminalLanguage::Ask;
  s.probeTicks = 9;
  s.graphicsAsked = r.dataBits == 7;
  s.goodbyesSayTheBbs = true;
  return s;
}
