// A call that arrives with its caller: no drop file, the line's own
// hand-shake names the caller, the terminal and (through the allow list)
// the board; the settings give the minutes, the server's name and the
// terminal language where the line says nothing. The line is bound to
// COM1, the call takes a node number of its own, and the set-up is the one
// a drop file's call gets.
#include <string>
#include <string_view>

#include "console/terminal_codes.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/door_settings.h"
#include "platform/file_lock.h"
#include "platform/line_caller.h"
#include "platform/log.h"
#include "platform/video.h"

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

void ReadLineCall(DoorContext& ctx) {
  if (!BindingBringsCaller(dropFileOverrides.line)) {
    LogEvent("a call from the line needs the command line's line with ,rlogin");
    WriteLocalLine("A call from the line needs --line with ,rlogin");
    LogEndReason("no RLogin line");
    Halt(0);
  }
  if (!HandCallerLine(LinePort, dropFileOverrides.line) || !LineCaller.arrived) {
    LogEndReason("the call was refused");
    Halt(0);
  }
  if (dropFileOverrides.node <= 0) {
    const int node = TakeNodeNumber();
    if (node > 0) LogSetNode(node);
  }
  ctx.userName = NameWithBoard(LineCaller.name, LineCaller.board);
  ctx.bbsName = PS(LineCaller.board);
  ApplySettingBbsName(ctx);
  TimeLeftTicks.store(TicksFromWholeMinutes(SettingCallMinutes()));
  SetUpPort(LinePort, SpeedFromNumber(115200));  // a network call: the fastest divisor

  TerminalLanguage language = LineTerminalLanguage(LineCaller.terminal);
  if (language == TerminalLanguage::Ask) language = SettingOverDropFile(TerminalLanguage::Ask);
  if (language == TerminalLanguage::Avatar) ctx.ansiCursor = false;
  if (language == TerminalLanguage::Ask)
    CheckAnsi(ctx, 18, AnsiGoto(24, 1) + "Returning to " + ctx.bbsName + "...");
}
