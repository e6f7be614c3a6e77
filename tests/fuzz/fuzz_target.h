// What every fuzz target shares: the entry point libFuzzer calls, a check
// that aborts with its reason (so the fuzzer keeps the input), a machine
// started once, and an end of the program that returns to the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/tools/log.h"
#include "platform/machine/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A rule that must hold for every input; a broken one is a finding.
#define FUZZ_CHECK(condition, what)                                              \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

// Thrown by Halt and RunError while a target runs: the door refused the
// input and would have ended, with this code.
struct FuzzHalted {
  int code;
  bool runtimeError;
};

inline void FuzzHaltHook(int code, bool runtimeError) { throw FuzzHalted{code, runtimeError}; }

// A test machine (no terminal, no lines, a clock that only the target
// ticks) whose Halt returns to the target, started on the first call.
inline void FuzzMachine() {
  static bool started = false;
  if (started) return;
  started = true;
  MachineStartForTest();
  TestSetHaltHook(FuzzHaltHook);
  // Run-time errors and refused rankings are logged; millions of runs
  // would fill a log file.
  LogSetDestination("");
}

// A private directory that the target's files live in, the current
// directory from the first call on.
std::string FuzzDirectory();
