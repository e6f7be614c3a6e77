// The DORINFO reader (DORINFO1.DEF and the like): the BBS name, port and
// speed, the caller's names, the graphics mode and the minutes left, read
// into a record first; then the port set-up and, for a caller without
// ANSI, the ANSI question.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/plain_text.h"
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

// Line 4: the text from the fourth character on is the port number ("COM1"
// 1, "COM10" 10; "COM1:" is not a number). A number beyond 16 bits, or a
// negative one, names no port either and counts as corrupt.
bool PortFromComLine(const PString& line, uint16_t& port) {
  std::string_view text = View(line);
  int32_t value = 0;
  if (text.size() < 4 || !DropNumber32(text.substr(3), value)) return false;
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
  if (!DropNumber(text, rate)) return false;
  speed = SpeedFromNumber(rate);
  return true;
}

}  // namespace

DorinfoRecord ParseDorinfo(std::string_view bytes) {
  DorinfoRecord r;
  DropText text = DropTextOf(bytes);
  r.bbsName = DropReadLine(text);
  DropSkipLines(text, 2);
  if (!PortFromComLine(DropReadLine(text), r.port)) {
    r.comCorrupt = true;
    return r;
  }
  if (!SpeedFromBaudLine(DropReadLine(text), r.speed)) {
    r.baudCorrupt = true;
    return r;
  }
  DropSkipLine(text);
  r.firstName = DropReadLine(text);
  r.lastName = DropReadLine(text);
  DropSkipLine(text);
  r.graphics = DropReadLine(text);
  DropSkipLine(text);
  int32_t minutes = 0;
  r.minutesBad = !DropReadNumberLine(text, minutes);
  r.ticks = TicksFromMinutes(minutes);
  return r;
}

void ReadDorinfo(DoorContext& ctx) {
  std::string parameter = DropFileParameter();
  std::string bytes;
  if (!DropFileBytes(parameter, bytes)) DropFileNotFound(parameter);
  DorinfoRecord r = ParseDorinfo(bytes);

  ctx.bbsName = r.bbsName;
  ApplySettingBbsName(ctx);
  if (r.comCorrupt) {
    LogEventF("%s: line 4 names no COM port (COM port corrupt)", parameter.c_str());
    WriteLocalLine(parameter + " COM port corrupt!");
    Halt(0);
  }
  if (r.baudCorrupt) {
    LogEventF("%s: line 5 holds no speed (baud rate corrupt)", parameter.c_str());
    WriteLocalLine(parameter + " baud rate corrupt!");
    Halt(0);
  }

  ctx.firstName = r.firstName;
  ctx.lastName = r.lastName;
  ctx.userName = ctx.firstName + ' ' + ctx.lastName;

  SetUpPort(r.port, r.speed);
  if (r.speed < 9600 && r.port != 0) ctx.slowLink = true;
  const TerminalLanguage language = SettingOverDropFile(
      r.graphics == "2" ? TerminalLanguage::Avatar : r.graphics == "0" ? TerminalLanguage::Ask : TerminalLanguage::Ansi);
  if (language == TerminalLanguage::Avatar) ctx.ansiCursor = false;
  if (language == TerminalLanguage::Ask) {
    // The caller's time limit runs during the question too, so that an
    // unanswered question cannot hold the node; the time it takes is not
    // counted against the call (the time left is set again below).
    if (!r.minutesBad) TimeLeftTicks.store(r.ticks);
    CheckAnsi(ctx, 18, AnsiGoto(24, 1) + "Returning to " + PlainText(ctx.bbsName) + "...");
  }

  // The minutes line is read after the question, so its fault comes then.
  if (r.minutesBad) {
    LogEventF("%s: line 12 (the minutes left) is not a number: run-time error 106", parameter.c_str());
    RunError(ErrorBadNumber);
  }
  TimeLeftTicks.store(r.ticks);
}
