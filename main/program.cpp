// The program: the machine starts, the command line's overrides go to the
// drop-file set-up, the modules initialise in order, the door checks what
// would fail later and runs, and the program ends with exit code 0.
#include <string>
#include <vector>

#include "console/console.h"
#include "console/local_ansi.h"
#include "dropfile/dropfile.h"
#include "services/door_context.h"
#include "main/run_door.h"
#include "platform/command_line.h"
#include "platform/dos.h"
#include "platform/log.h"
#include "platform/machine.h"
#include "platform/start_checks.h"

int main(int argc, char** argv) {
  std::vector<std::string> kinds;
  for (int i = 0; i < DropFileKindCount; ++i) kinds.push_back(DropFileKinds[i].name);
  CommandLineDropTypes(kinds);
  MachineStart(argc, argv);
  dropFileOverrides.dropFileSet = CommandLineDropFile(dropFileOverrides.dropFile);
  dropFileOverrides.socketHandle = CommandLineHandle();
  dropFileOverrides.node = CommandLineNode();
  dropFileOverrides.line = CommandLineLine();
  dropFileOverrides.dropType = CommandLineDropType();
  // A handle that is no descriptor (-1, as BBSes write for "no socket") is
  // the caller on stdio, as a DOOR32.SYS handle that is no socket is.
  if (CommandLineHandleGiven() && CommandLineHandle() < 0) dropFileOverrides.line = "stdio";
  LocalAnsiInit();
  ConsoleInit();
  // A sysop learns of these before a caller meets them.
  LogStartChecks({"GHOULLV1.SCN", "GHOULINT.ANS", "GHMENU.ANS", "GHOULINF.ANS"}, {"GHOULRUN.HIG"});
  static DoorContext ctx;
  RunDoor(ctx);
  LogEndReason("the caller quit");
  Halt(0);
}
