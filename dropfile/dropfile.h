// Door set-up: the kinds of drop file and their readers, what the command
// line says over a drop file, the port set-up and the questions to the
// caller's terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/door_context.h"
#include "platform/pstring.h"

// What the command line says about the call, over what the drop file says.
// main() fills it before RunDoor (the command-line options -D, -H, -N and
// -L); a field left at its start value leaves the drop file and the
// settings in charge. -H and -L are explicit bindings: they win over what
// a drop file names, and over GHOULRUN_COMn.
struct DropFileOverrides {
  bool dropFileSet = false;  // -D: the drop file's path, instead of the
  std::string dropFile;      //     first parameter
  int socketHandle = -1;     // -H: >= 0, the caller's line is this inherited
                             //     handle, whatever the drop file names
  int node = 0;              // -N: > 0, the node number for the log
  std::string line;          // -L: a binding (GHOULRUN_COMn's syntax) for
                             //     the port the drop file names
  std::string dropType;      // --drop-type: a kind's name, over the one
                             //     the drop file's name gives
};
extern DropFileOverrides dropFileOverrides;

// The sysop's settings over what a BBS's drop file says (some BBSes write
// the sysop's name or "N/A" for the BBS name, or "2", AVATAR, for an ANSI
// caller): the BBS name, when set, replaces the drop file's; the terminal
// language, when set, replaces the one the drop file gives.
enum class TerminalLanguage { Ask, Ansi, Avatar };
void ApplySettingBbsName(DoorContext& ctx);
TerminalLanguage SettingOverDropFile(TerminalLanguage fromDropFile);

// The drop file's path as given: -D's, or else the first parameter, whole.
std::string DropFileParameter();

// A kind of drop file: which parameters name it, the reader that reads it
// (it returns with the caller set up, or ends the program), and whether the
// file may name the caller's line itself (a socket or terminal handle)
// rather than a COM port that the settings bind. DropFileKindFor tries the
// rows in order: the whole file names, in any case, of DOOR32.SYS,
// CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS and SFDOORS.DAT, before the last
// character's S of DOOR.SYS and F of DORINFO (so CALLINFO.BBS is no
// DOOR.SYS).
struct DropFileKind {
  const char* name;
  bool (*names)(std::string_view parameter);
  void (*read)(DoorContext& ctx);
  bool bindsLine;
};
extern const DropFileKind DropFileKinds[];
extern const int DropFileKindCount;
// nullptr when no kind has the parameter (the usage message then).
const DropFileKind* DropFileKindFor(std::string_view parameter);
// The kind whose name is `name` in any case ("chain.txt", "DORINFO");
// nullptr for none.
const DropFileKind* DropFileKindNamed(std::string_view name);
// The kind of this call's drop file: --drop-type's, or else the one the
// parameter names.
const DropFileKind* DropFileKindOfCall(std::string_view parameter);
// Runs the kind's reader; while it runs, HandCallerLine may bind a line
// only for a kind that binds its own.
void ReadDropFile(DoorContext& ctx, const DropFileKind& kind);
// A reader hands the caller's line to COM `port` (`binding` in the syntax
// of GHOULRUN_COMn; "" leaves the port with no line). Refused (false) for a
// kind that may not bind its line; logged either way.
bool HandCallerLine(uint16_t port, const std::string& binding);

// The command line's handle (-H) or line (-L) for COM `port` when the drop
// file named a port and no line was handed over: the caller's line is that
// handle or that binding.
void HandCommandLineHandle(uint16_t port);

// A call that arrives with its caller (-L with ,rlogin and no drop file):
// the line's hand-shake, the settings, a node number held by a lock on
// GHNODEn.LCK in the door folder. The pure parts: the terminal field's
// language (Ask when the line says nothing known), the name shown
// everywhere as "name [TAG]" in at most 50 characters, the name cut to fit.
bool NamesLineCall(std::string_view parameter);
void ReadLineCall(DoorContext& ctx);
TerminalLanguage LineTerminalLanguage(const std::string& terminal);
PString NameWithBoard(const std::string& name, const std::string& board);
int TakeNodeNumber();

void ReadDoorSys(DoorContext& ctx);
void ReadDorinfo(DoorContext& ctx);
void ReadDoor32(DoorContext& ctx);
void ReadChainTxt(DoorContext& ctx);
void ReadDoorfileSr(DoorContext& ctx);
void ReadCallinfoBbs(DoorContext& ctx);
void ReadSfdoorsDat(DoorContext& ctx);
// Opens COM `port` at `speed`, or for port 0 leaves the caller at the local
// keyboard; a node with no caller's line and nobody at a local keyboard
// ends here (nobody could ever answer it).
void SetUpPort(uint16_t port, uint16_t speed);
void CheckAnsi(DoorContext& ctx, uint16_t waitTicks, const PString& goodbye);
uint8_t AskYesNo(DoorContext& ctx);
