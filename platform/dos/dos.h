// What the door sees of DOS and the processor: its command line and exit
// code, the exit-procedure chain, the run-time error report, interrupt
// vectors and the interrupt flag, the time-slice release, the random
// generator and the one DOS call the door makes itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tools/pstring.h"

// ---- command line and exit ----------------------------------------------

int ParamCount();
PString ParamStr(int n);  // 1..ParamCount(); empty past the end
// The same parameter whole, however long (a path is never cut at 255).
std::string ParamText(int n);

// The exit-procedure chain. A module that needs clean-up keeps the current
// head, puts its own procedure there, and when that runs it puts the kept
// one back. Halt runs the chain: while ExitProc is set, it takes it, clears
// it and calls it, so the procedures run last-installed first and each
// hands over to the one it replaced.
using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;
extern int ExitCode;

// Ends the program: runs the exit-procedure chain, restores the sysop's
// terminal, writes the screen dump, and exits with `code`.
[[noreturn]] void Halt(int code);

// "Runtime error N" on the local screen and exit code N, after the exit
// procedures (also on standard error when there is no local terminal). Used for every file failure the door does not test itself.
// Every run-time error is written to the sysop's log first.
[[noreturn]] void RunError(int code);
// The same, with what a sysop can act on in the log line: `what` names the
// file, the line and the system's reason ("reading DOOR.SYS line 2: ...").
// The local screen shows "Runtime error N" as ever.
[[noreturn]] void RunErrorFor(int code, const std::string& what);
// The system's reason for an errno value, for such a line.
std::string SystemReason(int err);

// DOS error number for an errno value (2 file not found, 3 path not found,
// 5 access denied, 101 disk full, ...).
int DosErrorFromErrno(int err);

// Run-time error numbers the door relies on.
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorPathNotFound = 3;
constexpr int ErrorAccessDenied = 5;
constexpr int ErrorReadPastEnd = 100;
constexpr int ErrorDiskFull = 101;
constexpr int ErrorFileNotOpen = 103;
constexpr int ErrorBadNumber = 106;
constexpr int ErrorRangeCheck = 201;

// ---- interrupts ----------------------------------------------------------

// An interrupt handler. Vectors 08h-0Fh (the 8259's lines) and 1Ch (the
// BIOS clock-tick hook) are called by the machine under the interrupt lock.
// Every vector starts with a do-nothing handler, so a saved vector can
// always be chained to or put back.
using InterruptHandler = void (*)();
InterruptHandler GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);
// True for the do-nothing handler every vector starts with.
bool HandlerDoesNothing(InterruptHandler handler);

// The clock wakes nobody for a tick that nothing can notice. While
// `handler` is on vector 1Ch, `ticksUntilNoticed` (called on any thread,
// so it reads only atomics) says how many ticks from now the next one
// comes whose run could change what the foreground does: 1 for the very
// next tick. Whatever it says, the handler still runs once for every tick,
// before the foreground's next Idle or KeyPressed returns, so the counts
// it keeps are those of a clock ticking 18.2 times a second. Without a
// watch, or with another handler on 1Ch, every tick is delivered as it
// falls due.
void SetTickWatch(InterruptHandler handler, uint32_t (*ticksUntilNoticed)());

// CLI / STI: one lock that every interrupt handler runs under. Disabling
// twice is one disable; enabling while enabled does nothing.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsDisabled();  // by the calling thread

// Releases the time slice: returns at once if anything happened since the
// last call (a tick, a byte received or sent, a modem-line change, a local
// key), otherwise sleeps until the next such event: with the clock running
// until the next tick a wait could act on (at most half an hour), without it at
// most 100 ms. Every busy-wait calls it. Also where a pending SIGTERM,
// SIGINT or SIGHUP halts the program in order, with exit code 128 + the
// signal's number.
void Idle();
// Idle for a wait that tests a bound of its own in real time: the sleep
// ends by `untilMs` (MillisecondsNow) at the latest.
void IdleUntil(uint64_t untilMs);
// The same for a wait for room to send (the transmit ring is full): a
// paced stream is then served in steps, many bytes a wake-up, since more
// follow. During every other wait what the door queued goes byte by byte
// as each byte is due: the end of a screen is never a step late.
void IdleForRoom(uint64_t untilMs);

// A monotonic clock in milliseconds, for the few bounds that must hold in
// real time where the tick clock cannot serve (it is gone at exit).
uint64_t MillisecondsNow();

// ---- DOS services --------------------------------------------------------

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
// INT 21h. Only what a DOS without DESQview answers: function 2Bh (set
// date) rejects the DESQview probe's impossible date with AL = FFh.
void MsDos(Registers& regs);

// The random generator: Randomize seeds it from the time of day, or from
// GHOULRUN_SEED when set; Random(n) is 0..n-1. A linear congruential
// generator, so a seed gives the same sequence on every machine.
extern uint32_t RandSeed;
void Randomize();
uint16_t Random(uint16_t range);
