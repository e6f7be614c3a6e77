// The one procedure that applies a call's set-up, step by step, and what
// its steps need: the sysop's settings over the file, the hand-over of the
// caller's line (the file's or the command line's), the port set-up and
// the one way a step refuses the call.
#include "dropfile/set_up.h"

#include <string>

#include "console/console.h"
#include "console/plain_text.h"
#include "console/serial.h"
#include "console/terminal_codes.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "dropfile/records.h"
#include "services/tick_clock.h"
#include "platform/door_settings.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/ports.h"
#include "platform/video.h"

void Refuse(const SetUpRefusal& refusal) {
  if (!refusal.log.empty()) LogEvent(refusal.log);
  if (!refusal.endReason.empty()) LogEndReason(refusal.endReason);
  for (const std::string& line : refusal.localLines) WriteLocalLine(line);
  if (refusal.runError) RunError(refusal.exitCode);
  Halt(refusal.exitCode);
}

bool BindCallersLine(uint16_t port, const std::string& binding) {
  std::string why;
  if (BindComLine(port, binding, why)) {
    LogEventF("COM%u: the caller's line is %s", static_cast<unsigned>(port), binding.c_str());
    return true;
  }
  LogEventF("COM%u: the caller's line %s cannot be used: %s", static_cast<unsigned>(port),
            binding.empty() ? "(none)" : binding.c_str(), why.c_str());
  return false;
}

namespace {

// The sysop's settings over what a BBS's drop file says (some BBSes write
// the sysop's name or "N/A" for the BBS name, or "2", AVATAR, for an ANSI
// caller): the BBS name, when set, replaces the file's; the terminal
// language, when set, replaces the one the file gives.
void ApplySettingBbsName(DoorContext& ctx) {
  const std::string name = SettingBbsName();
  if (!name.empty()) ctx.bbsName = PS(name);
}

TerminalLanguage SettingOverDropFile(TerminalLanguage fromDropFile) {
  const std::string terminal = SettingTerminal();
  if (terminal == "ansi") return TerminalLanguage::Ansi;
  if (terminal == "avatar") return TerminalLanguage::Avatar;
  if (terminal == "ask") return TerminalLanguage::Ask;
  return fromDropFile;
}

// The line the file names, for a kind that may name its own. True when it
// was handed over (bound or not): the command line's line is then not
// taken.
bool HandFilesLine(uint16_t port, const std::string& binding, bool kindBindsLine) {
  if (!kindBindsLine) {
    LogEventF("COM%u: a drop file that cannot name the caller's line named %s; not bound",
              static_cast<unsigned>(port), binding.c_str());
    return false;
  }
  BindCallersLine(port, binding);
  return true;
}

// The command line's handle (-H) or line (-L) for the port the file names.
void HandCommandLinesLine(uint16_t port) {
  const int handle = dropFileOverrides.socketHandle;
  if (handle < 0 && dropFileOverrides.line.empty()) return;
  const std::string binding =
      handle >= 0 ? HandleBinding(handle, DescribeHandle(handle)) : dropFileOverrides.line;
  std::string why;
  if (BindComLine(port, binding, why))
    LogEventF("COM%u: the caller's line is %s, from the command line", static_cast<unsigned>(port),
              binding.c_str());
  else
    LogEventF("COM%u: the command line's line %s cannot be used: %s", static_cast<unsigned>(port),
              binding.c_str(), why.c_str());
}

// Opens COM `port` at `speed`, or for port 0 leaves the caller at the local
// keyboard; a node with no caller's line and nobody at a local keyboard
// ends here (nobody could ever answer it).
void SetUpPort(uint16_t port, uint16_t speed) {
  if (port == 0) {
    if (LocalKeyboardPresent()) return;
    Refuse(Refusal(SetUpStep::Port,
                   "no caller's line (the drop file names no port) and no local keyboard: the door ends",
                   "No caller's line and no local keyboard: nobody can play"));
  }
  uint8_t irq = (port == 1 || port == 3) ? 4 : 3;
  uint16_t status = 0;
  OpenPort(port, status, irq, 0);
  if (status != 0)
    Refuse(Refusal(SetUpStep::Port,
                   LogLine("COM " + std::to_string(port) + " failing to respond properly: no line answers on it (" +
                           ComLineProblem(port) + ")"),
                   "COM " + std::to_string(port) + " failing to respond properly"));
  SetBaud(speed);
}

// "Returning to <the BBS>..." after an N, at row 24 (or, for DOOR.SYS's
// ANSI question, after four line ends).
PString Goodbye(const DoorContext& ctx, const CallSetUp& s, bool ansiQuestion) {
  if (!s.goodbyesSayTheBbs) return AnsiGoto(24, 1) + "Returning to " + PlainText(ctx.bbsName) + "...";
  if (ansiQuestion) return PS("\r\n\n\n\nReturning to the BBS...");
  return AnsiGoto(24, 1) + "Returning to the BBS...";
}

// A step begins: its notes go to the log, then its refusal, if any, ends
// the program.
void Reach(const CallSetUp& s, SetUpStep step) {
  for (const SetUpNote& note : s.notes)
    if (note.step == step) LogEvent(note.text);
  if (s.refusal.step == step) Refuse(s.refusal);
}

}  // namespace

void ApplySetUp(DoorContext& ctx, const CallSetUp& s, bool kindBindsLine) {
  Reach(s, SetUpStep::Reading);

  Reach(s, SetUpStep::Names);
  ctx.userName = s.userName;
  ctx.firstName = s.firstName;
  ctx.lastName = s.lastName;
  ctx.bbsName = s.bbsName;
  ApplySettingBbsName(ctx);
  if (dropFileOverrides.node <= 0 && s.node > 0) LogSetNode(s.node);

  Reach(s, SetUpStep::Echo);
  if (s.echoOff) localEcho = false;

  Reach(s, SetUpStep::Time);
  if (s.timeGiven) TimeLeftTicks.store(s.ticks);

  Reach(s, SetUpStep::Line);
  bool handed = s.lineHanded;
  if (s.namesLine) handed = HandFilesLine(s.port, s.binding, kindBindsLine);
  if (!handed && s.port != 0) HandCommandLinesLine(s.port);

  Reach(s, SetUpStep::Port);
  if (s.port != 0 && s.linkSpeed < 9600) ctx.slowLink = true;
  SetUpPort(s.port, s.speed);

  Reach(s, SetUpStep::Terminal);
  TerminalLanguage language = s.language;
  if (s.settingWins || language == TerminalLanguage::Ask) language = SettingOverDropFile(language);
  if (language == TerminalLanguage::Avatar) ctx.ansiCursor = false;
  if (language == TerminalLanguage::Ask) CheckAnsi(ctx, s.probeTicks, Goodbye(ctx, s, true));

  Reach(s, SetUpStep::Graphics);
  if (s.graphicsAsked) {
    SendString(PS("\n\n\n\rGhoulrun needs 8 bit IBM graphics. Do you have it? (y/n) "));
    if (AskYesNo(ctx) == 'N') {
      SendString(Goodbye(ctx, s, false));
      Halt(0);
    }
  }

  Reach(s, SetUpStep::AfterQuestions);
  if (s.timeAgain && s.timeGiven) TimeLeftTicks.store(s.ticks);
}
