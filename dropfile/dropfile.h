// Door set-up: the kinds of drop file and the set-up each gives, what the
// command line says over a drop file, and the questions to the caller's
// terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dropfile/set_up.h"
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

// The drop file's path as given: -D's, or else the first parameter, whole.
std::string DropFileParameter();

// A kind of drop file: which parameters name it, what gives the call's
// set-up (from the file's bytes, for a kind that reads a file), and whether
// the file may name the caller's line itself (a socket or terminal handle)
// rather than a COM port that the settings bind. DropFileKindFor tries the
// rows in order: the whole file names, in any case, of DOOR32.SYS,
// CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS and SFDOORS.DAT, before the last
// character's S of DOOR.SYS and F of DORINFO (so CALLINFO.BBS is no
// DOOR.SYS).
struct DropFileKind {
  const char* name;
  bool (*names)(std::string_view parameter);
  CallSetUp (*setUp)(const std::string& parameter, std::string_view bytes);
  bool readsFile;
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
// The call's set-up that the kind gives for `parameter`: its file read
// whole first (a file that cannot be opened is refused with the usage).
CallSetUp DropFileSetUp(const DropFileKind& kind, const std::string& parameter);
// Reads this call's drop file as `kind` and applies its set-up: returns
// with the caller set up, or ends the program.
void ReadDropFile(DoorContext& ctx, const DropFileKind& kind);

// A call that arrives with its caller (-L with ,rlogin and no drop file):
// the line's hand-shake, the settings, a node number held by a lock on
// GHNODEn.LCK in the door folder. Its set-up binds the line as it is made,
// since only the hand-shake names the caller (it reads no file). The pure
// parts: the terminal field's language (Ask when the line says nothing
// known), the name shown everywhere as "name [TAG]" in at most 50
// characters, the name cut to fit.
bool NamesLineCall(std::string_view parameter);
CallSetUp LineCallSetUp(const std::string& parameter, std::string_view bytes);
TerminalLanguage LineTerminalLanguage(const std::string& terminal);
PString NameWithBoard(const std::string& name, const std::string& board);
int TakeNodeNumber();

// Each kind's set-up from its file's bytes; `parameter` names the file in
// the log and on the local screen. Nothing is set, opened or asked here;
// DOOR32.SYS's looks at the handles it may name to choose the caller's line.
CallSetUp DoorSysSetUp(const std::string& parameter, std::string_view bytes);
CallSetUp DorinfoSetUp(const std::string& parameter, std::string_view bytes);
CallSetUp Door32SetUp(const std::string& parameter, std::string_view bytes);
CallSetUp ChainTxtSetUp(const std::string& parameter, std::string_view bytes);
CallSetUp DoorfileSrSetUp(const std::string& parameter, std::string_view bytes);
CallSetUp CallinfoBbsSetUp(const std::string& parameter, std::string_view bytes);
CallSetUp SfdoorsDatSetUp(const std::string& parameter, std::string_view bytes);

// The questions to the caller's terminal, asked by ApplySetUp: the ANSI
// question after a cursor-position request and its wait, and a Y or N.
void CheckAnsi(DoorContext& ctx, uint16_t waitTicks, const PString& goodbye);
uint8_t AskYesNo(DoorContext& ctx);
