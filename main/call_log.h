// The call's start in the sysop's log: who called, from which drop file,
// on which line.
#pragma once

#include "services/door_context.h"

// Logs the start of the call once the drop file has been read (or local
// play set up): the caller, the drop file and the COM port's line.
void LogCallStarted(const DoorContext& ctx);
