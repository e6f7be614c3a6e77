// The 16450 model. All of its state is guarded by the interrupt lock: the
// foreground's port accesses, the handlers and the line threads' steps all
// hold it.
#include "platform/uart.h"

#include <atomic>
#include <chrono>

#include "platform/line.h"

namespace machine {
namespace {

constexpr uint8_t IerMask = 0x0F;
constexpr uint8_t LcrDlab = 0x80;
constexpr uint8_t McrDtr = 0x01, McrRts = 0x02, McrOut2 = 0x08;
constexpr uint8_t LsrDr = 0x01, LsrErrors = 0x1E, LsrThre = 0x20, LsrTemt = 0x40;
constexpr uint8_t MsrCts = 0x10, MsrDsr = 0x20, MsrRi = 0x40, MsrDcd = 0x80;
constexpr uint8_t IirNone = 0x01, IirLineStatus = 0x06, IirReceived = 0x04, IirThre = 0x02,
                  IirModem = 0x00;

struct Uart {
  Line* line = nullptr;  // nullptr: nothing answers
  bool paced = false;
  uint8_t rbr = 0, thr = 0, ier = 0, lcr = 0, mcr = 0, errors = 0, msr = 0, scr = 0;
  uint8_t dll = 0, dlm = 0;
  bool dataReady = false;
  bool thrFull = false;
  bool threPending = false;
  uint64_t thrDoneUs = 0;  // paced: when THR's byte has left
};

Uart uarts[ComPorts + 1];
std::atomic<bool> eventPending{false};

void Event() { eventPending.store(true, std::memory_order_relaxed); }

unsigned Divisor(const Uart& u) {
  unsigned d = static_cast<unsigned>(u.dll) | (static_cast<unsigned>(u.dlm) << 8);
  return d == 0 ? 65536u : d;
}

uint8_t Identity(const Uart& u) {
  if ((u.ier & 0x04) && (u.errors & LsrErrors)) return IirLineStatus;
  if ((u.ier & 0x01) && u.dataReady) return IirReceived;
  if ((u.ier & 0x02) && u.threPending && !u.thrFull) return IirThre;
  if ((u.ier & 0x08) && (u.msr & 0x0F)) return IirModem;
  return IirNone;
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
  u.lcr = 0x03;
}

// THR's byte goes to the line when it can take it (and, paced, when its ten
// bit times have passed).
void Transmit(Uart& u) {
  if (!u.thrFull || !u.line) return;
  if (u.paced && MonotonicUs() < u.thrDoneUs) return;
  if (!u.line->Send(u.thr)) return;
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
  uint8_t changed = static_cast<uint8_t>((u.msr ^ status) & 0xF0);
  if (!changed) return;
  uint8_t deltas = u.msr & 0x0F;
  if (changed & MsrCts) deltas |= 0x01;
  if (changed & MsrDsr) deltas |= 0x02;
  if ((changed & MsrRi) && !(status & MsrRi)) deltas |= 0x04;  // trailing edge
  if (changed & MsrDcd) deltas |= 0x08;
  u.msr = static_cast<uint8_t>(status | deltas);
  Event();
}

}  // namespace

uint64_t MonotonicUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count());
}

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
    case 0: {
      if (dlab) return u.dll;
      uint8_t value = u.rbr;
      if (u.dataReady) {
        u.dataReady = false;
        LoadReceiver(u);  // the next byte waits only for RBR to be free
      }
      return value;
    }
    case 1:
      return dlab ? u.dlm : u.ier;
    case 2: {
      uint8_t id = Identity(u);
      if (id == IirThre) u.threPending = false;
      return id;  // no FIFO: bits 6-7 read 0
    }
    case 3:
      return u.lcr;
    case 4:
      return u.mcr;
    case 5: {
      // THRE and TEMT tell the truth at the moment of the read: a paced
      // byte whose ten bit times are over has left even if the bus thread
      // has not woken yet; one the line cannot take yet is still here.
      Transmit(u);
      uint8_t value = static_cast<uint8_t>((u.dataReady ? LsrDr : 0) | u.errors |
                                           (u.thrFull ? 0 : LsrThre | LsrTemt));
      u.errors = 0;
      return value;
    }
    case 6: {
      uint8_t value = u.msr;
      u.msr &= 0xF0;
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
    case 0:
      if (dlab) {
        u.dll = value;
        return;
      }
      u.thr = value;
      u.thrFull = true;
      u.threPending = false;
      if (u.paced) u.thrDoneUs = MonotonicUs() + 10'000'000ull * Divisor(u) / 115200;
      Transmit(u);
      SyncModem(u);  // the byte may have filled the line: CTS drops with it
      return;
    case 1:
      if (dlab) {
        u.dlm = value;
        return;
      }
      u.ier = value & IerMask;
      if ((u.ier & 0x02) && !u.thrFull) u.threPending = true;
      return;
    case 2:
      return;  // FCR: no FIFO to control
    case 3: {
      bool wasDlab = dlab;
      u.lcr = value;
      if (wasDlab || !(value & LcrDlab)) u.line->Format(115200 / Divisor(u), value);
      return;
    }
    case 4: {
      u.mcr = value & 0x1F;
      u.line->Control((u.mcr & McrDtr) != 0, (u.mcr & McrRts) != 0);
      LoadReceiver(u);  // a DTR drop: the line's NO CARRIER
      SyncModem(u);
      return;
    }
    case 5:
    case 6:
      return;  // LSR and MSR are read-only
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

bool UartIrqAsserted(int irq) {
  for (int com = 1; com <= ComPorts; ++com) {
    const Uart& u = uarts[com];
    if (UartIrq[com] == irq && u.line && (u.mcr & McrOut2) && Identity(u) != IirNone) return true;
  }
  return false;
}

uint64_t UartNextDeadlineUs() {
  uint64_t next = 0;
  auto consider = [&next](uint64_t t) {
    if (t != 0 && (next == 0 || t < next)) next = t;
  };
  for (int com = 1; com <= ComPorts; ++com) {
    Uart& u = uarts[com];
    if (!u.line) continue;
    if (u.paced && u.thrFull) consider(u.thrDoneUs);
    uint64_t ms = u.line->Deadline();
    if (ms != 0) consider(ms * 1000);
  }
  return next;
}

void UartAttach(int com, Line* line, bool paced) {
  Uart& u = uarts[com];
  u.line = line;
  u.paced = paced;
  PowerOn(u);
  if (line) {
    line->com = com;
    SyncModem(u);
    u.msr &= 0xF0;  // the lines as found, no change to report
    line->Control(true, true);
  }
}

Line* UartLine(int com) { return uarts[com].line; }

void UartLineError(int com, uint8_t lsrBits) {
  if (uarts[com].line) uarts[com].errors |= lsrBits & LsrErrors;
}

bool UartTakeEvent() { return eventPending.exchange(false, std::memory_order_relaxed); }

}  // namespace machine
