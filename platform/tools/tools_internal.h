// What the plain tools offer the wings above them beyond their own
// headers: the command line as parsed (command_line.cpp) and the log's
// start and end (log.cpp). The door's code never includes this.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// ---- the command line (command_line.cpp) ---------------------------------
struct CommandLine {
  std::vector<std::string> params;  // ParamStr: the drop file first
  bool dropFileSet = false;         // -D
  std::string dropFile;
  bool handleSet = false;           // -H
  int handle = -1;
  std::string line;                 // --line, a binding as GHOULRUN_COMn takes
  int node = 0;                     // -N; 0: not given
  std::string dropType;             // --drop-type; "": the drop file's name says
  std::string settingsFile;         // --config; "" = ghoulrun.ini if present
  std::string log;                  // --log
  bool logSet = false;
  std::string doorDir;              // --door-dir; "" = not given
};
enum class CommandLineOutcome { Run, Answered, Refused };
// The check of a --line binding's form (the bus's, handed down by the
// machine): false with the reason.
using LineCheck = std::function<bool(const std::string& binding, std::string& why)>;
// Parses the arguments after the program name. Run: `out` holds them.
// Answered: --help or --version, `text` is the answer for standard output.
// Refused: `text` is a one-line error that points to --help.
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& args, const LineCheck& lineValid,
                                    CommandLine& out, std::string& text);
const CommandLine& CurrentCommandLine();
void SetCurrentCommandLine(const CommandLine& commandLine);

// ---- the log (log.cpp) ------------------------------------------------------
// The call's length is counted from here; forgets an earlier run's reason.
void LogClockStart();
// A message for the local screen alone: logged when `noScreen` (nobody
// watches the video BIOS), and kept as the end's reason should none be
// given.
void LogLocalMessage(std::string_view text, bool noScreen);
// The end line: the reason given (else `fallback`, else the last local
// message), the exit code and the call's length.
void LogProgramEnd(int exitCode, const std::string& fallback);
// The end line that LogProgramEnd wrote ("end: ..."), "" before.
std::string LogEndText();

}  // namespace machine
