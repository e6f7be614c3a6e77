// The call's start in the sysop's log.
#include "main/call_log.h"

#include <string>

#include "console/serial.h"
#include "dropfile/dropfile.h"
#include "platform/dos.h"
#include "platform/line_caller.h"
#include "platform/log.h"
#include "platform/command_line.h"
#include "platform/ports.h"
#include "platform/recording.h"

// Call this only after the caller is set up: until then RunDoor keeps the drop-file parameter in
// ctx.userName, and that would be logged as the name.
void LogCallStarted(const DoorContext& ctx) {
  int com = 0;
  if (portOpen.load()) {
    // Finds the COM number by matching the open port's base address; com stays 0 if none of the
    // four matches, which leaves the line text empty.
    for (int n = 1; n <= 4; ++n)
      if (ComBasePorts[n] == PortRegisters.data) com = n;
  }
  const std::string line = com > 0 ? "COM" + std::to_string(com) + " " + ComLineBinding(com) : "";
  const std::string arrival =
      LineCaller.arrived ? "RLogin from " + LineCaller.peer + " for [" + LineCaller.board + "]" : "";
  LogCallStart(std::string(View(ctx.userName)), DropFileParameter(), line, arrival);
  // Without an open port the call is logged but not recorded.
  if (portOpen.load()) RecordingStart(std::string(View(ctx.userName)), CommandLineNode(), !ctx.ansiCursor);
}
