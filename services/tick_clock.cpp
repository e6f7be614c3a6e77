// The tick clock: TickHandler on the BIOS clock-tick hook 1Ch advances the
// four 16-bit counters and counts down the time left in the call. The
// handler runs on the machine's timer thread under the interrupt lock while
// the foreground resets counters with interrupts enabled, so each update is
// one atomic read-modify-write: a reset is never undone by a tick that read
// the value from before it. The waits on the counters list their moments
// here, and the clock's watch reckons the next tick the door notices from
// that list and the deadlines of the time left.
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
// A value of TimeLeftTicks that a wait acts on when the count comes down to
// it (the inactivity limit's warning or end); NoTimeLeftNoticed for none.
constexpr int64_t NoTimeLeftNoticed = INT64_MIN;
std::atomic<int64_t> timeLeftNoticed{NoTimeLeftNoticed};

// The moments of the begun waits, one a place: 0 for a free place, else
// the count waited for (bits 0-15), the counter's number in Counters + 1
// (bits 16-23) and the wait's own number (bits 32-63), so that a wait that
// ends clears only the place it filled. Written by the foreground, read by
// the watch on any thread.
constexpr int MomentPlaces = 16;
std::atomic<uint64_t> moments[MomentPlaces];
std::atomic<uint32_t> waitsBegun{0};
// A wait without a place (every place taken, or a counter the handler does
// not advance) is served by noticing every tick while it lasts: never
// late, only awake more often.
constexpr int EveryTickPlace = -2;
constexpr int NoPlace = -1;
std::atomic<int> waitsOnEveryTick{0};

std::atomic<uint16_t>* const Counters[] = {&StepTicks, &MissileTicks, &GuardTicks, &PlayTicks};
constexpr int CounterCount = sizeof Counters / sizeof Counters[0];

int CounterNumber(const std::atomic<uint16_t>* counter) {
  for (int i = 0; i < CounterCount; ++i)
    if (Counters[i] == counter) return i;
  return -1;
}

void ListMoment(TickWait& wait) {
  const int number = CounterNumber(wait.counter);
  if (number >= 0) {
    const uint64_t own = waitsBegun.fetch_add(1) + 1;
    const uint64_t word = own << 32 | static_cast<uint64_t>(number + 1) << 16 | wait.at;
    for (int place = 0; place < MomentPlaces; ++place) {
      uint64_t free = 0;
      if (moments[place].compare_exchange_strong(free, word)) {
        wait.place = place;
        wait.word = word;
        return;
      }
    }
  }
  waitsOnEveryTick.fetch_add(1);
  wait.place = EveryTickPlace;
  wait.word = 0;
}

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
  if (waitsOnEveryTick.load() > 0) return 1;
  for (const std::atomic<uint64_t>& place : moments) {
    const uint64_t word = place.load();
    if (word == 0) continue;
    const uint16_t at = static_cast<uint16_t>(word & 0xFFFF);
    const uint16_t count = Counters[((word >> 16) & 0xFF) - 1]->load();
    if (count < at) next = std::min<uint32_t>(next, at - count);
  }
  return next;
}

TickWait BeginTickWait(std::atomic<uint16_t>& counter, uint16_t at) {
  TickWait wait;
  wait.counter = &counter;
  wait.at = at;
  ListMoment(wait);
  return wait;
}

void ResumeTickWait(TickWait& wait) {
  if (wait.place == NoPlace && wait.counter != nullptr) ListMoment(wait);
}

void EndTickWait(TickWait& wait) {
  if (wait.place == EveryTickPlace) {
    waitsOnEveryTick.fetch_sub(1);
  } else if (wait.place >= 0) {
    uint64_t own = wait.word;
    moments[wait.place].compare_exchange_strong(own, 0);
  }
  wait.place = NoPlace;
  wait.word = 0;
}

bool TickWaitOver(const TickWait& wait) { return wait.counter == nullptr || wait.counter->load() >= wait.at; }

void WaitTicks(std::atomic<uint16_t>& counter, uint16_t ticks) {
  counter.store(0);
  TickWait wait = BeginTickWait(counter, ticks);
  while (!TickWaitOver(wait)) Idle();
  EndTickWait(wait);
}

void NoticeEveryTick(bool on) { noticeEveryTick.store(on); }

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
