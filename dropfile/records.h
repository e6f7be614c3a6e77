// Each drop file's lines as a plain record, and the pure functions that
// read a record from the file's text. Nothing here opens a port, asks a
// question or ends the program: the readers act on the record afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pstring.h"
#include "platform/ports.h"

// ---- DOOR.SYS ----------------------------------------------------------------

struct DoorSysRecord {
  bool comCorrupt = false;     // line 1 has no digit as its fourth character
  int badNumberLine = 0;       // 3 or 18: that number line is not a number
  uint16_t port = 0;           // 0: no port (COM0:, or line 2 not a number)
  bool speedIsNumber = false;  // line 2
  uint16_t speed = 0;
  uint8_t dataBits = 0;        // line 3's low 8 bits
  bool echoOff = false;        // line 6 begins with N
  PString userName;            // line 10
  int32_t ticks = 0;           // line 18's seconds as ticks
  bool ansiVouched = false;    // line 20 is exactly GR
  PString bbsName;             // line 35, or "the BBS" for a shorter file
};
// Reading stops at the first fault (comCorrupt, badNumberLine).
DoorSysRecord ParseDoorSys(std::string_view bytes);

// ---- DORINFO -----------------------------------------------------------------

struct DorinfoRecord {
  bool comCorrupt = false;       // line 4
  bool baudCorrupt = false;      // line 5
  bool minutesBad = false;       // line 12 is not a number
  PString bbsName;               // line 1
  uint16_t port = 0;             // line 4 from its fourth character
  uint16_t speed = 0;            // line 5 up to its first blank
  PString firstName, lastName;   // lines 7 and 8
  PString graphics;              // line 10
  int32_t ticks = 0;             // line 12's minutes as ticks, one short
};
// Reading stops at a corrupt line 4 or 5.
DorinfoRecord ParseDorinfo(std::string_view bytes);

// ---- DOOR32.SYS --------------------------------------------------------------

enum class CommType { Local = 0, Serial = 1, Telnet = 2 };

struct Door32Record {
  bool commCorrupt = false;    // line 1 is there but not 0, 1 or 2
  bool minutesCorrupt = false; // line 9 is there but not a number
  CommType comm = CommType::Local;
  int64_t handle = -1;         // line 2; -1 when it is no number
  bool speedIsNumber = false;  // line 3
  int64_t speed = 0;
  PString bbsName;             // line 4
  PString realName;            // line 6
  PString alias;               // line 7
  PString userName;            // the alias, or the real name when it is blank
  int32_t ticks = 0;           // line 9's minutes as ticks, clamped
  int emulation = 0;           // line 10: 1 ANSI, 2 AVATAR; others ask
  int node = 0;                // line 11; 0 when none
};
Door32Record ParseDoor32(std::string_view bytes);

// Where a DOOR32.SYS caller's line is, worked out from the record, what
// the command line and the settings say, and what the handles are.
struct CallerLineChoice {
  uint16_t port = 0;       // 0: the caller sits at the local keyboard
  bool rebind = false;     // bind the port to `binding` (else keep its own)
  std::string binding;     // "" with rebind: the port is left with no line
  bool socket = false;     // a socket or stdio: the speed means nothing
  std::string reason;      // for the log
};
// `overrideHandle` is the command line's handle (-1: none); `comGiven`
// tells that COM1's binding was given explicitly. The handles' kinds are
// looked at by the caller (DescribeHandle) and passed in. `stdinTerminal`:
// standard input is a terminal. Comm type 0 is a local caller, but for the
// way WWIV on Linux writes a socket call: with no -H, -L or COM1 binding
// and no terminal on standard input, a handle above 2 that is an open,
// connected stream socket is the caller's telnet line.
CallerLineChoice ChooseDoor32Line(const Door32Record& record, HandleKind handleKind,
                                  int overrideHandle, HandleKind overrideKind, bool comGiven,
                                  bool stdinTerminal = true);
// The binding for an inherited handle: a socket speaks telnet, a terminal
// is used as it is, and anything else leaves the caller on stdio.
std::string HandleBinding(int handle, HandleKind kind);

// ---- CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS, SFDOORS.DAT ----------------------
//
// Four more text drop files, each read into the same record: the caller's
// name, the port and its speeds, the time left, what the file says of the
// terminal, the BBS name and the node. Lines are read as text; a number
// line may have blanks around its digits; past the end of the file a line
// is empty text or the number 0. Lines the door has no use for (passwords
// among them) are never kept.

// Which line is corrupt, for the local screen's "<file> ... corrupt!".
enum class CallerFileFault { None, ComPort, BaudRate, TimeLeft };

struct CallerFileRecord {
  CallerFileFault fault = CallerFileFault::None;
  int faultLine = 0;           // the corrupt line's number
  uint16_t port = 0;           // 0: the caller sits at the local keyboard
  uint16_t linkSpeed = 0;      // the caller's link: below 9600 on a port is slow
  uint16_t portSpeed = 0;      // what the port is programmed at
  PString userName;
  PString bbsName;             // empty: the file names none
  int32_t ticks = 0;
  bool timeUnknown = false;    // the file says it does not know the time left
  bool ansiVouched = false;    // the file says the caller has ANSI: no question
  bool graphicsAsked = false;  // it does not say the caller has IBM graphics
  int node = 0;                // 0: the file names none
};

// Reading stops at the first corrupt line, in the order COM port, speed,
// time left.
CallerFileRecord ParseChainTxt(std::string_view bytes);
CallerFileRecord ParseDoorfileSr(std::string_view bytes);
CallerFileRecord ParseCallinfoBbs(std::string_view bytes);
CallerFileRecord ParseSfdoorsDat(std::string_view bytes);
