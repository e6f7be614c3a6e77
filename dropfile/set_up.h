// A call's set-up as a drop file's reader gives it back (the names, the
// time, the port and its speed, a line the file names, the terminal
// language, and a refusal where the file is wrong), and the one procedure
// that applies it, step by step in a fixed order. A refusal is acted on at
// the step it names, so the caller and the sysop see every step before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/door_context.h"
#include "platform/pstring.h"

// The steps of the set-up, in the order ApplySetUp takes them.
enum class SetUpStep {
  Reading,         // the file itself: nothing is set yet
  Names,           // the caller's names, the BBS name, the node for the log
  Echo,            // the local screen's mirror
  Time,            // the time left
  Line,            // the caller's line: the file's, or the command line's
  Port,            // the slow link, the port opened at its speed
  Terminal,        // the terminal language: AVATAR codes, or the ANSI question
  Graphics,        // the 8-bit IBM graphics question
  AfterQuestions,  // what the file gives only once the questions are answered
  None,            // no step: a refusal here is no refusal
};

// How the program ends at a step: a line for the log ("" when the step has
// logged it already), why it ends, the local screen's lines, and the exit
// code (or the run-time error of that number).
struct SetUpRefusal {
  SetUpStep step = SetUpStep::None;
  std::string log;
  std::string endReason;  // "" leaves the end line's reason to the exit code
  std::vector<std::string> localLines;
  int exitCode = 0;
  bool runError = false;
};

// A line for the log, written when the set-up reaches its step.
struct SetUpNote {
  SetUpStep step;
  std::string text;
};

enum class TerminalLanguage { Ask, Ansi, Avatar };

struct CallSetUp {
  SetUpRefusal refusal;
  std::vector<SetUpNote> notes;

  PString userName;
  PString firstName, lastName;  // DORINFO's; empty for the others
  PString bbsName;              // the sysop's setting wins over it
  int node = 0;                 // 0: the file names none (-N wins over it)

  bool echoOff = false;  // nothing sent is mirrored on the local screen

  bool timeGiven = true;  // false: the time left stays as start-up set it
  int32_t ticks = 0;
  bool timeAgain = false;  // set again once the questions are answered, so
                           // they are not counted against the call

  uint16_t port = 0;       // 0: the caller sits at the local keyboard
  uint16_t speed = 0;      // what the port is programmed at
  uint16_t linkSpeed = 0;  // the caller's link: below 9600 on a port is slow
  bool namesLine = false;  // the file names the caller's line for `port`
  std::string binding;     // that line, in GHOULRUN_COMn's syntax
  bool lineHanded = false; // the reader has bound the caller's line itself

  TerminalLanguage language = TerminalLanguage::Ask;  // what the file says
  bool settingWins = true;  // false: the sysop's terminal setting counts only
                            // where the file says nothing (Ask)
  uint16_t probeTicks = 18; // the ANSI question's wait for the report
  bool graphicsAsked = false;
  bool goodbyesSayTheBbs = false;  // the goodbyes after an N say "the BBS"
                                   // and the ANSI one comes after four line
                                   // ends, not at row 24 (DOOR.SYS's)
};

// Applies `setUp` to the call: every step in order, its notes first, then
// its refusal if it has one, then what it sets. Returns with the caller
// set up, or ends the program. A line the file names is bound only for a
// kind that may name its own (`kindBindsLine`); otherwise it is logged and
// left alone.
void ApplySetUp(DoorContext& ctx, const CallSetUp& setUp, bool kindBindsLine);

// Ends the program as `refusal` says: the log's line, the end reason, the
// local screen's lines, then the exit code or the run-time error.
[[noreturn]] void Refuse(const SetUpRefusal& refusal);

// Binds COM `port` to the caller's line `binding` and logs it; false when
// the line cannot be used. For the reader of a call that arrives with its
// caller, whose names come only once its line is bound.
bool BindCallersLine(uint16_t port, const std::string& binding);
