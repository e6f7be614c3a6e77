// The program: the machine starts, the modules initialise in order, the
// door runs, and the program ends with exit code 0.
#include "console/console.h"
#include "console/local_ansi.h"
#include "services/door_context.h"
#include "main/run_door.h"
#include "platform/dos.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  MachineStart(argc, argv);
  LocalAnsiInit();
  ConsoleInit();
  static DoorContext ctx;
  RunDoor(ctx);
  Halt(0);
}
