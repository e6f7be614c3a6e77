// Starting and stopping the machine under the door. Only the program's
// main() and the tests call these; the door's own code never does.
#pragma once

#include <string>
#include <vector>

// Reads the settings (GHOULRUN_LOCAL, GHOULRUN_SCREEN_DUMP, GHOULRUN_SEED,
// GHOULRUN_COM1..4, GHOULRUN_PACE, GHOULRUN_SPEAKER, GHOULRUN_CHAT_DIR;
// one that cannot be understood: a one-line message naming it on standard
// error and exit code 1), takes the command line, opens the sysop's
// terminal in raw mode, binds the COM lines and starts the clock.
void MachineStart(int argc, char** argv);

// For tests: no sysop terminal, no COM lines bound unless a test binds one,
// and a clock that only ticks when the test says so (TestTicks). The
// arguments stand for the command line after the program name.
void MachineStartForTest(const std::vector<std::string>& args = {});

// Undoes MachineStart: stops the clock and the line threads, restores the
// sysop's terminal (mode, colours, cursor), writes the screen dump. Halt
// calls it after the exit procedures; it is safe to call twice.
void MachineStop();

// ---- for tests -----------------------------------------------------------

// Makes SIGTERM, SIGINT and SIGHUP record themselves for Idle and KeyPressed
// to act on, as MachineStart does (MachineStartForTest leaves the test
// runner's own signal handling alone).
void TestCatchSignals();
// Starts and stops the real clock-tick thread (18.2065 Hz) in a test
// machine, for the tests of the clock itself.
void TestStartClock();
void TestStopClock();
// Runs the clock-tick interrupt n times, as the timer would.
void TestTicks(int n);
// Puts key codes into the BIOS keyboard buffer (0 + scan code for a
// function key).
void TestPushKeys(const std::vector<unsigned char>& codes);
void TestClearKeys();
// Clears the screen to attribute 07h, cursor 1,1.
void TestResetVideo();
// Sets what Halt and RunError do instead of ending the process (null: end
// it). The hook gets the exit code and whether it is a run-time error, and
// must not return: the fuzz targets throw, so that one input that ends the
// program leaves the process free for the next.
using HaltHook = void (*)(int code, bool runtimeError);
void TestSetHaltHook(HaltHook hook);
