// The readers of four more text drop files: CHAIN.TXT (WWIV), DOORFILE.SR
// (the lowest common file many BBSes write), CALLINFO.BBS (Wildcat! 2, the
// RBBS layout) and SFDOORS.DAT (Spitfire). Each file's lines go into one
// record, and one record gives all four their call's set-up: the names,
// the BBS name, the time left and the node, the port and its speed, and
// the questions about ANSI and IBM graphics where the file does not vouch
// for them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "dropfile/records.h"
#include "platform/dos.h"

namespace {

// A file's first lines, by number from 1; a line past the end of the file
// is empty and not there.
struct NumberedLines {
  std::vector<PString> text;
  int present = 0;  // lines the file has, of those read
};

NumberedLines FirstLines(std::string_view bytes, int count) {
  NumberedLines lines;
  DropText file = DropTextOf(bytes);
  for (int n = 1; n <= count; ++n) {
    if (!DropEof(file)) ++lines.present;
    lines.text.push_back(DropReadLine(file));
  }
  return lines;
}

bool Has(const NumberedLines& lines, int n) { return n <= lines.present; }
std::string_view Line(const NumberedLines& lines, int n) { return View(lines.text[static_cast<size_t>(n - 1)]); }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameWord(std::string_view text, std::string_view word) {
  text = Trimmed(text);
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (UpCase(text[i]) != word[i]) return false;
  return true;
}

bool Blank(std::string_view text) { return Trimmed(text).empty(); }

// A port line: a number ("1", " 0 ") or COMn with or without its colon,
// in any case ("COM2", "com2:"). False for anything else, and for a number
// beyond 16 bits or below 0.
bool PortFromText(std::string_view text, uint16_t& port) {
  text = Trimmed(text);
  if (text.size() >= 3 && SameWord(text.substr(0, 3), "COM")) {
    text.remove_prefix(3);
    if (!text.empty() && text.back() == ':') text.remove_suffix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  int64_t value = 0;
  if (!DropNumber(text, value) || value < 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// A speed line: a whole number of bits per second, 0 or more.
bool SpeedFromText(std::string_view text, int64_t& speed) {
  return DropNumber(text, speed) && speed >= 0;
}

// A line that holds the number 1 ("1", " 1 "): the file vouches for it.
bool SaysOne(std::string_view text) {
  int64_t value = 0;
  return DropNumber(text, value) && value == 1;
}

// A node line; 0 for anything that names no node (the node is only for
// the log, so a bad one is no fault).
int NodeFrom(std::string_view text) {
  int64_t value = 0;
  return DropNumber(text, value) && value > 0 && value <= 65535 ? static_cast<int>(value) : 0;
}

// The time-left line as minutes (or seconds): false when the line is there
// and holds no number; past the end of the file the number is 0.
bool TimeFrom(const NumberedLines& lines, int n, int64_t& value) {
  value = 0;
  return !Has(lines, n) || DropNumber(Line(lines, n), value);
}

// Seconds that may have a fraction ("3600.00"): its whole seconds.
bool SecondsFrom(const NumberedLines& lines, int n, int64_t& seconds) {
  seconds = 0;
  if (!Has(lines, n)) return true;
  std::string_view text = Trimmed(Line(lines, n));
  size_t point = text.find('.');
  if (point != std::string_view::npos) {
    std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos) return false;
    text = text.substr(0, point);
  }
  return DropNumber(text, seconds);
}

void Fault(CallerFileRecord& r, CallerFileFault fault, int line) {
  r.fault = fault;
  r.faultLine = line;
  r.port = 0;
  r.linkSpeed = r.portSpeed = 0;
  r.ticks = 0;
}

// The port and speed lines in the order they are checked: a local speed
// (`local`) leaves the port line unread; port 0 is a local caller and
// leaves the speed unread; a speed of 0 is a local caller too.
bool PortAndSpeed(CallerFileRecord& r, const NumberedLines& lines, int portLine, int speedLine,
                  bool local) {
  if (local) return true;
  if (!PortFromText(Line(lines, portLine), r.port)) {
    Fault(r, CallerFileFault::ComPort, portLine);
    return false;
  }
  if (r.port == 0) return true;
  int64_t speed = 0;
  if (!SpeedFromText(Line(lines, speedLine), speed)) {
    Fault(r, CallerFileFault::BaudRate, speedLine);
    return false;
  }
  if (speed == 0) r.port = 0;
  r.linkSpeed = r.portSpeed = SpeedFromNumber(speed);
  return true;
}

void Minutes(CallerFileRecord& r, const NumberedLines& lines, int n) {
  int64_t minutes = 0;
  if (!TimeFrom(lines, n, minutes)) Fault(r, CallerFileFault::TimeLeft, n);
  else r.ticks = TicksFromWholeMinutes(minutes);
}

// The game's minutes when a file does not know the caller's time.
constexpr int64_t UnknownTimeMinutes = 120;

}  // namespace

// CHAIN.TXT: 2 the handle, 3 the real name, 14 ANSI (1), 16 seconds left,
// 21 the speed or KB for a local caller, 22 the COM port, 23 the BBS name.
// Some descriptions of the file put the speed, the port and the BBS name
// one line earlier: a file whose line 22 is no port, while line 21 is a
// COM port number (below 100, which no speed is but 0, a local caller
// either way) and line 20 a speed or KB, is read so (it would be corrupt
// otherwise).
CallerFileRecord ParseChainTxt(std::string_view bytes) {
  const NumberedLines lines = FirstLines(bytes, 23);
  uint16_t port = 0;
  int64_t speed = 0;
  const bool earlier = !PortFromText(Line(lines, 22), port) && PortFromText(Line(lines, 21), port) && port < 100 &&
                       (SameWord(Line(lines, 20), "KB") || SpeedFromText(Line(lines, 20), speed));
  const int speedLine = earlier ? 20 : 21;
  CallerFileRecord r;
  r.userName = PS(Blank(Line(lines, 2)) ? Line(lines, 3) : Line(lines, 2));
  r.bbsName = PS(Line(lines, speedLine + 2));
  r.ansiVouched = SaysOne(Line(lines, 14));
  if (!PortAndSpeed(r, lines, speedLine + 1, speedLine, SameWord(Line(lines, speedLine), "KB"))) return r;
  int64_t seconds = 0;
  if (!SecondsFrom(lines, 16, seconds)) Fault(r, CallerFileFault::TimeLeft, 16);
  else r.ticks = TicksFromSeconds(seconds);
  return r;
}

// DOORFILE.SR: 1 the name, 2 ANSI and 3 IBM graphics (1 yes, 0 no, -1 not
// known), 5 the speed, 6 the COM port, 7 minutes left (-1 not known), 8 the
// real name.
CallerFileRecord ParseDoorfileSr(std::string_view bytes) {
  const NumberedLines lines = FirstLines(bytes, 8);
  CallerFileRecord r;
  r.userName = PS(Blank(Line(lines, 1)) ? Line(lines, 8) : Line(lines, 1));
  r.ansiVouched = SaysOne(Line(lines, 2));
  r.graphicsAsked = !SaysOne(Line(lines, 3));
  if (!PortAndSpeed(r, lines, 6, 5, false)) return r;
  int64_t minutes = 0;
  if (!TimeFrom(lines, 7, minutes)) {
    Fault(r, CallerFileFault::TimeLeft, 7);
  } else if (minutes == -1) {
    r.timeUnknown = true;
    r.ticks = TicksFromWholeMinutes(UnknownTimeMinutes);
  } else {
    r.ticks = TicksFromWholeMinutes(minutes);
  }
  return r;
}

// CALLINFO.BBS: 1 the name, 2 the link's speed as a code, 5 minutes left,
// 6 COLOR or MONO, 29 COMn, 31 the port's speed, 35 the node. Line 7 is
// the caller's password: never read.
CallerFileRecord ParseCallinfoBbs(std::string_view bytes) {
  const NumberedLines lines = FirstLines(bytes, 35);
  CallerFileRecord r;
  r.userName = PS(Line(lines, 1));
  r.ansiVouched = SameWord(Line(lines, 6), "COLOR");
  r.node = NodeFrom(Line(lines, 35));

  // The code's speeds; 5 is a local caller. Another code leaves the link's
  // speed to line 31, the port's.
  constexpr int32_t CodeSpeeds[] = {2400, 300, 1200, 9600, 19200};
  int64_t code = -1;
  const bool codeKnown = DropNumber(Line(lines, 2), code) && code >= 0 && code <= 5;
  if (codeKnown && code == 5) {
    Minutes(r, lines, 5);
    return r;
  }
  if (!PortFromText(Line(lines, 29), r.port)) {
    Fault(r, CallerFileFault::ComPort, 29);
    return r;
  }
  if (r.port != 0) {
    int64_t portSpeed = 0;
    const bool portSpeedKnown = SpeedFromText(Line(lines, 31), portSpeed) && portSpeed > 0;
    if (!codeKnown && !portSpeedKnown) {
      Fault(r, CallerFileFault::BaudRate, 2);
      return r;
    }
    const int64_t link = codeKnown ? CodeSpeeds[code] : portSpeed;
    r.linkSpeed = SpeedFromNumber(link);
    r.portSpeed = SpeedFromNumber(portSpeedKnown ? portSpeed : link);
  }
  Minutes(r, lines, 5);
  return r;
}

// SFDOORS.DAT: 2 the full name, 4 the first name, 5 the speed (0 a local
// caller), 6 the COM port, 7 minutes left, 10 TRUE or FALSE for ANSI, 24
// the node. Line 3 is the caller's password: never read.
CallerFileRecord ParseSfdoorsDat(std::string_view bytes) {
  const NumberedLines lines = FirstLines(bytes, 24);
  CallerFileRecord r;
  r.userName = PS(Blank(Line(lines, 2)) ? Line(lines, 4) : Line(lines, 2));
  r.ansiVouched = SameWord(Line(lines, 10), "TRUE");
  r.node = NodeFrom(Line(lines, 24));
  int64_t speed = -1;
  const bool local = DropNumber(Line(lines, 5), speed) && speed == 0;
  if (!PortAndSpeed(r, lines, 6, 5, local)) return r;
  Minutes(r, lines, 7);
  return r;
}

namespace {

const char* FaultText(CallerFileFault fault) {
  switch (fault) {
    case CallerFileFault::ComPort: return "COM port";
    case CallerFileFault::BaudRate: return "baud rate";
    case CallerFileFault::TimeLeft: return "time left";
    case CallerFileFault::None: break;
  }
  return "";
}

// What the four readers share once the file is a record.
CallSetUp SetUpFromRecord(const std::string& parameter, const CallerFileRecord& r) {
  CallSetUp s;
  if (r.fault != CallerFileFault::None) {
    s.refusal = Refusal(SetUpStep::Reading,
                        FileLogLine(parameter, "line " + std::to_string(r.faultLine) + " (the " + FaultText(r.fault) + ") is corrupt"),
                        parameter + " " + FaultText(r.fault) + " corrupt!");
    return s;
  }
  s.userName = r.userName;
  s.bbsName = Blank(View(r.bbsName)) ? PS("the BBS") : r.bbsName;
  s.node = r.node;
  if (r.timeUnknown)
    s.notes.push_back({SetUpStep::Time, FileLogLine(parameter, "the time left is not known: " +
                                                                std::to_string(UnknownTimeMinutes) + " minutes")});
  s.ticks = r.ticks;

  // A file that says the caller is local while the command line names the
  // caller's line (-H or -L): the sysop knows better, and the caller is
  // served on COM1 by that line, where a speed means nothing.
  s.port = r.port;
  s.speed = r.portSpeed;
  s.linkSpeed = r.linkSpeed;
  if (s.port == 0 && (dropFileOverrides.socketHandle >= 0 || !dropFileOverrides.line.empty())) {
    s.notes.push_back(
        {SetUpStep::Line,
         FileLogLine(parameter, "the file names a local caller; the command line's line serves the caller on COM1")});
    s.port = 1;
    s.speed = s.linkSpeed = SpeedFromNumber(115200);
  }
  s.language = r.ansiVouched ? TerminalLanguage::Ansi : TerminalLanguage::Ask;
  s.graphicsAsked = r.graphicsAsked;
  return s;
}

}  // namespace

CallSetUp ChainTxtSetUp(const std::string& parameter, std::string_view bytes) {
  return SetUpFromRecord(parameter, ParseChainTxt(bytes));
}
CallSetUp DoorfileSrSetUp(const std::string& parameter, std::string_view bytes) {
  return SetUpFromRecord(parameter, ParseDoorfileSr(bytes));
}
CallSetUp CallinfoBbsSetUp(const std::string& parameter, std::string_view bytes) {
  return SetUpFromRecord(parameter, ParseCallinfoBbs(bytes));
}
CallSetUp SfdoorsDatSetUp(const std::string& parameter, std::string_view bytes) {
  return SetUpFromRecord(parameter, ParseSfdoorsDat(bytes));
}
