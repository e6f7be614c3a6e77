// The DOOR32.SYS reader: the comm type and the handle of the caller's line,
// the speed, the BBS name, the caller's names, the minutes left, the
// emulation and the node, read into a record and given back as the call's
// set-up: the caller's line for COM1 (a socket, a terminal or stdio),
// chosen from the handles as they are, and the ANSI question where the
// emulation does not vouch for ANSI.
#include <cstdint>
#include <string>
#include <string_view>

#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "dropfile/records.h"
#include "platform/ports.h"

namespace {

// The one port a DOOR32.SYS caller is served on.
constexpr uint16_t Door32Port = 1;

bool Blank(const PString& text) {
  for (char c : View(text))
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

Door32Record ParseDoor32(std::string_view bytes) {
  Door32Record r;
  DropText text = DropTextOf(bytes);
  // Every line is read as text; a line that is there but holds no number
  // counts as none, and past the end of the file a number reads 0.
  auto numberLine = [&](int64_t& value, bool& present) {
    present = !DropEof(text);
    value = 0;
    if (!present) return true;
    return DropNumber(View(DropReadLine(text)), value);
  };
  bool present = false;
  int64_t value = 0;

  if (!numberLine(value, present) || value < 0 || value > 2) r.commCorrupt = true;
  else r.comm = static_cast<CommType>(value);

  if (numberLine(value, present) && present) r.handle = value;
  r.speedIsNumber = numberLine(r.speed, present);
  if (!r.speedIsNumber) r.speed = 0;
  r.bbsName = DropReadLine(text);
  DropSkipLine(text);  // the user's record number
  r.realName = DropReadLine(text);
  r.alias = DropReadLine(text);
  r.userName = Blank(r.alias) ? r.realName : r.alias;
  DropSkipLine(text);  // the security level
  if (!numberLine(value, present)) {
    r.minutesCorrupt = true;
    value = 0;
  }
  r.ticks = TicksFromWholeMinutes(value);
  if (numberLine(value, present) && value >= 0 && value <= 255) r.emulation = static_cast<int>(value);
  if (numberLine(value, present) && value > 0 && value <= 65535) r.node = static_cast<int>(value);
  return r;
}

std::string HandleBinding(int handle, HandleKind kind) {
  if (kind == HandleKind::Socket) return "fd:" + std::to_string(handle) + ",telnet";
  if (kind == HandleKind::Terminal) return "fd:" + std::to_string(handle);
  return "stdio";
}

CallerLineChoice ChooseDoor32Line(const Door32Record& record, HandleKind handleKind,
                                  int overrideHandle, HandleKind overrideKind, bool comGiven,
                                  bool stdinTerminal) {
  CallerLineChoice c;
  const std::string handle = std::to_string(record.handle);
  if (overrideHandle >= 0) {
    c.port = Door32Port;
    c.rebind = true;
    c.binding = HandleBinding(overrideHandle, overrideKind);
    c.socket = overrideKind != HandleKind::Terminal;
    c.reason = "the command line's handle " + std::to_string(overrideHandle);
    return c;
  }
  if (comGiven) {
    c.port = Door32Port;
    c.socket = record.comm != CommType::Serial;
    c.reason = "COM1's own binding, given by the sysop";
    return c;
  }
  switch (record.comm) {
    case CommType::Local:
      // WWIV on Linux writes 0 in socket mode too, with the caller's
      // connected socket on line 2; a local caller has a terminal.
      if (!stdinTerminal && handleKind == HandleKind::Socket && record.handle > 2) {
        c.port = Door32Port;
        c.rebind = true;
        c.socket = true;
        c.binding = HandleBinding(static_cast<int>(record.handle), handleKind);
        c.reason = "the socket " + handle +
                   ", taken as the caller's telnet line (comm type 0 with a connected socket, as WWIV writes it)";
        return c;
      }
      c.reason = "a local caller (comm type 0)";
      return c;
    case CommType::Telnet:
      c.port = Door32Port;
      c.rebind = true;
      c.socket = true;
      if (handleKind == HandleKind::Socket) {
        c.binding = HandleBinding(static_cast<int>(record.handle), handleKind);
        c.reason = "the socket " + handle + " (comm type 2)";
      } else {
        c.binding = "stdio";
        c.reason = "stdio: handle " + handle + " is no open socket (comm type 2)";
      }
      return c;
    case CommType::Serial:
      c.port = Door32Port;
      c.rebind = true;
      if (handleKind == HandleKind::Terminal) {
        c.binding = HandleBinding(static_cast<int>(record.handle), handleKind);
        c.reason = "the terminal " + handle + " (comm type 1)";
      } else {
        c.reason = "no line: handle " + handle + " is no open terminal device (comm type 1)";
      }
      return c;
  }
  return c;
}

CallSetUp Door32SetUp(const std::string& parameter, std::string_view bytes) {
  const Door32Record r = ParseDoor32(bytes);
  CallSetUp s;
  if (r.commCorrupt) {
    s.refusal = Refusal(SetUpStep::Reading, FileLogLine(parameter, "line 1 (the comm type) is not 0, 1 or 2"),
                        parameter + " comm type corrupt!");
    return s;
  }
  if (r.minutesCorrupt) {
    s.refusal = Refusal(SetUpStep::Reading, FileLogLine(parameter, "line 9 (the minutes left) is not a number"),
                        parameter + " time left corrupt!");
    return s;
  }
  s.bbsName = Blank(r.bbsName) ? PS("the BBS") : r.bbsName;
  s.userName = r.userName;
  s.ticks = r.ticks;
  s.node = r.node;

  const int fileHandle = r.handle >= 0 && r.handle <= 65535 ? static_cast<int>(r.handle) : -1;
  const int overrideHandle = dropFileOverrides.socketHandle;
  const CallerLineChoice line = ChooseDoor32Line(
      r, DescribeHandle(fileHandle), overrideHandle,
      overrideHandle >= 0 ? DescribeHandle(overrideHandle) : HandleKind::Closed,
      ComBindingGiven(Door32Port) || !dropFileOverrides.line.empty(), DescribeHandle(0) == HandleKind::Terminal);
  s.notes.push_back({SetUpStep::Line, FileLogLine(parameter, "the caller's line: " + line.reason)});
  s.port = line.port;
  s.namesLine = line.rebind;
  s.binding = line.binding;
  if (line.port != 0 && !line.socket) {
    if (!r.speedIsNumber || r.speed <= 0) {
      s.refusal = Refusal(SetUpStep::Line,
                          FileLogLine(parameter, "line 3 (the speed) is no speed for a serial line"),
                          parameter + " baud rate corrupt!");
      return s;
    }
    s.speed = s.linkSpeed = SpeedFromNumber(r.speed);
  } else {
    s.speed = s.linkSpeed = SpeedFromNumber(115200);  // a speed means nothing here: the fastest divisor
  }
  s.language = r.emulation == 1   ? TerminalLanguage::Ansi
               : r.emulation == 2 ? TerminalLanguage::Avatar
                                  : TerminalLanguage::Ask;
  return s;
}
