// The port-I/O bus: InPort/OutPort reach the 8259 (20h, 21h) and the four
// UARTs; every other address reads FFh. Each access is one step under the
// interrupt lock, as one IN or OUT instruction is on a PC: if it raises an
// interrupt and the caller has interrupts enabled, the handler runs before
// the access returns; if the caller has them disabled, EnableInterrupts
// runs it before it returns, as STI takes a pending interrupt before the
// next instruction. What is due by time alone (a paced THR, a carrier drop,
// bytes the door's thread owes too long) is served by the door's thread
// when it sleeps in Idle until then, else by the bus's own thread; a line
// thread's change is a step on that thread.
#include "platform/bus/ports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bus/bus_internal.h"
#include "platform/bus/line.h"
#include "platform/bus/line_fd.h"
#include "platform/bus/pic.h"
#include "platform/bus/uart.h"
#include "platform/bus/uart_registers.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/terminal/terminal_internal.h"
#include "platform/tools/log.h"
#include "platform/tools/settings.h"
#include "platform/tools/syscalls.h"
#include "platform/tools/tools_internal.h"

namespace machine {

// Runs one step for COM `com` on a platform thread that does not hold the
// interrupt lock: brings the line's changes into the UART and delivers the
// interrupts they raise, under the lock, as one step. A line's back end
// calls it after each change (Line::Changed).
void LineChanged(int com);

namespace {

// This thread holds the interrupt lock through the bus's own steps.
thread_local bool stepHolds = false;
// This thread is writing what the door's thread owes a line.
thread_local bool flushing = false;

bool CallerHoldsLock() { return stepHolds || InterruptsDisabled(); }

std::unique_ptr<Line> bound[ComPorts + 1];

// The end of a step on a platform thread: the back ends write what the
// step sent, and whatever the door's thread still owes with it. Interrupt
// lock held.
void WakeWriters() {
  for (int com = 1; com <= ComPorts; ++com) {
    Line* line = bound[com].get();
    if (line != nullptr && line->WriterNeeded()) line->WakeBackEnd();
  }
}

// On the door's thread, with no interrupt lock held: the lines whose owed
// bytes are due now (`all`: every byte owed, before the thread sleeps) are
// written on this thread.
void FlushOwed(bool all) {
  if (flushing || OnPlatformThread() || InterruptsDisabled()) return;
  flushing = true;
  for (int com = 1; com <= ComPorts; ++com) {
    Line* line = bound[com].get();
    if (line == nullptr) continue;
    if (line->TakeFlushWanted() || (all && line->OwedSinceNs() != 0)) line->Flush();
  }
  flushing = false;
}

void PublishDeadline();

void Lock() {
  LockInterrupts();
  stepHolds = true;
}

void Unlock() {
  if (OnPlatformThread()) WakeWriters();
  PublishDeadline();
  stepHolds = false;
  UnlockInterrupts();
  FlushOwed(false);
  if (UartTakeEvent()) NotifyEvent();
}

// ---- the bus thread -------------------------------------------------------
// It sleeps in poll(2) on a timer armed for the next change due by time
// alone and an eventfd that kicks it. Arming the timer is a system call
// made by whoever changes the deadline, and wakes nobody: while the door's
// thread sleeps in Idle it serves the deadline itself, and the timer,
// armed BusGraceNs later, fires only if that thread did not.
constexpr int64_t BusGraceNs = 10'000'000;
constexpr int64_t BusSlackNs = BusGraceNs / 2;

std::mutex busMutex;  // the thread's start and stop
std::thread busThread;
bool busRunning = false;
std::atomic<bool> busStop{false};
int busTimer = -1;  // timerfd
int busKickFd = -1; // eventfd
// When the timer is armed for (0: disarmed); changed under busMutex.
std::atomic<int64_t> busArmedNs{0};
// When the door's thread sleeping in Idle wakes to serve the bus (INT64_MAX:
// it sleeps with no deadline of the bus; 0: it does not sleep).
std::atomic<int64_t> foregroundWakesNs{0};

bool RunStep(int com);

void BusLoop(int timer, int kick) {
  for (;;) {
    pollfd fds[2] = {{timer, POLLIN, 0}, {kick, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (busStop.load()) return;
    if (ready <= 0) continue;
    uint64_t drained;
    if (fds[0].revents & POLLIN) {
      ssize_t r = read(timer, &drained, sizeof drained);
      (void)r;
      // Fired: the step below arms it anew for what is due next.
      std::lock_guard<std::mutex> lock(busMutex);
      busArmedNs.store(0);
    }
    if (fds[1].revents & POLLIN) {
      ssize_t r = read(kick, &drained, sizeof drained);
      (void)r;
    }
    // A storm: the rest a millisecond later, so the foreground can run.
    while (!RunStep(0) && !busStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Makes the bus thread's timer and wake-up where they are not made yet;
// false (errno set) when one cannot be. busMutex held.
bool BusDescriptorsLocked() {
  if (busTimer < 0) busTimer = sys::TimerfdCreate(sys::Area::Machine, CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (busTimer < 0) return false;
  if (busKickFd < 0) busKickFd = sys::Eventfd(sys::Area::Machine, 0, EFD_CLOEXEC | EFD_NONBLOCK);
  return busKickFd >= 0;
}

// Starts the bus thread once; busMutex held. The machine's start made its
// descriptors (a node that cannot make them ends there); should they be
// missing all the same (a test's bus), no thread starts and the door's
// thread serves the bus from Idle alone, never a poll on nothing.
void BusStartLocked() {
  if (busRunning) return;
  if (!BusDescriptorsLocked()) return;
  busArmedNs.store(0);
  busStop.store(false);
  busRunning = true;
  busThread = std::thread([timer = busTimer, kick = busKickFd] {
    ShieldThreadFromSignals();
    NameThread("uart-bus");
    BusLoop(timer, kick);
  });
}

void BusKick() {
  std::lock_guard<std::mutex> lock(busMutex);
  BusStartLocked();
  uint64_t one = 1;
  ssize_t r = write(busKickFd, &one, sizeof one);
  (void)r;
}

// Arms the bus's timer for the next change due by time alone (a grace
// later), and wakes the door's thread if it sleeps past it. Interrupt lock
// held: every change of the UARTs' deadlines is made under it.
void PublishDeadline() {
  const int64_t next = UartNextDeadlineNs();
  if (next != 0 && next < foregroundWakesNs.load(std::memory_order_relaxed)) {
    foregroundWakesNs.store(next, std::memory_order_relaxed);
    NotifyEvent();  // Idle plans its sleep again
  }
  const int64_t armAt = next == 0 ? 0 : next + BusGraceNs;
  // A timer armed within BusSlackNs of that fires between the deadline and
  // its grace all the same: left as it is. A paced stream moves its
  // deadline on by a byte time with every byte it sends, and a system call
  // per byte would cost more than the byte.
  // Nothing due leaves an armed timer as it is too: THR empties between
  // two bytes of a stream, and the timer's one late look finds nothing to
  // do.
  const int64_t armed = busArmedNs.load();
  if (armAt == 0 || armAt == armed || (armed != 0 && armAt - armed <= BusSlackNs && armed - armAt <= BusSlackNs))
    return;
  std::lock_guard<std::mutex> lock(busMutex);
  if (armAt != 0) BusStartLocked();
  if (!busRunning) return;
  busArmedNs.store(armAt);
  itimerspec due{};
  due.it_value.tv_sec = armAt / 1'000'000'000;
  due.it_value.tv_nsec = armAt % 1'000'000'000;
  timerfd_settime(busTimer, TFD_TIMER_ABSTIME, &due, nullptr);
}

// Syncs `com` (0: all) and delivers. False after a storm.
bool RunStep(int com) {
  Lock();
  if (OnPlatformThread()) WakeWriters();  // bytes owed too long: a deadline of this step
  bool finished = true;
  // A change that the handlers make due at once (the last byte of the NO
  // CARRIER text taken: DCD drops now) is part of the same step.
  for (int round = 0; round < 4; ++round) {
    if (com != 0)
      UartSync(com);
    else
      UartSyncAll();
    finished = PicDeliver();
    const int64_t deadline = UartNextDeadlineNs();
    if (!finished || deadline == 0 || deadline > sys::MonotonicNs()) break;
  }
  Unlock();
  return finished;
}

void BusStop() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(busMutex);
    running = busRunning;
    if (running) {
      busStop.store(true);
      uint64_t one = 1;
      ssize_t r = write(busKickFd, &one, sizeof one);
      (void)r;
    }
  }
  // A thread that holds the interrupt lock cannot wait for one that may be
  // waiting for it; at exit the process ends it anyway (its descriptors
  // stay open for it).
  const bool detach = running && CallerHoldsLock();
  if (detach)
    busThread.detach();
  else if (running)
    busThread.join();
  std::lock_guard<std::mutex> lock(busMutex);
  busRunning = false;
  busArmedNs.store(0);
  if (!detach) {
    if (busTimer >= 0) close(busTimer);
    if (busKickFd >= 0) close(busKickFd);
  }
  busTimer = busKickFd = -1;
}

// A port access made with interrupts disabled left a line deliverable:
// EnableInterrupts runs its handler. Guarded by the interrupt lock.
bool deliverAtEnable = false;

// Ends a port access made by a caller that did not hold the lock (`took`)
// or did.
void FinishAccess(bool took) {
  if (took) {
    bool finished = PicDeliver();
    Unlock();
    if (!finished) BusKick();
    return;
  }
  if (PicInHandler()) return;  // the step around the handler finishes
  bool deliverable = PicDeliverable();
  if (deliverable) deliverAtEnable = true;
  // The foreground's EnableInterrupts delivers it on the foreground's own
  // thread; waking the bus thread as well would only have it queue for the
  // lock, once for every byte a busy line carries.
  bool enableDelivers = deliverable && !stepHolds;
  if (deliverable && !enableDelivers) BusKick();
  PublishDeadline();
  if (UartTakeEvent()) NotifyEvent();
}

// ---- what a test records or scripts ---------------------------------------
// Guarded by its own mutex: the bus thread's handler runs access the bus too.
enum class BusMode { Normal, Record, Script };
std::mutex testBusMutex;
std::atomic<BusMode> testBusMode{BusMode::Normal};
std::vector<BusAccess> testBusAccesses;
std::vector<uint8_t> testBusReads;
size_t testBusNextRead = 0;

void RecordAccess(bool write, uint16_t address, uint8_t value) {
  std::lock_guard<std::mutex> lock(testBusMutex);
  testBusAccesses.push_back(BusAccess{write, address, value});
}

uint8_t ScriptedRead(uint16_t address) {
  std::lock_guard<std::mutex> lock(testBusMutex);
  uint8_t value = testBusNextRead < testBusReads.size() ? testBusReads[testBusNextRead++] : 0xFF;
  testBusAccesses.push_back(BusAccess{false, address, value});
  return value;
}

// ---- the lines --------------------------------------------------------------
std::atomic<bool> sighupTaken{false};
// What each port was bound to, and why a binding could not be opened.
std::string boundAs[ComPorts + 1];
std::string openFailure[ComPorts + 1];

void Unbind(int com) {
  std::unique_ptr<Line> line;
  Lock();
  UartAttach(com, nullptr, false);
  line.swap(bound[com]);
  Unlock();
  if (!line) return;
  // A thread that holds the interrupt lock cannot wait for the line's
  // thread, which may be waiting for it: the line is left as it is (the
  // process is ending anyway).
  if (CallerHoldsLock()) {
    line.release();
    return;
  }
  line->Stop();
}

void Bind(int com, std::unique_ptr<Line> line, bool paced) {
  Unbind(com);
  Line* raw = line.get();
  if (raw) raw->Attach(com, LineChanged);
  Lock();
  bound[com] = std::move(line);
  UartAttach(com, raw, paced);
  Unlock();
  if (raw) raw->Start();
}

ScriptedLine* Scripted(int com) {
  if (com < 1 || com > ComPorts) return nullptr;
  return dynamic_cast<ScriptedLine*>(bound[com].get());
}

}  // namespace

void DeliverPendingInterrupts() {
  if (PicInHandler()) return;  // a handler that enables interrupts itself
  if (!deliverAtEnable) return;  // nothing raised since: the usual case, cheap
  deliverAtEnable = false;
  bool finished = PicDeliver();
  PublishDeadline();
  if (!finished) BusKick();  // a storm: the bus thread takes the rest later
}

namespace {

// After STI: what the door's thread owes that is due now is written, and
// a UART event wakes Idle.
bool AfterEnable() {
  FlushOwed(false);
  return UartTakeEvent();
}

// Before the door's thread sleeps in Idle: it writes all it owes, and
// sleeps no later than the bus's next deadline, which it then serves
// itself (returned; 0: none).
int64_t BeforeIdleSleep(bool forRoom) {
  if (CallerHoldsLock()) return 0;
  FlushOwed(true);
  Lock();
  const int64_t next = UartNextDeadlineNs(forRoom);
  foregroundWakesNs.store(next != 0 ? next : INT64_MAX, std::memory_order_relaxed);
  Unlock();
  return foregroundWakesNs.load(std::memory_order_relaxed) == INT64_MAX ? 0
                                                                        : foregroundWakesNs.load();
}

void AfterIdleSleep(int64_t due) {
  foregroundWakesNs.store(0, std::memory_order_relaxed);
  if (due == 0 || CallerHoldsLock() || sys::MonotonicNs() < due) return;
  if (!RunStep(0)) BusKick();
}

}  // namespace

void LineChanged(int com) {
  if (!RunStep(com)) BusKick();
}

bool ComBindingValid(const std::string& value, std::string& error) {
  return BindingSyntaxValid(value, error);
}

void PortsStart() {
  {
    std::unique_lock<std::mutex> lock(busMutex);
    if (!BusDescriptorsLocked()) {
      const int err = errno;
      lock.unlock();
      NoDescriptor("the bus's timer and wake-up", err);
    }
  }
  const Settings& settings = CurrentSettings();
  bool anyFd = false;
  bool takesSighup = false;
  for (int com = 1; com <= ComPorts; ++com) {
    std::string value = settings.com[com];
    if (value.empty()) value = "/dev/ttyS" + std::to_string(com - 1);
    std::string why;
    std::unique_ptr<Line> line(OpenBinding(value, why));
    if (line) {
      anyFd = true;
      if (line->TakesSighup()) takesSighup = true;
    }
    boundAs[com] = value;
    openFailure[com] = line ? "" : why;
    Bind(com, std::move(line), settings.pace);
  }
  // A caller who hangs up must not kill the door through a write to a
  // closed pipe or terminal: the write fails and the line hangs up.
  if (anyFd) signal(SIGPIPE, SIG_IGN);
  sighupTaken.store(takesSighup);
}

void PortsStop() {
  sighupTaken.store(false);
  for (int com = 1; com <= ComPorts; ++com) {
    Unbind(com);
    boundAs[com].clear();
    openFailure[com].clear();
  }
  BusStop();
  Lock();
  PicReset();
  Unlock();
}

bool SighupIsHangup() { return sighupTaken.load(); }


void LineHangupSignal() {
  // May run in a signal handler: only atomics and write(2) below.
  for (int com = 1; com <= ComPorts; ++com) {
    Line* line = bound[com].get();
    if (line && line->TakesSighup()) line->SighupArrived();
  }
}

bool IsCallerLine(int fd) {
  const Settings& settings = CurrentSettings();
  const CommandLine& given = CurrentCommandLine();
  if (!given.line.empty() && SameTerminalAsBinding(fd, given.line)) return true;
  if (given.handleSet && given.handle >= 0 && SameTerminalAsBinding(fd, "fd:" + std::to_string(given.handle)))
    return true;
  for (int com = 1; com <= ComPorts; ++com) {
    std::string value = settings.com[com];
    if (value.empty()) value = "/dev/ttyS" + std::to_string(com - 1);
    if (SameTerminalAsBinding(fd, value)) return true;
  }
  return false;
}

namespace {
// The DOS core reaches the bus and the lines through these hooks; the
// settings check a COM binding through the bus's own check.
const bool coreHooksInstalled = [] {
  SetBusHooks(DeliverPendingInterrupts, AfterEnable);
  SetIdleBusHooks(BeforeIdleSleep, AfterIdleSleep);
  SetHangupHooks(SighupIsHangup, LineHangupSignal);
  SetValueCheck(CheckedValue::ComBinding, ComBindingValid);
  return true;
}();
}  // namespace

}  // namespace machine

using namespace machine;

uint8_t InPort(uint16_t address) {
  if (testBusMode.load() == BusMode::Script) return ScriptedRead(address);
  bool took = !CallerHoldsLock();
  if (took) Lock();
  uint8_t value = 0xFF;
  if (address == pic::CommandPort || address == pic::MaskPort) {
    value = PicRead(address);
  } else {
    int reg = 0;
    int com = UartAt(address, reg);
    if (com != 0) value = UartRead(com, reg);
  }
  if (testBusMode.load() == BusMode::Record) RecordAccess(false, address, value);
  FinishAccess(took);
  return value;
}

void OutPort(uint16_t address, uint8_t value) {
  BusMode mode = testBusMode.load();
  if (mode != BusMode::Normal) RecordAccess(true, address, value);
  if (mode == BusMode::Script) return;
  bool took = !CallerHoldsLock();
  if (took) Lock();
  if (address == pic::CommandPort || address == pic::MaskPort) {
    PicWrite(address, value);
  } else {
    int reg = 0;
    int com = UartAt(address, reg);
    if (com != 0) UartWrite(com, reg, value);
  }
  FinishAccess(took);
}

// ---- the caller's line, bound while the door runs ---------------------------------

HandleKind DescribeHandle(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return HandleKind::Closed;
  struct stat st{};
  if (fstat(fd, &st) != 0) return HandleKind::Closed;
  if (S_ISSOCK(st.st_mode)) {
    // A listening or datagram socket is no caller: only a connected stream.
    int type = 0;
    socklen_t length = sizeof type;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
      return HandleKind::Socket;
    return HandleKind::Other;
  }
  if (isatty(fd)) return HandleKind::Terminal;
  return HandleKind::Other;
}

bool ComBindingGiven(int com) {
  if (com < 1 || com > ComPorts) return false;
  // The command line's line is for the port the drop file names, whichever.
  return CurrentSettings().comSet[com] || !CurrentCommandLine().line.empty();
}

std::string ComLineBinding(int com) {
  if (com < 1 || com > ComPorts || boundAs[com].empty()) return "(none)";
  return boundAs[com];
}

std::string ComLineProblem(int com) {
  if (com < 1 || com > ComPorts || bound[com]) return "";
  std::string problem = boundAs[com].empty() ? std::string("no binding") : boundAs[com];
  if (!openFailure[com].empty()) problem += ": " + openFailure[com];
  return problem;
}

bool BindComLine(int com, const std::string& binding, std::string& why) {
  if (com < 1 || com > ComPorts) {
    why = "COM" + std::to_string(com) + " does not exist";
    return false;
  }
  // The terminal is given back by the sysop's screen before the line takes
  // it, so each restores the mode it found and the caller's terminal ends
  // in the mode the BBS left it in.
  if (!binding.empty() && LocalTerminalIs([&](int fd) { return SameTerminalAsBinding(fd, binding); }))
    LocalTerminalStop();
  std::unique_ptr<Line> line;
  if (binding.empty()) {
    why = "no line";
  } else {
    line.reset(OpenBinding(binding, why));
  }
  const bool opened = line != nullptr;
  if (opened) signal(SIGPIPE, SIG_IGN);
  boundAs[com] = binding;
  openFailure[com] = opened ? "" : why;
  Bind(com, std::move(line), CurrentSettings().pace);
  bool takesSighup = false;
  for (int n = 1; n <= ComPorts; ++n)
    if (bound[n] && bound[n]->TakesSighup()) takesSighup = true;
  sighupTaken.store(takesSighup);
  return opened;
}

// ---- test API -----------------------------------------------------------------

void TestBindScriptedLine(int com, bool paced) {
  if (com < 1 || com > ComPorts) return;
  Bind(com, std::make_unique<ScriptedLine>(), paced);
}

// What the machine's stop does to the ports: no line stays bound, the bus
// and the PIC are as at power-on.
void TestUnbindLines() { PortsStop(); }

void TestLineReceive(int com, const std::string& bytes) {
  if (ScriptedLine* line = Scripted(com)) {
    line->Receive(bytes);
    LineChanged(com);
  }
}

namespace {
template <typename Change>
void ChangeModem(int com, Change change) {
  ScriptedLine* line = Scripted(com);
  if (!line) return;
  ModemLines now = line->Modem();
  change(now);
  line->SetModem(now.cts, now.dcd, now.dsr, now.ri);
  LineChanged(com);
}
}  // namespace

void TestLineSetCts(int com, bool on) { ChangeModem(com, [on](ModemLines& l) { l.cts = on; }); }
void TestLineSetCarrier(int com, bool on) { ChangeModem(com, [on](ModemLines& l) { l.dcd = on; }); }
void TestLineSetDsr(int com, bool on) { ChangeModem(com, [on](ModemLines& l) { l.dsr = on; }); }
void TestLineSetRing(int com, bool on) { ChangeModem(com, [on](ModemLines& l) { l.ri = on; }); }

void TestLineHangup(int com) {
  if (ScriptedLine* line = Scripted(com)) {
    line->Hangup();
    LineChanged(com);
  }
}

std::string TestLineSent(int com) {
  ScriptedLine* line = Scripted(com);
  return line ? line->TakeSent() : std::string();
}

bool TestLineDtr(int com) {
  ScriptedLine* line = Scripted(com);
  return line && line->Dtr();
}

bool TestLineRts(int com) {
  ScriptedLine* line = Scripted(com);
  return line && line->Rts();
}

void TestLineHoldOutput(int com, bool hold) {
  if (ScriptedLine* line = Scripted(com)) {
    line->HoldOutput(hold);
    LineChanged(com);
  }
}

bool TestBindLine(int com, const std::string& binding, bool paced) {
  if (com < 1 || com > ComPorts) return false;
  std::string why;
  std::unique_ptr<Line> line(OpenBinding(binding, why));
  bool opened = line != nullptr;
  if (opened) signal(SIGPIPE, SIG_IGN);
  Bind(com, std::move(line), paced);
  return opened;
}

void TestLineStatusError(int com, uint8_t lsrBits) {
  if (!Scripted(com)) return;
  Lock();
  UartLineError(com, lsrBits);
  bool finished = PicDeliver();
  Unlock();
  if (!finished) BusKick();
}

void TestBusRecord() {
  std::lock_guard<std::mutex> lock(testBusMutex);
  testBusAccesses.clear();
  testBusMode.store(BusMode::Record);
}

void TestBusScript(const std::vector<uint8_t>& reads) {
  std::lock_guard<std::mutex> lock(testBusMutex);
  testBusAccesses.clear();
  testBusReads = reads;
  testBusNextRead = 0;
  testBusMode.store(BusMode::Script);
}

std::vector<BusAccess> TestBusAccesses() {
  std::lock_guard<std::mutex> lock(testBusMutex);
  std::vector<BusAccess> taken;
  taken.swap(testBusAccesses);
  return taken;
}

void TestBusNormal() {
  std::lock_guard<std::mutex> lock(testBusMutex);
  testBusMode.store(BusMode::Normal);
  testBusAccesses.clear();
  testBusReads.clear();
  testBusNextRead = 0;
}

void TestSettlePorts() {
  while (!RunStep(0)) {
  }
}
