// STUB: replaced by the platform core.
#include "platform/dos.h"

#include <unistd.h>

#include <chrono>

#include <condition_variable>
#include <mutex>

#include "platform/internal.h"
#include "platform/machine.h"

// Keeps the exit chain, interrupt table and random seed in globals, with one mutex acting as the
// interrupt flag. RaiseInterrupt runs handlers under that mutex, and a per-thread flag stops a
// thread from locking it twice. Halt runs the exit chain before it stops the machine and ends the
// process.
ExitProcedure ExitProc = nullptr;
int ExitCode = 0;
uint32_t RandSeed = 0;

namespace {
std::vector<std::string> args;
void DoNothing() {}
InterruptHandler vectors[256];
std::mutex interruptMutex;
thread_local bool held = false;
// Fills the table during static initialisation, because RaiseInterrupt calls an entry without a
// null test.
bool vectorsReady = [] { for (auto& v : vectors) v = DoNothing; return true; }();
}  // namespace

int ParamCount() { return 0; }
PString ParamStr(int) { return PString{}; }

[[noreturn]] void Halt(int code) {
  ExitCode = code;
  while (ExitProc) {
    ExitProcedure p = ExitProc;
    // Cleared before the call, so a procedure can put its predecessor back for the next pass;
    // otherwise the loop ends.
    ExitProc = nullptr;
    p();
  }
  MachineStop();
  _exit(ExitCode);
}

[[noreturn]] void RunError(int code) { Halt(code); }
int DosErrorFromErrno(int err) { return err; }

InterruptHandler GetIntVec(uint8_t vector) { return vectors[vector]; }
void SetIntVec(uint8_t vector, InterruptHandler handler) { vectors[vector] = handler ? handler : DoNothing; }
void DisableInterrupts() { if (!held) { interruptMutex.lock(); held = true; } }
void EnableInterrupts() { if (held) { held = false; interruptMutex.unlock(); } }
bool InterruptsDisabled() { return held; }
void Idle() { usleep(1000); }
void MsDos(Registers& regs) { if ((regs.ax >> 8) == 0x2B) regs.ax = (regs.ax & 0xFF00) | 0xFF; }
void Randomize() { RandSeed = 1; }
uint16_t Random(uint16_t range) {
  RandSeed = RandSeed * 134775813u + 1;
  // The high half of the product is below range: seed 1 becomes 134775814, and with range 100
  // gives 13477581400 >> 32 = 3.
  return range ? static_cast<uint16_t>((static_cast<uint64_t>(RandSeed) * range) >> 32) : 0;
}

namespace machine {
void NotifyEvent() {}
void CheckPendingSignal() {}
void RaiseInterrupt(uint8_t vector) { DisableInterrupts(); vectors[vector](); EnableInterrupts(); }
void LockInterrupts() { DisableInterrupts(); }
void UnlockInterrupts() { EnableInterrupts(); }
}  // namespace machine
uint64_t MillisecondsNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count());
}
