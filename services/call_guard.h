// The call guard: the last-minute warning, the time limit, the sysop's
// function keys and the status line.
#pragma once

#include "services/door_context.h"
#include "platform/pstring.h"

void CheckCall(DoorContext& ctx);

// The status line's time: minutes ":" seconds.
PString StatusTimeText(int32_t ticks);

// For the waits that read keys without the call guard (the game's pause and
// its waits for Enter): ends the call as the call guard and GetKey would,
// with exit code 0 when a port is open and the carrier is gone, and 2 when
// the time is used up. Takes no local key.
void CheckLineAndTime();
