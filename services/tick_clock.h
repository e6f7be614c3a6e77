// The door's only time base: TickHandler on the clock-tick hook 1Ch, 18.2
// times a second. The counters saturate at 65535; TimeLeftTicks counts down
// without a lower limit. Every update the handler makes is one atomic
// read-modify-write, so a reset or a value put back by the foreground is
// never undone by a tick that read the old value.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int TicksPerMinute = 1092;

// The counts at which the door's waits act. The clock's watch below knows
// each of them, so that it wakes the door for these ticks and lets the
// others pass unseen.
constexpr uint16_t ZombieStepTicks = 10;     // a game's zombies step at StepTicks 10
constexpr uint16_t KickWaitTicks = 18;       // DTR stays down until StepTicks 18
constexpr uint16_t LocalPlayWaitTicks = 19;  // local play starts at StepTicks 19
constexpr uint16_t StatusEveryTicks = 18;    // the status line once GuardTicks is above
// Missiles step once MissileTicks is above 0; the last minute's warning
// goes out once TimeLeftTicks is below TicksPerMinute, the call ends below
// 0.

extern std::atomic<int32_t> TimeLeftTicks;
extern std::atomic<uint16_t> StepTicks;
extern std::atomic<uint16_t> MissileTicks;
extern std::atomic<uint16_t> GuardTicks;
extern std::atomic<uint16_t> PlayTicks;

// Hooks 1Ch, tells the clock which ticks the door can notice, and heads
// the exit-procedure chain.
void InstallTickClock();
// How many ticks from now the next one comes that a wait of the door acts
// on (1: the next tick), from the counts above.
uint32_t TicksUntilNoticed();
// While on, every tick counts as noticed (a wait that polls something of
// its own on each tick, as the chat polls its file).
void NoticeEveryTick(bool on);
// While off, the status line's moment is not noticed: nobody sees the
// local screen, and the call guard draws the line the waits let pass at
// their next look (on by default).
void NoticeStatusLine(bool on);
// The tick at which TimeLeftTicks comes down to `value` is noticed too (the
// call guard's inactivity limit names its warning and its end so); one
// value at a time, replaced by the next call. NoticeNoTimeLeft forgets it.
void NoticeTimeLeft(int64_t value);
void NoticeNoTimeLeft();
void TickHandler();
void TickClockExit();
