// The door's only time base: TickHandler on the clock-tick hook 1Ch, 18.2
// times a second. The counters saturate at 65535; TimeLeftTicks counts down
// without a lower limit. Every update the handler makes is one atomic
// read-modify-write, so a reset or a value put back by the foreground is
// never undone by a tick that read the old value.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int TicksPerMinute = 1092;

extern std::atomic<int32_t> TimeLeftTicks;
extern std::atomic<uint16_t> StepTicks;
extern std::atomic<uint16_t> MissileTicks;
extern std::atomic<uint16_t> GuardTicks;
extern std::atomic<uint16_t> PlayTicks;

void InstallTickClock();  // hooks 1Ch and heads the exit-procedure chain
void TickHandler();
void TickClockExit();
