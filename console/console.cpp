// The console: the door's one character path. Every character sent is
// mirrored on the local screen (while localEcho is set) and queued for the
// caller (while a port is open); every key of the caller comes in through
// GetKey. The port side works on the serial driver's rings and registers;
// ring puts and takes and every register read-modify-write run with
// interrupts disabled, in sections that never wait.
#include "console/console.h"

#include "console/local_ansi.h"
#include "console/serial.h"
#include "platform/recording.h"
#include "platform/dos.h"
#include "platform/log.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/video.h"

bool localEcho = true;
bool localKeys = true;
SendRecord* sendRecord = nullptr;
uint32_t screenClearsSent = 0;

// How long SendChar waits for room while the carrier holds but nothing
// leaves (CTS held low for good): past this the line counts as dead and the
// call ends with exit code 0, as it does at once when the carrier is gone.
uint64_t stalledLineMs = 60000;
// How long ConsoleExit lets the queued output drain before the port
// closes, so the goodbye reaches the caller whole; it is cut short when the
// carrier goes. At 300 baud the 16 bytes of the ring take about half a
// second.
uint64_t drainLimitMs = 2000;

namespace {

// The UART's bits the console reads and sets (platform/bus/uart_registers.h).
using uart::IerThrEmpty;
using uart::LsrTransmitterEmpty;
using uart::McrDtr;
using uart::MsrCts;
using uart::MsrDcd;

ExitProcedure previousExitProc = nullptr;

// How much of ESC [ 2 J the last characters sent have matched.
constexpr uint8_t ClearSequence[] = {0x1B, '[', '2', 'J'};
int clearMatched = 0;

void NoteClear(uint8_t ch) {
  if (ch == ClearSequence[clearMatched]) {
    if (++clearMatched == sizeof ClearSequence) {
      ++screenClearsSent;
      clearMatched = 0;
    }
  } else {
    clearMatched = ch == ClearSequence[0] ? 1 : 0;
  }
}

// Waits, releasing the time slice, until the transmit ring has room. Ends
// the call when the carrier is gone or the line has been stalled too long,
// so a dead line never holds the node.
void WaitForTransmitRoom() {
  if (TransmitRoom()) return;  // the usual case: no clock to read
  uint64_t started = MillisecondsNow();
  uint16_t lastCount = TransmitRing.count.load();
  while (!TransmitRoom()) {
    if (!CarrierPresent()) {
      LogEndReason("carrier lost");
      Halt(0);
    }
    uint16_t count = TransmitRing.count.load();
    if (count != lastCount) {  // a byte left: the line moves
      lastCount = count;
      started = MillisecondsNow();
    } else if (MillisecondsNow() - started >= stalledLineMs) {
      LogEndReason("the line took nothing for " + std::to_string(stalledLineMs / 1000) + " s");
      Halt(0);
    }
    IdleForRoom(started + stalledLineMs);
  }
}

}  // namespace

void SendChar(uint8_t ch) {
  if (sendRecord) {
    sendRecord->bytes.push_back(ch);
    sendRecord->echoed.push_back(localEcho);
  }
  NoteClear(ch);
  if (localEcho && !LocalWrite(ch)) {
    VideoWrite(ch);
    VideoFlush();
  }
  if (!portOpen.load()) return;
  WaitForTransmitRoom();
  DisableInterrupts();
  RingPut(TransmitRing, ch);  // room was waited for, and the handler only takes
  if (InPort(PortRegisters.msr) & MsrCts)
    OutPort(PortRegisters.ier, InPort(PortRegisters.ier) | IerThrEmpty);
  EnableInterrupts();
  RecordSent(ch);
}

void SendString(const PString& s) {
  for (int i = 1; i <= s.length; ++i) SendChar(CharAt(s, i));
}

uint8_t GetKey() {
  if (portOpen.load()) {
    if (ReceiveRing.count.load() == 0) return 0;
    DisableInterrupts();
    uint8_t ch = RingTake(ReceiveRing);
    EnableInterrupts();
    if (!CarrierPresent()) {
      LogEndReason("carrier lost");
      Halt(0);
    }
    RecordKey(ch);
    return ch;
  }
  if (localKeys && KeyPressed()) return ReadKey();
  return 0;
}

bool ReceiveEmpty() { return ReceiveRing.count.load() == 0 || !portOpen.load(); }

bool TransmitRoom() { return !(RingFull(TransmitRing) && portOpen.load()); }

bool CarrierPresent() { return portOpen.load() && (InPort(PortRegisters.msr) & MsrDcd) != 0; }

void LowerDtr() {
  if (!portOpen.load()) return;
  DisableInterrupts();
  OutPort(PortRegisters.mcr, InPort(PortRegisters.mcr) & ~McrDtr);
  EnableInterrupts();
}

void RaiseDtr() {
  if (!portOpen.load()) return;
  DisableInterrupts();
  OutPort(PortRegisters.mcr, InPort(PortRegisters.mcr) | McrDtr);
  EnableInterrupts();
}

void ConsoleInit() {
  localKeys = true;
  localEcho = true;
  portOpen.store(false);
  previousExitProc = ExitProc;
  ExitProc = ConsoleExit;
}

namespace {

// Output is still on its way while the ring holds bytes or the UART has
// not finished the last one (LSR TEMT clear: with a paced line the last
// byte sits in THR for its ten bit times after the ring is empty).
bool OutputPending() {
  return TransmitRing.count.load() > 0 || (InPort(PortRegisters.lsr) & LsrTransmitterEmpty) == 0;
}

}  // namespace

void ConsoleExit() {
  // Let what is queued (the goodbye, a last message) reach the caller while
  // the carrier holds, bounded in real time: the tick clock is gone by now.
  uint64_t started = MillisecondsNow();
  while (portOpen.load() && CarrierPresent() && OutputPending() &&
         MillisecondsNow() - started < drainLimitMs)
    IdleUntil(started + drainLimitMs);
  ClosePort();
  ExitProc = previousExitProc;
}
