// STUB
#include "main/tick_clock.h"
// The atomic counters start at 182 and zero; the empty functions below never change them.
std::atomic<int32_t> TimeLeftTicks{182};
std::atomic<uint16_t> StepTicks{0}, MissileTicks{0}, GuardTicks{0}, PlayTicks{0};
void InstallTickClock() {}
void TickHandler() {}
void TickClockExit() {}
