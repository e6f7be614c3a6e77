// Between the platform core's modules (dos.cpp and machine.cpp): what the
// machine's start and stop do to the DOS side.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tools/internal.h"

namespace machine {

// What Halt and RunError do instead of ending the process (TestSetHaltHook).
void SetHaltHook(void (*hook)(int code, bool runtimeError));
void SetCommandLine(const std::vector<std::string>& args);  // after the program name
void ResetInterruptVectors();  // every vector to the do-nothing handler
// SIGTERM, SIGINT and SIGHUP only record themselves (CheckPendingSignal
// acts on them); SIGPIPE is ignored, so a write to a closed line fails
// instead of killing the door.
void CatchSignals();
void ClearPendingSignals();
// Releases the interrupt lock if the calling thread holds it, however it
// was taken (the end of the program).
void UnlockAllInterrupts();

// The time of clock tick n after the clock's start, in nanoseconds:
// exactly n * 65536 / 1193182 seconds, rounded down.
int64_t TickTimeNs(int64_t n);

// The clock (clock.cpp). ClockStart begins tick 0 now; ClockStop ends it
// (the clock thread joined). Through the DOS core's clock hooks it runs
// the ticks due at each look of the foreground and times Idle's sleep.
void ClockStart();
void ClockStop();

}  // namespace machine
