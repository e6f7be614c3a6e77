// Starting and stopping the machine under the door: the settings, the
// command line, the signals, the sysop's terminal, the COM lines, the
// speaker and the clock-tick thread; at the end the screen dump.
#include "platform/machine/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bus/bus_internal.h"
#include "platform/devices/devices_internal.h"
#include "platform/devices/video.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/files/files_internal.h"
#include "platform/files/recording.h"
#include "platform/machine/clock.h"
#include "platform/terminal/terminal_internal.h"
#include "platform/tools/log.h"
#include "platform/tools/settings.h"
#include "platform/tools/settings_file.h"
#include "platform/tools/tools_internal.h"

namespace machine {
namespace {

// The settings as read at start (kept in settings.cpp for every part).
const Settings& settings = CurrentSettings();
// The settings file looked for in the door folder when --config names none.
constexpr const char* DefaultSettingsFile = "ghoulrun.ini";

// ---- the clock (clock.cpp) -------------------------------------------------

void OneTick() {
  RaiseInterrupt(0x1C);
  NotifyEvent();
}

// ---- start and stop ----------------------------------------------------------

std::atomic<bool> running{false};  // between a start and its stop
bool fullMachine = false;          // MachineStart, not MachineStartForTest

std::vector<std::string> ArgsAfterProgram(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return args;
}

void WriteAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One line on standard error, exit code 1, before anything was started.
[[noreturn]] void Refuse(const std::string& message) {
  std::string line = "ghoulrun: ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  WriteAllTo(STDERR_FILENO, line);
  LogEvent("refused: " + message);
  CoverageDump();
  _exit(1);
}

// `fileName` names the settings file to read under the environment ("":
// none); `mustExist` when the command line named it.
void ReadSettingsOrRefuse(const std::string& fileName = "", bool mustExist = false) {
  SettingsFile file;
  std::string message;
  if (!fileName.empty() && !ReadSettingsFile(fileName, mustExist, file, message)) Refuse(message);
  Settings read;
  if (!ReadSettings([](const char* name) { return std::getenv(name); }, file, read, message)) {
    Refuse(message);
  }
  SetCurrentSettings(read);
}

// A path of the command line, taken from the folder `start` the door was
// started in.
std::string FromStartFolder(const std::string& start, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return start + "/" + path;
}

// Changes to the door folder `dir` (`from` names where it was given, for
// the refusal). The command line's paths (the drop file, the settings
// file, the log) are first taken from the folder the door was started in.
// A folder the door cannot change to is one line and exit code 1; that
// refusal is logged only where --log says, never in the folder the door
// was started in (a BBS's own).
void ChangeToDoorDir(CommandLine& given, const std::string& dir, const std::string& from) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) {
    const int err = errno;
    LogSetDestination(given.logSet ? given.log : "");
    Refuse(from + " " + dir + ": the folder the door was started in cannot be named: " + std::strerror(err));
  }
  const std::string start = here;
  if (given.dropFileSet) given.dropFile = FromStartFolder(start, given.dropFile);
  if (!given.params.empty()) given.params[0] = FromStartFolder(start, given.params[0]);
  given.settingsFile = FromStartFolder(start, given.settingsFile);
  if (given.logSet && given.log != "-" && given.log != "syslog") given.log = FromStartFolder(start, given.log);
  if (chdir(FromStartFolder(start, dir).c_str()) != 0) {
    const int err = errno;
    LogSetDestination(given.logSet ? given.log : "");
    Refuse(from + " " + dir + ": cannot be the door folder: " + std::strerror(err));
  }
}

void WriteScreenDump() {
  if (settings.screenDump.empty()) return;
  uint8_t image[ScreenCols * ScreenRows * 2];
  VideoImage(image);
  // Never through a symbolic link, never waiting on a FIFO, and only a
  // regular file with one name, emptied once it is known to be one.
  int fd;
  do fd = open(settings.screenDump.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;  // at the end there is nobody left to tell
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd, 0) != 0) {
    close(fd);
    return;
  }
  size_t done = 0;
  while (done < sizeof image) {
    ssize_t n = write(fd, image + done, sizeof image - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The DOS core ends the program through these: the run-time error's line
// on the local screen, then the machine's stop.
const bool endHooksInstalled = [] {
  SetEndHooks([](const std::string& text) { WriteLocalLine(text); }, MachineStop);
  return true;
}();

}  // namespace


}  // namespace machine

void MachineStart(int argc, char** argv) {
  using namespace machine;
  LogClockStart();
  CommandLine given;
  std::string answer;
  switch (ParseCommandLine(ArgsAfterProgram(argc, argv), ComBindingValid, given, answer)) {
    case CommandLineOutcome::Answered:
      WriteAllTo(STDOUT_FILENO, answer);
      CoverageDump();
      _exit(0);
    case CommandLineOutcome::Refused:
      WriteAllTo(STDERR_FILENO, answer);
      CoverageDump();
      _exit(1);
    case CommandLineOutcome::Run:
      break;
  }
  LogSetNode(given.node);
  // The door folder, when one is named, before anything is read: from the
  // command line or the environment first (the settings file is then the
  // door folder's own, unless -C names one), else from the settings file.
  bool inDoorDir = false;
  if (!given.doorDir.empty()) {
    ChangeToDoorDir(given, given.doorDir, "--door-dir");
    inDoorDir = true;
  } else if (const char* env = std::getenv("GHOULRUN_DOOR_DIR"); env != nullptr && env[0] != '\0') {
    ChangeToDoorDir(given, env, "GHOULRUN_DOOR_DIR");
    inDoorDir = true;
  }
  // A setting refused is logged where the command line says, if it does,
  // with the node the command line names.
  LogSetDestination(given.logSet ? given.log : "ghoulrun.log");
  if (given.settingsFile.empty())
    ReadSettingsOrRefuse(ResolveFileName(DefaultSettingsFile), false);
  else
    ReadSettingsOrRefuse(given.settingsFile, true);
  if (!inDoorDir && !settings.doorDir.empty())
    ChangeToDoorDir(given, settings.doorDir,
                    (given.settingsFile.empty() ? std::string(DefaultSettingsFile) : given.settingsFile) + ": door_dir");
  SetCurrentCommandLine(given);
  LogSetDestination(given.logSet ? given.log : settings.logSet ? settings.log : "ghoulrun.log");
  SetCommandLine(given.params);
  ExitProc = nullptr;
  ExitCode = 0;
  ResetInterruptVectors();
  ClearPendingSignals();
  CatchSignals();
  const bool none = settings.local == "none";
  const bool served = settings.local.rfind("unix:", 0) == 0;
  std::string error;
  if (served) {
    if (!LocalMonitorStart(settings.local.substr(5), error)) Refuse("GHOULRUN_LOCAL: " + error);
  } else if (!none && !LocalTerminalStart(settings.local, settings.localSet, error, IsCallerLine)) {
    if (!LocalTerminalHeldBy().empty())
      LogEvent("no local screen: " + error + "; this node runs headless");
    else if (settings.localSet)
      Refuse("GHOULRUN_LOCAL: " + (error.empty() ? settings.local + ": cannot be opened as a terminal" : error));
  }
  fullMachine = true;
  running.store(true);
  PortsStart();
  std::string speakerMessage;
  if (!SpeakerStart(speakerMessage)) WriteLocalLine(speakerMessage);
  ClockStart();
}

void MachineStartForTest(const std::vector<std::string>& args) {
  using namespace machine;
  LogSetDestination("");  // a test that wants the log names its own
  ClockStop();
  PortsStop();  // no line of an earlier test stays bound
  ReadSettingsOrRefuse();
  CommandLine given;
  given.params = args;
  SetCurrentCommandLine(given);
  LogClockStart();
  // A test's log goes to standard error unless the test names another.
  LogSetDestination(settings.logSet ? settings.log : "-");
  LogSetNode(0);
  SetCommandLine(args);
  ExitProc = nullptr;
  ExitCode = 0;
  ResetInterruptVectors();
  ClearPendingSignals();
  TextAttr = 0x07;
  KeyboardClear();
  VideoReset();
  fullMachine = false;
  running.store(true);
}

void MachineStop() {
  using namespace machine;
  if (!running.exchange(false)) return;
  ClockStop();
  RecordingStop();
  if (fullMachine) {
    PortsStop();
    SpeakerStop();
  }
  WriteScreenDump();
  const bool tellOnStderr = LocalTerminalPresent() && LocalTerminalOnStderr();
  LocalTerminalStop();
  // Why the door ended, on the sysop's screen it has just given back.
  if (tellOnStderr && !LogEndText().empty()) WriteAllTo(STDERR_FILENO, "ghoulrun: " + LogEndText() + "\n");
}

bool LocalKeyboardPresent() { return !machine::fullMachine || machine::LocalTerminalPresent(); }

void TestSetHaltHook(HaltHook hook) { machine::SetHaltHook(hook); }

void TestCatchSignals() { machine::CatchSignals(); }

void TestStartClock() {
  machine::ClockStop();
  machine::ClockStart();
}

void TestStopClock() { machine::ClockStop(); }

void TestTicks(int n) {
  for (int i = 0; i < n; ++i) machine::OneTick();
}

void TestPushKeys(const std::vector<unsigned char>& codes) {
  for (auto c : codes) machine::KeyboardPush(c);
}

void TestClearKeys() { machine::KeyboardClear(); }

void TestResetVideo() { machine::VideoReset(); }


