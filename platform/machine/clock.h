// Between the machine's two parts: the clock tick (clock.cpp) that the
// machine's start and stop (machine.cpp) begin and end.
#pragma once

#include <cstdint>

namespace machine {

// The time of clock tick n after the clock's start, in nanoseconds:
// exactly n * 65536 / 1193182 seconds, rounded down.
int64_t TickTimeNs(int64_t n);

// The clock (clock.cpp). ClockStart begins tick 0 now; ClockStop ends it
// (the clock thread joined). Through the DOS core's clock hooks it runs
// the ticks due at each look of the foreground and times Idle's sleep.
void ClockStart();
void ClockStop();

}  // namespace machine
