// DOS and the processor as the door sees them: the command line, the
// exit-procedure chain and the ends of the program, the run-time error
// report, the interrupt vectors and the interrupt flag, the time-slice
// release with the events that end it, signals, the random generator and
// INT 21h.
#include "platform/dos/dos.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/tools/log.h"
#include "platform/tools/settings.h"
#include "platform/tools/tools_internal.h"
#include "platform/tools/syscalls.h"

ExitProcedure ExitProc = nullptr;
int ExitCode = 0;
uint32_t RandSeed = 0;

namespace {

// ---- command line ----
std::vector<std::string> commandLine;  // after the program name

// ---- interrupts ----
void DoNothing() {}
// Atomic because the foreground hooks a vector while the clock thread may
// be taking that interrupt: on a PC, DOS's set-vector call is one step too.
std::atomic<InterruptHandler> vectors[256];
std::mutex interruptMutex;
thread_local bool interruptsHeld = false;  // this thread holds interruptMutex
// machine::LockInterrupts nests; only the outermost level that actually
// took the lock releases it.
thread_local int platformLockDepth = 0;
thread_local bool platformLockTook = false;

// ---- events and Idle ----
// The event count is a futex word: Idle sleeps on it, NotifyEvent and the
// signal handler (a system call is async-signal-safe) wake it.
std::atomic<uint32_t> eventCount{0};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
std::atomic<int> idleWaiters{0};
thread_local uint32_t eventsSeen = 0;
// Without a clock (tests) Idle never sleeps longer than this, so that a
// test's Idle loop goes round even when nothing at all happens.
constexpr int64_t IdleBoundNs = 100'000'000;

int* FutexWord() { return reinterpret_cast<int*>(&eventCount); }

void WakeIdlers() {
  syscall(SYS_futex, FutexWord(), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Sleeps while the event count is `seen`, until `untilNs` on the monotonic
// clock at the latest.
void SleepOnEvents(uint32_t seen, int64_t untilNs) {
  timespec at{};
  at.tv_sec = untilNs / 1'000'000'000;
  at.tv_nsec = untilNs % 1'000'000'000;
  syscall(SYS_futex, FutexWord(), FUTEX_WAIT_BITSET_PRIVATE, static_cast<int>(seen), &at, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

// ---- signals ----
// One bit per signal; set by the handler (a lock-free atomic is
// async-signal-safe), taken by CheckPendingSignal.
std::atomic<unsigned> pendingSignals{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
unsigned SignalBit(int signo) { return 1u << signo; }

// ---- the end ----
// The thread that is running the end of the program. A nested Halt (from
// an exit procedure) on that thread goes on with the chain, as the
// run-time library's does; another thread that tries to end the program
// at the same time waits for the first to finish.
std::atomic<std::thread::id> endingThread{};
bool endLogged = false;  // the end line is written once

extern "C" void RecordSignal(int signo) {
  const int saved = errno;
  pendingSignals.fetch_or(SignalBit(signo), std::memory_order_relaxed);
  // A sleeping Idle acts on it at once.
  eventCount.fetch_add(1);
  WakeIdlers();
  errno = saved;
}

void (*haltHook)(int code, bool runtimeError) = nullptr;

// ---- the hooks of the parts above ----
std::atomic<void (*)()> deliverPendingHook{nullptr};
std::atomic<void (*)()> clockLookHook{nullptr};
std::atomic<int64_t (*)(int64_t)> clockSleepBeginHook{nullptr};
std::atomic<void (*)(int64_t)> clockSleepEndHook{nullptr};
std::atomic<int64_t (*)(bool)> beforeSleepHook{nullptr};
std::atomic<void (*)(int64_t)> afterSleepHook{nullptr};
std::atomic<bool (*)()> takeBusEventHook{nullptr};
std::atomic<bool (*)()> sighupIsHangupHook{nullptr};
std::atomic<void (*)()> lineHangupHook{nullptr};
std::atomic<void (*)(const std::string&)> endLineHook{nullptr};
std::atomic<void (*)()> machineStopHook{nullptr};

void WriteEndLine(const std::string& text) {
  if (auto write = endLineHook.load()) {
    write(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

[[noreturn]] void EndProgram(int code, bool runtimeError) {
  if (haltHook != nullptr) {
    haltHook(code, runtimeError);
    std::abort();  // a hook must not return
  }
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id none{};
  if (!endingThread.compare_exchange_strong(none, self) && none != self) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // The exit procedures take the interrupt lock themselves.
  EnableInterrupts();
  machine::UnlockAllInterrupts();
  ExitCode = code;
  while (ExitProc != nullptr) {
    ExitProcedure procedure = ExitProc;
    ExitProc = nullptr;
    procedure();
  }
  // A procedure that left interrupts disabled must not stop the clock
  // thread from finishing its tick.
  EnableInterrupts();
  if (runtimeError) WriteEndLine("Runtime error " + std::to_string(code));
  if (!endLogged) {
    endLogged = true;
    machine::LogProgramEnd(ExitCode, "");
  }
  if (auto stop = machineStopHook.load()) stop();
  std::fflush(nullptr);
  machine::CoverageDump();
  _exit(ExitCode);
}

}  // namespace

// ---- command line and exit ------------------------------------------------

int ParamCount() { return static_cast<int>(commandLine.size()); }

PString ParamStr(int n) {
  if (n < 1 || n > ParamCount()) return PString{};
  return PS(commandLine[n - 1]);
}

std::string ParamText(int n) {
  if (n < 1 || n > ParamCount()) return std::string();
  return commandLine[n - 1];
}

[[noreturn]] void Halt(int code) { EndProgram(code, false); }


[[noreturn]] void RunError(int code) {
  LogEvent("Runtime error " + std::to_string(code));
  LogEndReason("run-time error " + std::to_string(code));
  EndProgram(code, true);
}

[[noreturn]] void RunErrorFor(int code, const std::string& what) {
  LogEvent("Runtime error " + std::to_string(code) + ": " + what);
  LogEndReason("run-time error " + std::to_string(code) + " (" + what + ")");
  EndProgram(code, true);
}

#ifdef GHOULRUN_COVERAGE
extern "C" void __gcov_dump(void);
#endif

namespace machine {

void CoverageDump() {
#ifdef GHOULRUN_COVERAGE
  __gcov_dump();
#endif
}

[[noreturn]] void NoDescriptorAt(const std::string& what, int err, const char* path, int line) {
  // The source's own name from its folder on ("platform/bus/ports.cpp").
  std::string file = path;
  const size_t folder = file.rfind("platform/");
  if (folder != std::string::npos) file.erase(0, folder);
  RunErrorFor(4, "making " + what + " (" + file + " line " + std::to_string(line) + "): " + SystemReason(err));
}

}  // namespace machine

std::string SystemReason(int err) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may not be in the buffer.
  return strerror_r(err, buffer, sizeof buffer);
}


int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return ErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EEXIST:
      return ErrorAccessDenied;
    case EBADF:
      return 6;  // invalid file handle
    case ENOMEM:
      return 8;  // not enough memory
    case EXDEV:
      return 17;  // not the same device
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorDiskFull;
    case EIO:
      return 162;  // hardware failure
    default:
      return ErrorAccessDenied;
  }
}

// ---- interrupts ------------------------------------------------------------

// A vector still empty (before the table is first reset) reads as the
// do-nothing handler.
InterruptHandler GetIntVec(uint8_t vector) {
  InterruptHandler handler = vectors[vector].load();
  return handler != nullptr ? handler : DoNothing;
}

bool HandlerDoesNothing(InterruptHandler handler) { return handler == nullptr || handler == DoNothing; }

void SetIntVec(uint8_t vector, InterruptHandler handler) {
  vectors[vector].store(handler != nullptr ? handler : DoNothing);
}

void DisableInterrupts() {
  if (interruptsHeld) return;
  interruptMutex.lock();
  interruptsHeld = true;
}

void EnableInterrupts() {
  if (!interruptsHeld) return;
  // STI takes an interrupt that became pending while interrupts were
  // disabled before the next instruction: its handler runs here, still
  // under the lock, so no foreground port access can come between the
  // write that raised it and the handler (and, say, take an MSR delta the
  // handler needs).
  if (auto deliver = deliverPendingHook.load()) deliver();
  if (!interruptsHeld) return;  // a handler enabled interrupts itself
  interruptsHeld = false;
  platformLockDepth = 0;
  platformLockTook = false;
  interruptMutex.unlock();
  if (auto takeEvent = takeBusEventHook.load(); takeEvent && takeEvent()) machine::NotifyEvent();
}

bool InterruptsDisabled() { return interruptsHeld; }

// ---- the time slice --------------------------------------------------------

namespace {

void IdleFor(uint64_t untilMs, bool forRoom);

}  // namespace

void Idle() { IdleFor(0, false); }
void IdleUntil(uint64_t untilMs) { IdleFor(untilMs, false); }
void IdleForRoom(uint64_t untilMs) { IdleFor(untilMs, true); }

namespace {

void IdleFor(uint64_t untilMs, bool forRoom) {
  machine::CheckPendingSignal();
  machine::LookAtClock();
  uint32_t now = eventCount.load();
  if (now != eventsSeen) {
    eventsSeen = now;
    return;
  }
  // The bus writes what this thread owes the lines and says when it next
  // has work due by time alone (a paced byte), which this thread then
  // does itself rather than waking another.
  auto beforeSleep = beforeSleepHook.load();
  auto afterSleep = afterSleepHook.load();
  const int64_t busDue = beforeSleep != nullptr && afterSleep != nullptr ? beforeSleep(forRoom) : 0;
  // With the clock running, the sleep lasts until the next tick the door
  // could act on; the clock thread stays asleep meanwhile.
  auto sleepBegin = clockSleepBeginHook.load();
  auto sleepEnd = clockSleepEndHook.load();
  const int64_t planned = sleepBegin != nullptr && sleepEnd != nullptr ? sleepBegin(busDue) : 0;
  int64_t until = planned != 0 ? planned : sys::MonotonicNs() + IdleBoundNs;
  if (busDue != 0 && busDue < until) until = busDue;
  // MillisecondsNow is sys::MonotonicMs, the clock the futex waits by.
  if (untilMs != 0) until = std::min<int64_t>(until, static_cast<int64_t>(untilMs) * 1'000'000);
  idleWaiters.fetch_add(1);
  // Counted first, then tested: a NotifyEvent after the test sees the
  // waiter and wakes it, one before it changes the word the futex checks.
  if (eventCount.load() == eventsSeen) SleepOnEvents(eventsSeen, until);
  idleWaiters.fetch_sub(1);
  if (planned != 0) sleepEnd(planned);
  if (afterSleep != nullptr) afterSleep(busDue);
  eventsSeen = eventCount.load();
  machine::CheckPendingSignal();
}

}  // namespace

uint64_t MillisecondsNow() { return sys::MonotonicMs(); }

// ---- DOS services ----------------------------------------------------------

void MsDos(Registers& regs) {
  const uint8_t function = static_cast<uint8_t>(regs.ax >> 8);
  // 2Bh, set date: the only call the door makes (DESQview's presence
  // test, with a date no DOS accepts). Plain DOS rejects it: AL = FFh.
  if (function == 0x2B) regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | 0xFF);
}

void Randomize() {
  const machine::Settings& settings = machine::CurrentSettings();
  if (settings.seedSet) {
    RandSeed = settings.seed;
    return;
  }
  // As DOS's get-time call gives it: CX = hour:minute, DX = second:1/100.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  const uint32_t cx = static_cast<uint32_t>(local.tm_hour << 8 | local.tm_min);
  const uint32_t dx = static_cast<uint32_t>(local.tm_sec << 8 | static_cast<int>(ts.tv_nsec / 10000000));
  RandSeed = cx << 16 | dx;
}

uint16_t Random(uint16_t range) {
  RandSeed = RandSeed * 134775813u + 1u;
  return static_cast<uint16_t>((static_cast<uint64_t>(RandSeed) * range) >> 32);
}

// ---- shared with the platform ----------------------------------------------

namespace machine {

void NotifyEvent() {
  eventCount.fetch_add(1);
  if (idleWaiters.load() > 0) WakeIdlers();
}

void CheckPendingSignal() {
  if (pendingSignals.load(std::memory_order_relaxed) == 0) return;
  // Once the program has begun to end, a further signal (a BBS that sends
  // SIGHUP twice) cuts no exit procedure short: the chat's leave line and
  // its wait finish, and the end goes on as it began.
  if (endingThread.load() != std::thread::id{}) return;
  // SIGHUP is the BBS telling the door that the caller hung up. A line
  // that takes it as its carrier dropping ends the call through the
  // door's carrier check; otherwise the call ends here as on a lost
  // carrier, with exit code 0.
  if ((pendingSignals.fetch_and(~SignalBit(SIGHUP)) & SignalBit(SIGHUP)) != 0) {
    auto isHangup = sighupIsHangupHook.load();
    auto hangup = lineHangupHook.load();
    LogEndReason("SIGHUP: the caller hung up");
    if (isHangup && hangup && isHangup()) {
      hangup();
    } else {
      Halt(0);
    }
  }
  const unsigned pending = pendingSignals.load();
  for (int signo : {SIGTERM, SIGINT}) {
    if ((pending & SignalBit(signo)) != 0) {
      pendingSignals.fetch_and(~SignalBit(signo));
      LogEndReason(std::string("signal SIG") + sigabbrev_np(signo));
      Halt(128 + signo);
    }
  }
}

void RaiseInterrupt(uint8_t vector) {
  // A thread that already holds the lock (a line side inside
  // LockInterrupts) runs the handler in the step it is in.
  const bool took = !interruptsHeld;
  if (took) {
    interruptMutex.lock();
    interruptsHeld = true;
  }
  if (InterruptHandler handler = vectors[vector].load()) handler();
  // The handler may have enabled interrupts itself.
  if (took && interruptsHeld) {
    interruptsHeld = false;
    interruptMutex.unlock();
  }
}

void LockInterrupts() {
  if (platformLockDepth++ > 0) return;
  platformLockTook = !interruptsHeld;
  if (platformLockTook) {
    interruptMutex.lock();
    interruptsHeld = true;
  }
}

void UnlockInterrupts() {
  if (platformLockDepth == 0) return;
  if (--platformLockDepth > 0) return;
  if (platformLockTook && interruptsHeld) {
    interruptsHeld = false;
    interruptMutex.unlock();
  }
  platformLockTook = false;
}

void UnlockAllInterrupts() {
  platformLockDepth = 0;
  platformLockTook = false;
  if (interruptsHeld) {
    interruptsHeld = false;
    interruptMutex.unlock();
  }
}

void SetBusHooks(void (*deliverPending)(), bool (*takeEvent)()) {
  deliverPendingHook.store(deliverPending);
  takeBusEventHook.store(takeEvent);
}

void SetClockHooks(void (*look)(), int64_t (*sleepBegin)(int64_t wakesBy), void (*sleepEnd)(int64_t planned)) {
  clockLookHook.store(look);
  clockSleepBeginHook.store(sleepBegin);
  clockSleepEndHook.store(sleepEnd);
}

void SetIdleBusHooks(int64_t (*beforeSleep)(bool forRoom), void (*afterSleep)(int64_t due)) {
  beforeSleepHook.store(beforeSleep);
  afterSleepHook.store(afterSleep);
}

void LookAtClock() {
  if (auto look = clockLookHook.load()) look();
}

void SetHangupHooks(bool (*sighupIsHangup)(), void (*hangup)()) {
  sighupIsHangupHook.store(sighupIsHangup);
  lineHangupHook.store(hangup);
}

void SetEndHooks(void (*writeLine)(const std::string& text), void (*stop)()) {
  endLineHook.store(writeLine);
  machineStopHook.store(stop);
}

void SetHaltHook(void (*hook)(int code, bool runtimeError)) { haltHook = hook; }

void SetCommandLine(const std::vector<std::string>& args) { commandLine = args; }

void ResetInterruptVectors() {
  for (auto& v : vectors) v.store(DoNothing);
}

void CatchSignals() {
  struct sigaction action{};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &action, nullptr);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void ClearPendingSignals() { pendingSignals.store(0); }

void NameThread(const char* name) {
  char full[16];
  std::snprintf(full, sizeof full, "gr-%s", name);
  pthread_setname_np(pthread_self(), full);
}

namespace {
thread_local bool platformThread = false;
}  // namespace

bool OnPlatformThread() { return platformThread; }

void ShieldThreadFromSignals() {
  platformThread = true;
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signo);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace machine
