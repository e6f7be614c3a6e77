// The tick clock: TickHandler on the BIOS clock-tick hook 1Ch advances the
// four 16-bit counters and counts down the time left in the call. The
// handler runs on the machine's timer thread under the interrupt lock while
// the foreground resets counters with interrupts enabled, so each update is
// one atomic read-modify-write: a reset is never undone by a tick that read
// the value from before it.
#include "services/tick_clock.h"

#include <algorithm>
#include <climits>

#include "platform/dos.h"

std::atomic<int32_t> TimeLeftTicks{182};
std::atomic<uint16_t> StepTicks{0};
std::atomic<uint16_t> MissileTicks{0};
std::atomic<uint16_t> GuardTicks{0};
std::atomic<uint16_t> PlayTicks{0};

namespace {

constexpr uint8_t ClockTickVector = 0x1C;

// Chained on every tick; read on the timer's thread, hence atomic.
std::atomic<InterruptHandler> previousTickHandler{nullptr};
ExitProcedure previousExitProc = nullptr;        // runs after TickClockExit
std::atomic<bool> noticeEveryTick{false};
std::atomic<bool> noticeStatusLine{true};
// A value of TimeLeftTicks that a wait acts on when the count comes down to
// it (the inactivity limit's warning or end); NoTimeLeftNoticed for none.
constexpr int64_t NoTimeLeftNoticed = INT64_MIN;
std::atomic<int64_t> timeLeftNoticed{NoTimeLeftNoticed};

// Adds one unless the counter is at 65535, where it stays.
void SaturatingIncrement(std::atomic<uint16_t>& counter) {
  uint16_t seen = counter.load(std::memory_order_relaxed);
  while (seen != 0xFFFF &&
         !counter.compare_exchange_weak(seen, static_cast<uint16_t>(seen + 1),
                                        std::memory_order_relaxed)) {
  }
}

}  // namespace

void TickHandler() {
  SaturatingIncrement(StepTicks);
  SaturatingIncrement(MissileTicks);
  SaturatingIncrement(GuardTicks);
  SaturatingIncrement(PlayTicks);
  // No lower limit: the call guard ends the call once it is below 0. At
  // 18.2 ticks a second the 32 bits never run out within a call.
  TimeLeftTicks.fetch_sub(1, std::memory_order_relaxed);
  if (InterruptHandler previous = previousTickHandler.load()) previous();
}

uint32_t TicksUntilNoticed() {
  // A handler chained behind this one may count ticks of its own.
  if (noticeEveryTick.load() || !HandlerDoesNothing(previousTickHandler.load())) return 1;
  const int32_t left = TimeLeftTicks.load();
  if (left < 0) return 1;
  // The last minute's warning when the count first drops below a minute,
  // the end of the time when it drops below 0.
  uint32_t next = left >= TicksPerMinute ? static_cast<uint32_t>(left - (TicksPerMinute - 1))
                                         : static_cast<uint32_t>(left + 1);
  const int64_t noticed = timeLeftNoticed.load();
  if (noticed != NoTimeLeftNoticed && noticed < left)
    next = static_cast<uint32_t>(std::min<int64_t>(next, left - noticed));
  auto reaching = [&next](uint16_t count, uint16_t at) {
    if (count < at) next = std::min<uint32_t>(next, at - count);
  };
  const uint16_t step = StepTicks.load();
  reaching(step, ZombieStepTicks);
  reaching(step, KickWaitTicks);
  reaching(step, LocalPlayWaitTicks);
  reaching(MissileTicks.load(), 1);
  if (noticeStatusLine.load()) reaching(GuardTicks.load(), StatusEveryTicks + 1);
  return next;
}

void NoticeEveryTick(bool on) { noticeEveryTick.store(on); }

void NoticeStatusLine(bool on) { noticeStatusLine.store(on); }

void NoticeTimeLeft(int64_t value) { timeLeftNoticed.store(value); }

void NoticeNoTimeLeft() { timeLeftNoticed.store(NoTimeLeftNoticed); }

void InstallTickClock() {
  if (GetIntVec(ClockTickVector) == TickHandler) return;  // already hooked
  previousTickHandler.store(GetIntVec(ClockTickVector));
  SetIntVec(ClockTickVector, TickHandler);
  SetTickWatch(TickHandler, TicksUntilNoticed);
  previousExitProc = ExitProc;
  ExitProc = TickClockExit;
}

void TickClockExit() {
  if (InterruptHandler previous = previousTickHandler.load()) SetIntVec(ClockTickVector, previous);
  ExitProc = previousExitProc;
}
