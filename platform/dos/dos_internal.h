// What the DOS and processor core (dos.cpp) offers the wings above it:
// events and signals, the interrupt lock for the platform's threads, the
// hooks through which it reaches a part above it, and what the machine's
// start and stop do to it. The door's code never includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

// ---- events and signals (dos.cpp) ---------------------------------------
// Something happened (a tick, a byte received or sent, a modem-line change,
// a local key): wakes Idle.
void NotifyEvent();
// Halts the program in order when SIGTERM, SIGINT or SIGHUP was recorded
// (SIGHUP goes to the line instead while a line takes it as a hang-up).
void CheckPendingSignal();
// Runs the handler on `vector` under the interrupt lock, as the processor
// takes an interrupt; the calling thread must not hold the lock.
void RaiseInterrupt(uint8_t vector);
// The interrupt lock for a platform thread that changes machine state that
// the handlers and the foreground share (a UART's line side).
void LockInterrupts();
void UnlockInterrupts();
// Every thread of the machine calls this first: SIGTERM, SIGINT and SIGHUP
// then reach the door's own thread only, which acts on them at its next
// Idle or key test (a signal taken by a thread that sleeps for long could
// otherwise wait with it, as under the thread sanitizer).
void ShieldThreadFromSignals();
// Whether the calling thread is one of the machine's own (it called
// ShieldThreadFromSignals), not the door's thread or a test's.
bool OnPlatformThread();
// Names the calling thread for a sysop's tools (top -H, ps -L, /proc):
// "gr-" and what it does, at most 15 characters in all.
void NameThread(const char* name);
// Runs the clock-tick handler for every tick that has fallen due (through
// the clock's hook), as a look of the foreground: Idle and KeyPressed call
// it, so a wait always sees the counts of a clock that ticked on time.
// Cheap when nothing is due.
void LookAtClock();
// A descriptor the machine needs could not be made (`err`, the errno of
// the call): the node ends at once as run-time error 4, "too many open
// files", with the log naming what it was for, where in the source it was
// made and the system's text. The door's thread only.
// (A macro for the place: clang 14 has no std::source_location.)
[[noreturn]] void NoDescriptorAt(const std::string& what, int err, const char* file, int line);
#define NoDescriptor(what, err) NoDescriptorAt((what), (err), __FILE__, __LINE__)
// In a coverage build (GHOULRUN_COVERAGE), writes the counts out before
// the program ends through _exit, which skips the dump at exit; elsewhere
// nothing.
void CoverageDump();

// ---- what the core asks of the parts above it (dos.cpp) --------------------
// The DOS and processor core sits under every other part of the machine.
// Where it must reach a part above it, that part installs a hook when its
// module is loaded; a hook not installed does nothing.
// The bus (ports.cpp): at STI, under the interrupt lock, deliver the
// interrupts that became pending; after it, write what is due of what the
// door's thread owes the lines and tell whether a UART event should wake
// Idle.
void SetBusHooks(void (*deliverPending)(), bool (*takeEvent)());
// The lines (ports.cpp): whether SIGHUP is the caller's hang-up now, and
// passing that hang-up to the line.
void SetHangupHooks(bool (*sighupIsHangup)(), void (*hangup)());
// The machine (machine.cpp): the line a run-time error leaves on the local
// screen (without a hook: on standard error), and the stop of the machine
// after the exit procedures.
void SetEndHooks(void (*writeLine)(const std::string& text), void (*stop)());
// The clock (clock.cpp): a look that runs the clock-tick handler for every
// tick that has fallen due; the start of an Idle's sleep, giving the time
// to wake at (0: no clock runs); its end, with that time.
void SetClockHooks(void (*look)(), int64_t (*sleepBegin)(int64_t wakesBy), void (*sleepEnd)(int64_t planned));
// The bus (ports.cpp): what an Idle does before it sleeps (writes what the
// door's thread owes the lines; returns the bus's next deadline, 0 for
// none, which bounds the sleep) and after (serves that deadline, if due).
void SetIdleBusHooks(int64_t (*beforeSleep)(bool forRoom), void (*afterSleep)(int64_t due));

// ---- the machine's start and stop (machine.cpp) ------------------------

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

}  // namespace machine
