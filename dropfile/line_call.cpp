// A call that arrives with its caller: no drop file, the line's own
// hand-shake names the caller, the terminal and (through the allow list)
// the board; the settings give the minutes, the server's name and the
// terminal language where the line says nothing. The line is bound to
// COM1 as the call is read, the call takes a node number of its own, and
// the set-up it gives is applied as a drop file's is.
#include <string>
#include <string_view>

#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "platform/door_settings.h"
#include "platform/file_lock.h"
#include "platform/line_caller.h"
#include "platform/log.h"

namespace {

constexpr uint16_t LinePort = 1;
constexpr size_t NameMost = 50;  // the name column of the high-score list
constexpr int NodeMost = 65535;

// Held for the whole call: the lock ends with the process.
FileLock nodeLock;

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

TerminalLanguage LineTerminalLanguage(const std::string& terminal) {
  static const char* const ansi[] = {"ansi", "ansi-bbs", "pcansi", "pc-ansi", "ansi-256color", "syncterm",
                                     "cterm", "linux", "xterm", "vt100", "vt102", "vt220", "screen"};
  for (const char* name : ansi)
    if (terminal == name || (StartsWith(terminal, name) && terminal.size() > std::string_view(name).size() &&
                             terminal[std::string_view(name).size()] == '-'))
      return TerminalLanguage::Ansi;
  if (terminal == "avatar" || terminal == "avt") return TerminalLanguage::Avatar;
  return TerminalLanguage::Ask;  // nothing known: garbage, none, an xtrn= code
}

PString NameWithBoard(const std::string& name, const std::string& board) {
  const std::string tag = " [" + board + "]";
  std::string kept = name;
  if (tag.size() >= NameMost) kept.clear();
  else if (kept.size() + tag.size() > NameMost) kept.resize(NameMost - tag.size());
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return PS(kept + tag);
}

int TakeNodeNumber() {
  for (int node = 1; node <= NodeMost; ++node) {
    switch (FileLockTry(nodeLock, "GHNODE" + std::to_string(node) + ".LCK")) {
      case LockTry::Held: return node;
      case LockTry::Busy: continue;
      case LockTry::Unusable:
        LogEventF("node %d's lock file GHNODE%d.LCK cannot be used here: the call has no node number", node, node);
        return 0;
    }
  }
  LogEvent("every node number is taken: the call has no node number");
  return 0;
}

bool NamesLineCall(std::string_view parameter) {
  return parameter.empty() && BindingBringsCaller(dropFileOverrides.line);
}

CallSetUp LineCallSetUp(const std::string&, std::string_view) {
  CallSetUp s;
  if (!BindingBringsCaller(dropFileOverrides.line)) {
    s.refusal = Refusal(SetUpStep::Reading, "a call from the line needs the command line's line with ,rlogin",
                        "A call from the line needs --line with ,rlogin");
    s.refusal.endReason = "no RLogin line";
    return s;
  }
  // The hand-shake comes with the line: it is bound here, before anything
  // else is known of the caller.
  if (!BindCallersLine(LinePort, dropFileOverrides.line) || !LineCaller.arrived) {
    s.refusal.step = SetUpStep::Reading;  // the hand-over has said why in the log
    s.refusal.endReason = "the call was refused";
    return s;
  }
  s.lineHanded = true;
  if (dropFileOverrides.node <= 0) s.node = TakeNodeNumber();
  s.userName = NameWithBoard(LineCaller.name, LineCaller.board);
  s.bbsName = PS(LineCaller.board);
  s.ticks = TicksFromWholeMinutes(SettingCallMinutes());
  s.port = LinePort;
  s.speed = s.linkSpeed = SpeedFromNumber(115200);  // a network call: the fastest divisor
  // What the line says of its terminal wins over the setting, which counts
  // only where the line says nothing known.
  s.language = LineTerminalLanguage(LineCaller.terminal);
  s.settingWins = false;
  return s;
}
