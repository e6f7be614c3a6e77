// The 16450 model. All of its state is guarded by the interrupt lock: the
// foreground's port accesses, the handlers and the line threads' steps all
// hold it.
#include "platform/bus/uart.h"

#include <algorithm>
#include <atomic>

#include "platform/bus/line.h"
#include "platform/bus/uart_registers.h"
#include "platform/tools/syscalls.h"

namespace machine {
namespace {

using namespace uart;

struct Uart {
  Line* line = nullptr;  // nullptr: nothing answers
  bool paced = false;
  uint8_t rbr = 0, thr = 0, ier = 0, lcr = 0, mcr = 0, errors = 0, msr = 0, scr = 0;
  uint8_t dll = 0, dlm = 0;
  bool dataReady = false;
  bool thrFull = false;
  bool threPending = false;
  // Paced: the bytes follow one another on a schedule at the programmed
  // speed. Byte k of the current run is done at scheduleStartNs + k byte
  // times, computed exactly (a byte is 10 * divisor / 115200 s, which is
  // divisor * 10^8 / 1152 ns: no rounding that adds up over a screen).
  int64_t thrDoneNs = 0;       // when THR's byte has left
  int64_t scheduleStartNs = 0;
  int64_t scheduleBytes = 0;   // bytes of the current run so far
  unsigned scheduleDivisor = 0;
  int64_t lineFreeNs = 0;      // when the last scheduled byte is done
  int64_t lastSentNs = 0;      // when the last paced byte went to the line
};

Uart uarts[ComPorts + 1];
std::atomic<bool> eventPending{false};
// The paced schedule runs by the machine's now, which a test may set.
using sys::NowNs;

// A late write (the door's handler ran late) still continues the schedule
// of the byte before, so that late wake-ups do not add up; after a longer
// pause the line was idle and a new run starts at the write.
constexpr int64_t CatchUpNs = 50'000'000;
// The first PacedExactBytes bytes of a run go each when it is due, so a
// short answer arrives as the speed says. Past them the run is a stream,
// served in steps at least PacedStepMinNs and PacedStepBytes byte times
// apart: every byte due by then goes out in one step, and in one write.
// Each step costs a thread's wake-up and a write whatever it carries (on a
// virtual machine a timed wake-up alone is some 40 us of CPU, and a write
// to a connection that was quiet some 90 us), so a step carries two write
// chunks: about what a write of unpaced output carries.
constexpr int64_t PacedStepMinNs = 20'000'000;
constexpr int64_t PacedExactBytes = 96;
constexpr int64_t PacedStepBytes = 2048;
// A stream's byte written up to this many byte times after the line fell
// idle continues its schedule (a step served late by the door's thread).
constexpr int64_t PacedLateBytes = 320;
// A run is started afresh after this many bytes, so the products below
// stay far from overflow (65536 * 10^8 * 2^20 < 2^63).
constexpr int64_t ScheduleRunBytes = 1 << 20;

void Event() { eventPending.store(true, std::memory_order_relaxed); }

unsigned Divisor(const Uart& u) {
  unsigned d = static_cast<unsigned>(u.dll) | (static_cast<unsigned>(u.dlm) << 8);
  return d == 0 ? 65536u : d;
}

uint8_t Identity(const Uart& u) {
  if ((u.ier & IerLineStatus) && (u.errors & LsrErrors)) return IirLineStatus;
  if ((u.ier & IerReceived) && u.dataReady) return IirReceived;
  if ((u.ier & IerThrEmpty) && u.threPending && !u.thrFull) return IirThrEmpty;
  if ((u.ier & IerModemStatus) && (u.msr & MsrDeltas)) return IirModemStatus;
  return IirNonePending;
}

void PowerOn(Uart& u) {
  Line* line = u.line;
  bool paced = u.paced;
  u = Uart{};
  u.line = line;
  u.paced = paced;
  // As the BBS leaves the port for its door: DTR, RTS and OUT2 on, 9600.
  u.mcr = McrDtr | McrRts | McrOut2;
  u.dll = 12;
  u.lcr = Lcr8N1;
}

int64_t ByteTimeNs(unsigned divisor, int64_t bytes) {
  return bytes * static_cast<int64_t>(divisor) * 100'000'000 / 1152;
}

int64_t PacedStepNs(unsigned divisor) { return std::max(PacedStepMinNs, ByteTimeNs(divisor, PacedStepBytes)); }

// Paced: the byte just written to THR takes the next place on the schedule
// (`now`: the write's moment).
void Schedule(Uart& u, int64_t now) {
  const unsigned divisor = Divisor(u);
  const int64_t byteNs = ByteTimeNs(divisor, 1);
  // A stream is served a step late: the byte written in the step that
  // sent the one before is no pause, however long the step. Nor is a write
  // up to PacedLateBytes byte times late.
  const bool stream = u.scheduleBytes > PacedExactBytes;
  const int64_t window = std::max(CatchUpNs, 2 * byteNs);
  const bool continues =
      stream && (now - u.lastSentNs <= window ||
                 now - u.lineFreeNs <= window + ByteTimeNs(u.scheduleDivisor, PacedLateBytes));
  const bool idle = !continues && now - u.lineFreeNs > window;
  if (idle || divisor != u.scheduleDivisor || u.scheduleBytes >= ScheduleRunBytes) {
    u.scheduleStartNs = idle ? now : u.lineFreeNs;
    u.scheduleBytes = 0;
    u.scheduleDivisor = divisor;
  }
  ++u.scheduleBytes;
  u.thrDoneNs = u.scheduleStartNs + ByteTimeNs(divisor, u.scheduleBytes);
  u.lineFreeNs = u.thrDoneNs;
}

// THR's byte goes to the line when it can take it (and, paced, when its ten
// bit times have passed by `now`; 0: read the clock).
void Transmit(Uart& u, int64_t now = 0) {
  if (!u.thrFull || !u.line) return;
  if (u.paced) {
    if (now == 0) now = NowNs();
    if (now < u.thrDoneNs) return;
    if (!u.line->Send(u.thr, true)) return;
    u.lastSentNs = now;
  } else if (!u.line->Send(u.thr, false)) {
    return;
  }
  u.thrFull = false;
  u.threPending = true;
  Event();
}

void LoadReceiver(Uart& u) {
  if (u.dataReady || !u.line) return;
  uint8_t byte;
  if (u.line->TakeReceived(byte)) {
    u.rbr = byte;
    u.dataReady = true;
    Event();
  }
}

void SyncModem(Uart& u) {
  if (!u.line) return;
  ModemLines now = u.line->Modem();
  uint8_t status = static_cast<uint8_t>((now.cts ? MsrCts : 0) | (now.dsr ? MsrDsr : 0) |
                                        (now.ri ? MsrRi : 0) | (now.dcd ? MsrDcd : 0));
  uint8_t changed = static_cast<uint8_t>((u.msr ^ status) & MsrLines);
  if (!changed) return;
  uint8_t deltas = u.msr & MsrDeltas;
  if (changed & MsrCts) deltas |= MsrDeltaCts;
  if (changed & MsrDsr) deltas |= MsrDeltaDsr;
  if ((changed & MsrRi) && !(status & MsrRi)) deltas |= MsrTrailingRi;
  if (changed & MsrDcd) deltas |= MsrDeltaDcd;
  u.msr = static_cast<uint8_t>(status | deltas);
  Event();
}

}  // namespace

int UartAt(uint16_t address, int& reg) {
  for (int com = 1; com <= ComPorts; ++com) {
    if (address >= UartBase[com] && address < UartBase[com] + 8) {
      reg = address - UartBase[com];
      return com;
    }
  }
  return 0;
}

uint8_t UartRead(int com, int reg) {
  Uart& u = uarts[com];
  if (!u.line) return 0xFF;
  bool dlab = (u.lcr & LcrDlab) != 0;
  switch (reg) {
    case Rbr: {
      if (dlab) return u.dll;
      uint8_t value = u.rbr;
      if (u.dataReady) {
        u.dataReady = false;
        LoadReceiver(u);  // the next byte waits only for RBR to be free
      }
      return value;
    }
    case Ier:
      return dlab ? u.dlm : u.ier;
    case Iir: {
      uint8_t id = Identity(u);
      if (id == IirThrEmpty) u.threPending = false;
      return id;  // no FIFO: bits 6-7 read 0
    }
    case Lcr:
      return u.lcr;
    case Mcr:
      return u.mcr;
    case Lsr: {
      // THRE and TEMT tell the truth at the moment of the read: a paced
      // byte whose ten bit times are over has left even if the bus thread
      // has not woken yet; one the line cannot take yet is still here.
      Transmit(u);
      uint8_t value = static_cast<uint8_t>((u.dataReady ? LsrDataReady : 0) | u.errors |
                                           (u.thrFull ? 0 : LsrThrEmpty | LsrTransmitterEmpty));
      u.errors = 0;
      return value;
    }
    case Msr: {
      uint8_t value = u.msr;
      u.msr &= MsrLines;
      return value;
    }
    default:
      return u.scr;
  }
}

void UartWrite(int com, int reg, uint8_t value) {
  Uart& u = uarts[com];
  if (!u.line) return;
  bool dlab = (u.lcr & LcrDlab) != 0;
  switch (reg) {
    case Thr:
      if (dlab) {
        u.dll = value;
        return;
      }
      u.thr = value;
      u.thrFull = true;
      u.threPending = false;
      if (u.paced) {
        // One clock read for both: the write and the look at THR are one
        // instant of the same step.
        const int64_t now = NowNs();
        Schedule(u, now);
        Transmit(u, now);
      } else {
        Transmit(u);
      }
      SyncModem(u);  // the byte may have filled the line: CTS drops with it
      return;
    case Ier:
      if (dlab) {
        u.dlm = value;
        return;
      }
      u.ier = value & IerBits;
      if ((u.ier & IerThrEmpty) && !u.thrFull) u.threPending = true;
      return;
    case Fcr:
      return;  // no FIFO to control
    case Lcr: {
      bool wasDlab = dlab;
      u.lcr = value;
      if (wasDlab || !(value & LcrDlab)) u.line->Format(DivisorClock / Divisor(u), value);
      return;
    }
    case Mcr: {
      u.mcr = value & McrBits;
      u.line->Control((u.mcr & McrDtr) != 0, (u.mcr & McrRts) != 0);
      LoadReceiver(u);  // a DTR drop: the line's NO CARRIER
      SyncModem(u);
      return;
    }
    case Lsr:
    case Msr:
      return;  // read-only
    default:
      u.scr = value;
      return;
  }
}

void UartSync(int com) {
  Uart& u = uarts[com];
  if (!u.line) return;
  LoadReceiver(u);
  Transmit(u);
  SyncModem(u);
}

void UartSyncAll() {
  for (int com = 1; com <= ComPorts; ++com) UartSync(com);
}

uint8_t UartIrqLines() {
  uint8_t lines = 0;
  for (int com = 1; com <= ComPorts; ++com) {
    const Uart& u = uarts[com];
    if (u.line && (u.mcr & McrOut2) && Identity(u) != IirNonePending)
      lines = static_cast<uint8_t>(lines | 1u << UartIrq[com]);
  }
  return lines;
}

int64_t UartNextDeadlineNs(bool stepping) {
  int64_t next = 0;
  auto consider = [&next](int64_t t) {
    if (t != 0 && (next == 0 || t < next)) next = t;
  };
  for (int com = 1; com <= ComPorts; ++com) {
    Uart& u = uarts[com];
    if (!u.line) continue;
    if (u.paced && u.thrFull) {
      const bool stream = u.scheduleBytes > PacedExactBytes;
      consider(stream && stepping ? std::max(u.thrDoneNs, u.lastSentNs + PacedStepNs(Divisor(u))) : u.thrDoneNs);
    }
    uint64_t ms = u.line->Deadline();
    if (ms != 0) consider(static_cast<int64_t>(ms) * 1'000'000);
    if (int64_t owed = u.line->OwedSinceNs(); owed != 0) consider(owed + OwedLimitNs);
  }
  return next;
}

void UartAttach(int com, Line* line, bool paced) {
  Uart& u = uarts[com];
  u.line = line;
  u.paced = paced;
  PowerOn(u);
  if (line) {
    SyncModem(u);
    u.msr &= MsrLines;  // the lines as found, no change to report
    line->Control(true, true);
  }
}

void UartLineError(int com, uint8_t lsrBits) {
  if (uarts[com].line) uarts[com].errors |= lsrBits & LsrErrors;
}

bool UartTakeEvent() {
  // Asked after every port access: a load, and a write only when set.
  return eventPending.load(std::memory_order_relaxed) && eventPending.exchange(false, std::memory_order_relaxed);
}

}  // namespace machine
