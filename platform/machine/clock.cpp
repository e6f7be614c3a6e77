// The BIOS clock tick: vector 1Ch run 1193182 / 65536 times a second on
// exact deadlines, delivered as the foreground can notice it. Ticks that
// nothing observes are run in a burst at the next look (an Idle, a key
// test) instead of each waking a thread; a thread wakes only for the next
// tick the door's watch says it could act on.
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/machine/clock.h"
#include "platform/tools/syscalls.h"

namespace machine {
namespace {

// The PC's timer: 1193182 Hz divided by 65536, 18.2065 ticks a second.
constexpr int64_t TimerHz = 1193182;
constexpr int64_t TimerDivisor = 65536;
constexpr int64_t NsPerSecond = 1'000'000'000;
// A thread that wakes more ticks than this after the tick it slept for
// was held up (the machine was suspended, the process stopped): the clock
// runs the ticks up to the one it slept for and takes up its rhythm from
// now, instead of firing the missed time in one burst.
constexpr int64_t MaxLateTicks = 18;
// The furthest ahead a wait is planned, in ticks (an hour), and the
// longest an Idle sleeps while the clock runs (a wait with a bound of its
// own in real time names it through IdleUntil).
constexpr int64_t MaxPlanTicks = 65536;
// Half an hour: GuardTicks, which counts the ticks a wait sleeps through,
// stops at 65535 (an hour).
constexpr int64_t IdleLongestNs = 1800 * NsPerSecond;

std::mutex clockMutex;  // everything below that is not atomic
std::thread clockThread;
int timer = -1;             // the clock thread's timerfd
bool stopping = false;
int64_t startNs = 0;        // tick 0
int64_t ticksRun = 0;       // ticks whose handler has run since the start
int64_t armedNs = 0;        // when the timer fires (0: disarmed)
int sleepers = 0;           // threads in Idle's sleep, timing their own wake
std::atomic<bool> live{false};                  // the clock runs
std::atomic<int64_t> nextTickNs{INT64_MAX};     // tick ticksRun + 1 is due
std::atomic<InterruptHandler> watchedHandler{nullptr};
std::atomic<uint32_t (*)()> watch{nullptr};

int64_t Offset(int64_t n) {
  const int64_t units = n * TimerDivisor;  // in 1/1193182 s
  return units / TimerHz * NsPerSecond + units % TimerHz * NsPerSecond / TimerHz;
}

// The timer's absolute deadlines are on the system's monotonic clock, which
// no test moves.
int64_t NowNs() { return sys::MonotonicNs(); }

// The number of the last tick due at `now` (clockMutex held).
int64_t DueTick(int64_t now) {
  if (now < startNs) return 0;
  const __int128 elapsed = now - startNs;
  int64_t n = static_cast<int64_t>(elapsed * TimerHz / (static_cast<__int128>(TimerDivisor) * NsPerSecond));
  while (Offset(n + 1) <= now - startNs) ++n;
  while (n > 0 && Offset(n) > now - startNs) --n;
  return n;
}

// Runs the handler for every tick due at `now`. `planned`: the time the
// calling thread slept until (0 for a look by a thread that did not
// sleep). clockMutex held.
void RunDue(int64_t now, int64_t planned) {
  int64_t target = DueTick(now);
  bool heldUp = planned != 0 && now - planned > Offset(MaxLateTicks);
  if (heldUp) target = std::max(ticksRun, DueTick(planned));
  const bool any = target > ticksRun;
  while (ticksRun < target) {
    RaiseInterrupt(0x1C);
    ++ticksRun;
  }
  if (heldUp) startNs = now - Offset(ticksRun);
  nextTickNs.store(startNs + Offset(ticksRun + 1));
  if (any) NotifyEvent();
}

// When the next tick comes that the foreground could act on: the next
// tick, unless the handler on 1Ch is the watched one and its watch says
// how many ticks nothing depends on. clockMutex held.
int64_t NextNoticedNs() {
  int64_t ahead = 1;
  uint32_t (*w)() = watch.load();
  if (w != nullptr && GetIntVec(0x1C) == watchedHandler.load()) {
    ahead = std::clamp<int64_t>(w(), 1, MaxPlanTicks);
  }
  return startNs + Offset(ticksRun + ahead);
}

void Arm(int64_t at) {
  if (at == armedNs) return;  // as it is: no system call
  armedNs = at;
  itimerspec due{};
  due.it_value.tv_sec = at / NsPerSecond;
  due.it_value.tv_nsec = at % NsPerSecond;
  timerfd_settime(timer, TFD_TIMER_ABSTIME, &due, nullptr);
}

void Disarm() {
  if (armedNs == 0) return;
  armedNs = 0;
  itimerspec never{};
  timerfd_settime(timer, TFD_TIMER_ABSTIME, &never, nullptr);
}

void ClockLoop() {
  for (;;) {
    uint64_t expirations = 0;
    ssize_t n = read(timer, &expirations, sizeof expirations);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
    std::lock_guard lock(clockMutex);
    if (stopping) return;
    const int64_t planned = armedNs;
    armedNs = 0;
    RunDue(NowNs(), planned);
    // While a thread sleeps in Idle it times its own wake.
    if (sleepers == 0) Arm(NextNoticedNs());
  }
}

// The caller may run handlers: not from inside a disabled section (the
// tick waits until interrupts are enabled, as on a PC), and not while the
// clock is off.
bool MayRun() { return live.load(std::memory_order_relaxed) && !InterruptsDisabled(); }

}  // namespace

int64_t TickTimeNs(int64_t n) { return Offset(n); }

void ClockStart() {
  std::unique_lock lock(clockMutex);
  if (clockThread.joinable()) return;
  timer = sys::TimerfdCreate(sys::Area::Machine, CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timer < 0) {
    const int err = errno;
    lock.unlock();
    NoDescriptor("the clock's timer", err);
  }
  stopping = false;
  startNs = NowNs();
  ticksRun = 0;
  sleepers = 0;
  armedNs = 0;
  nextTickNs.store(startNs + Offset(1));
  live.store(true);
  Arm(NextNoticedNs());
  clockThread = std::thread([] {
    ShieldThreadFromSignals();
    NameThread("clock");
    ClockLoop();
  });
}

void ClockStop() {
  std::thread stopped;
  {
    std::lock_guard lock(clockMutex);
    if (!clockThread.joinable()) return;
    live.store(false);
    stopping = true;
    Arm(NowNs());  // the thread wakes, sees `stopping` and ends
    stopped.swap(clockThread);
  }
  if (stopped.get_id() == std::this_thread::get_id()) {
    stopped.detach();
  } else {
    stopped.join();
  }
  std::lock_guard lock(clockMutex);
  close(timer);
  timer = -1;
  armedNs = 0;
  nextTickNs.store(INT64_MAX);
}

namespace {

void ClockLook() {
  if (!MayRun()) return;
  const int64_t now = NowNs();
  if (now < nextTickNs.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(clockMutex);
  if (live.load()) RunDue(now, 0);
}

// `wakesBy`: the sleeper wakes by then for something else (a paced byte
// due), 0 for nothing. A timer that fires after that is left armed: the
// sleeper is awake again before it, and finds it as it wants it.
int64_t ClockSleepBegin(int64_t wakesBy) {
  if (!MayRun()) return 0;
  std::lock_guard lock(clockMutex);
  if (!live.load()) return 0;
  const int64_t now = NowNs();
  RunDue(now, 0);
  if (++sleepers == 1 && !(wakesBy != 0 && armedNs != 0 && wakesBy < armedNs)) Disarm();
  return std::min(NextNoticedNs(), now + IdleLongestNs);
}

void ClockSleepEnd(int64_t planned) {
  std::lock_guard lock(clockMutex);
  if (sleepers == 0) return;  // the clock stopped meanwhile
  RunDue(NowNs(), planned);
  if (--sleepers == 0 && live.load()) Arm(NextNoticedNs());
}

const bool clockHooksInstalled = [] {
  SetClockHooks(ClockLook, ClockSleepBegin, ClockSleepEnd);
  return true;
}();

}  // namespace

}  // namespace machine

void SetTickWatch(InterruptHandler handler, uint32_t (*ticksUntilNoticed)()) {
  machine::watchedHandler.store(handler);
  machine::watch.store(ticksUntilNoticed);
}
