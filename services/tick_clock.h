// The door's only time base: TickHandler on the clock-tick hook 1Ch, 18.2
// times a second, and the waits on its counters, each of which tells the
// clock the tick it waits for. The counters saturate at 65535;
// TimeLeftTicks counts down without a lower limit. Every update the handler
// makes is one atomic read-modify-write, so a reset or a value put back by
// the foreground is never undone by a tick that read the old value.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int TicksPerMinute = 1092;

extern std::atomic<int32_t> TimeLeftTicks;
extern std::atomic<uint16_t> StepTicks;
extern std::atomic<uint16_t> MissileTicks;
extern std::atomic<uint16_t> GuardTicks;
extern std::atomic<uint16_t> PlayTicks;

// Hooks 1Ch, tells the clock which ticks the door can notice, and heads
// the exit-procedure chain.
void InstallTickClock();

// ---- the door's tick waits ---------------------------------------------
// A wait for one of the counters above to reach a count. While it is
// begun, the clock knows its moment and wakes the door for the tick on
// which the counter reaches `at`; the ticks before it can pass unseen.
// The wait tests its end through TickWaitOver, from the same count the
// clock was told, so a wait and the clock cannot disagree about it.
struct TickWait {
  std::atomic<uint16_t>* counter = nullptr;
  uint16_t at = 0;
  int place = -1;      // its place in the clock's list of moments
  uint64_t word = 0;   // what that place holds for it
};
// Begins a wait for `counter`, one of the four above, to reach `at` (the
// counter is not reset). A wait the clock's list has no place for (sixteen
// at once), or on any other counter, makes every tick noticed until it
// ends: never late.
TickWait BeginTickWait(std::atomic<uint16_t>& counter, uint16_t at);
// Tells the clock the moment of a wait that was ended (or made by hand)
// again; a wait already begun stays as it is.
void ResumeTickWait(TickWait& wait);
// The clock forgets the wait's moment; the wait still answers
// TickWaitOver. Ending a wait twice does nothing.
void EndTickWait(TickWait& wait);
// The counter has reached the count: the wait is over (a wait on no
// counter is over at once).
bool TickWaitOver(const TickWait& wait);
// The whole of a timed wait: the counter from 0, Idle until it has
// reached `ticks` (at least: a tick run in a burst may pass the count
// itself), and the moment forgotten.
void WaitTicks(std::atomic<uint16_t>& counter, uint16_t ticks);

// How many ticks from now the next one comes that a wait of the door acts
// on (1: the next tick): the nearest moment of a begun wait, and the call
// guard's own deadlines on TimeLeftTicks: the last minute's warning once it
// is below TicksPerMinute, the end of the time below 0, and the value named
// by NoticeTimeLeft.
uint32_t TicksUntilNoticed();
// While on, every tick counts as noticed (a wait that polls something of
// its own on each tick, as the chat polls its file).
void NoticeEveryTick(bool on);
// The tick at which TimeLeftTicks comes down to `value` is noticed too (the
// call guard's inactivity limit names its warning and its end so); one
// value at a time, replaced by the next call. NoticeNoTimeLeft forgets it.
void NoticeTimeLeft(int64_t value);
void NoticeNoTimeLeft();
void TickHandler();
void TickClockExit();
