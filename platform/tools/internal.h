// Shared between the platform's own modules; the door's code never
// includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tools/settings.h"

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

// ---- the command line (command_line.cpp) ---------------------------------
struct CommandLine {
  std::vector<std::string> params;  // ParamStr: the drop file first
  bool dropFileSet = false;         // -D
  std::string dropFile;
  bool handleSet = false;           // -H
  int handle = -1;
  std::string line;                 // --line, a binding as GHOULRUN_COMn takes
  int node = 0;                     // -N; 0: not given
  std::string dropType;             // --drop-type; "": the drop file's name says
  std::string settingsFile;         // --config; "" = ghoulrun.ini if present
  std::string log;                  // --log
  bool logSet = false;
  std::string doorDir;              // --door-dir; "" = not given
};
enum class CommandLineOutcome { Run, Answered, Refused };
// The check of a --line binding's form (the bus's, handed down by the
// machine): false with the reason.
using LineCheck = std::function<bool(const std::string& binding, std::string& why)>;
// Parses the arguments after the program name. Run: `out` holds them.
// Answered: --help or --version, `text` is the answer for standard output.
// Refused: `text` is a one-line error that points to --help.
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& args, const LineCheck& lineValid,
                                    CommandLine& out, std::string& text);
const CommandLine& CurrentCommandLine();
void SetCurrentCommandLine(const CommandLine& commandLine);

// ---- the log (log.cpp) ------------------------------------------------------
// The call's length is counted from here; forgets an earlier run's reason.
void LogClockStart();
// A message for the local screen alone: logged when `noScreen` (nobody
// watches the video BIOS), and kept as the end's reason should none be
// given.
void LogLocalMessage(std::string_view text, bool noScreen);
// The end line: the reason given (else `fallback`, else the last local
// message), the exit code and the call's length.
void LogProgramEnd(int exitCode, const std::string& fallback);
// The end line that LogProgramEnd wrote ("end: ..."), "" before.
std::string LogEndText();

// ---- file names (files.cpp) ----------------------------------------------
// The name as it exists: exactly, or else a case-insensitive match of its
// last component in its directory; the name unchanged when neither exists.
std::string ResolveFileName(const std::string& name);

// ---- the sysop's terminal (terminal.cpp, keyboard.cpp, video.cpp) --------
// Opens the local terminal: path "" means /dev/tty, if it can be opened and
// is not the caller's line (`isCallerLine`, given by the machine, which
// knows the lines; nullptr: no line to check). Puts it in raw mode and
// starts the renderer and the keyboard reader. False when there is none.
bool LocalTerminalStart(const std::string& path, bool mustOpen, std::string& error,
                        bool (*isCallerLine)(int fd) = nullptr);
void LocalTerminalStop();  // restore mode, colours, cursor; idempotent
bool LocalTerminalPresent();
// After a LocalTerminalStart that found the terminal device held by
// another door (its `error` then says so, whatever `mustOpen`): that
// device; "" otherwise. The node then runs headless.
std::string LocalTerminalHeldBy();
// The terminal this node took (and gave back) is its standard error, and
// that is not the caller's line: the end is told there too.
bool LocalTerminalOnStderr();
// A headless node's local screen and keyboard, served on a Unix socket for
// ghoulrun-monitor (GHOULRUN_LOCAL=unix:PATH): starts the renderer for
// the monitors; LocalTerminalStop ends it. False with `error` saying why.
// LocalTerminalPresent stays false: the node runs as with none.
bool LocalMonitorStart(const std::string& path, std::string& error);
// A monitor attached or changed size: draw all again.
void LocalScreenRedrawAll();
// While the sysop's terminal is open: `test` on its descriptor (the bus
// asks whether a binding would give that terminal to the caller).
bool LocalTerminalIs(const std::function<bool(int fd)>& test);
// The renderer's side of the video BIOS's watcher (render.h), installed
// while the terminal is open: a cell, the cursor or the attribute changed;
// the bell that no speaker sounded rings the sysop's terminal.
void VideoChanged();
void TerminalBell();
// Decodes bytes from the sysop's terminal into BIOS key codes.
void KeyboardFeed(const uint8_t* bytes, int count);
void KeyboardPush(uint8_t code);  // into the BIOS buffer; notifies
void KeyboardClear();
// A sequence begun but not finished by the bytes fed so far (the keyboard
// reader then waits only a short time for the rest).
bool KeyboardDecoderPending();
// Nothing more came: a lone ESC becomes the Escape key, an unfinished
// sequence is dropped.
void KeyboardTimeout();
// Cells blank in 07h, cursor at 1,1, TextAttr 07h (TestResetVideo).
void VideoReset();

// ---- the bus, the 8259 and the UARTs (ports.cpp, uart.cpp, lines*.cpp) ---
// Checks the syntax of a COM binding at start.
bool ComBindingValid(const std::string& value, std::string& error);
// Binds COM1..4 as the settings say (a binding that cannot be opened
// answers as a missing UART); stops them.
void PortsStart();
void PortsStop();
// True while a bound line takes SIGHUP as the caller's hang-up (stdio, or
// the door's controlling terminal).
bool SighupIsHangup();
void LineHangupSignal();  // SIGHUP arrived: the carrier drops
// True when the sysop's terminal candidate is the caller's line.
bool IsCallerLine(int fd);

// ---- the speaker (speaker.cpp) -------------------------------------------
// Checks the syntax of GHOULRUN_SPEAKER: "" (unset), none, evdev,
// evdev:PATH, wav:FILE.
bool SpeakerSettingValid(const std::string& value, std::string& error);
// Binds the speaker as the setting says (SpeakerStart does this from the
// settings; tests call it directly). `set`: the setting was given, so a
// device or file that cannot be opened is told in `error` and false; unset,
// a missing PC-speaker device just leaves none. Whatever was bound before
// is unbound first (a WAV file finished), and on false none is bound.
bool SpeakerBind(const std::string& value, bool set, std::string& error);
// The folder a bare "evdev" looks for the speaker's input device in
// (normally /dev/input), for the tests.
void TestSpeakerInputFolder(const std::string& folder);
// False with the line to show when a speaker the sysop named cannot be had.
bool SpeakerStart(std::string& message);
void SpeakerStop();  // silences the speaker, finishes a WAV file; idempotent

}  // namespace machine
