// The DORINFO reader (DORINFO1.DEF and the like): the BBS name, port and
// speed, the caller's names, the graphics mode and the minutes left, read
// into a record and given back as the call's set-up, with the ANSI
// question for a caller without ANSI.
#include <cstdint>
#include <string>
#include <string_view>

#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "dropfile/records.h"
#include "platform/dos.h"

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

CallSetUp DorinfoSetUp(const std::string& parameter, std::string_view bytes) {
  const DorinfoRecord r = ParseDorinfo(bytes);
  CallSetUp s;
  if (r.comCorrupt) {
    s.refusal = Refusal(SetUpStep::Reading, FileLogLine(parameter, "line 4 names no COM port (COM port corrupt)"),
                        parameter + " COM port corrupt!");
    return s;
  }
  if (r.baudCorrupt) {
    s.refusal = Refusal(SetUpStep::Reading, FileLogLine(parameter, "line 5 holds no speed (baud rate corrupt)"),
                        parameter + " baud rate corrupt!");
    return s;
  }
  s.bbsName = r.bbsName;
  s.firstName = r.firstName;
  s.lastName = r.lastName;
  s.userName = r.firstName + ' ' + r.lastName;
  s.port = r.port;
  s.speed = s.linkSpeed = r.speed;
  s.language = r.graphics == "2"   ? TerminalLanguage::Avatar
               : r.graphics == "0" ? TerminalLanguage::Ask
                                   : TerminalLanguage::Ansi;
  // The minutes line is read after the question, so its fault comes then;
  // the time it gives runs during the question too, so that an unanswered
  // question cannot hold the node, and is set again after it, so that the
  // question's time is not counted against the call.
  if (r.minutesBad) {
    s.timeGiven = false;
    s.refusal.step = SetUpStep::AfterQuestions;
    s.refusal.log = FileLogLine(parameter, "line 12 (the minutes left) is not a number: run-time error 106");
    s.refusal.runError = true;
    s.refusal.exitCode = ErrorBadNumber;
  }
  s.ticks = r.ticks;
  s.timeAgain = true;
  return s;
}
