// The serial-port driver: one COM port of the PC, an 8250/16450 UART behind
// the 8259 interrupt controller, a receive ring of 16000 bytes, a transmit
// ring of 16 and CTS output flow control.
//
// FIFO UARTs (16550 and later): OpenPort writes 0 to the FIFO control
// register, so a FIFO left on by an earlier program is switched off, and
// PortInterrupt takes the identity from IIR bits 1-2 alone, so that even a
// UART whose FIFO stays on (bits 6-7 set, the character time-out identity
// 6) has every cause served and never leaves its line asserted.
#include "console/serial.h"

#include "platform/dos.h"
#include "platform/ports.h"

const uint16_t ComBasePorts[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint8_t IrqVectors[7] = {pic::FirstVector + 0, pic::FirstVector + 1, pic::FirstVector + 2,
                               pic::FirstVector + 3, pic::FirstVector + 4, pic::FirstVector + 5,
                               pic::FirstVector + 6};
const uint8_t DefaultIrqs[5] = {0, 4, 3, 4, 3};

PortRegistersT PortRegisters;
SavedPortStateT SavedPortState;
ReceiveRingT ReceiveRing;
TransmitRingT TransmitRing;
std::atomic<bool> portOpen{false};

namespace {

using namespace uart;

// The FIFO control register shares its address with the IIR (write side).
uint16_t FifoControl() { return PortRegisters.iir; }

void SetIerBits(uint8_t bits) {
  OutPort(PortRegisters.ier, static_cast<uint8_t>(InPort(PortRegisters.ier) | bits));
}
void ClearIerBits(uint8_t bits) {
  OutPort(PortRegisters.ier, static_cast<uint8_t>(InPort(PortRegisters.ier) & ~bits));
}

void ServeReceived() {
  uint8_t byte = InPort(PortRegisters.data);
  RingPut(ReceiveRing, byte);  // the ring is full: dropped
}

void ServeTransmit() {
  if (TransmitRing.count.load() == 0 || (InPort(PortRegisters.msr) & MsrCts) == 0) {
    ClearIerBits(IerThrEmpty);
    return;
  }
  if ((InPort(PortRegisters.lsr) & LsrThrEmpty) == 0) return;
  OutPort(PortRegisters.data, RingTake(TransmitRing));
}

void ServeModemStatus() {
  uint8_t msr = InPort(PortRegisters.msr);
  if ((msr & MsrDeltaCts) == 0) return;
  if (msr & MsrCts)
    SetIerBits(IerThrEmpty);
  else
    ClearIerBits(IerThrEmpty);
}

}  // namespace

void ResetReceive() {
  DisableInterrupts();
  RingReset(ReceiveRing);
  EnableInterrupts();
}

void ResetTransmit() {
  DisableInterrupts();
  RingReset(TransmitRing);
  EnableInterrupts();
}

void OpenPort(uint16_t port, uint16_t& status, uint8_t irq, uint16_t base) {
  if (portOpen.load()) {
    status = 3;
    return;
  }
  if (port < 1 || port > 4) {
    status = 1;
    return;
  }
  // The callers pass 3 or 4; a line past the first controller's 0-6 is
  // taken as the port's own, rather than reading past the vector table.
  uint8_t line = (irq != 0 && irq <= 6) ? irq : DefaultIrqs[port];
  uint16_t address = base != 0 ? base : ComBasePorts[port];
  PortRegisters.data = static_cast<uint16_t>(address + Rbr);
  PortRegisters.ier = static_cast<uint16_t>(address + Ier);
  PortRegisters.iir = static_cast<uint16_t>(address + Iir);
  PortRegisters.lcr = static_cast<uint16_t>(address + Lcr);
  PortRegisters.mcr = static_cast<uint16_t>(address + Mcr);
  PortRegisters.lsr = static_cast<uint16_t>(address + Lsr);
  PortRegisters.msr = static_cast<uint16_t>(address + Msr);
  SavedPortState.vectorNumber = IrqVectors[line];
  SavedPortState.irqBit = static_cast<uint8_t>(1u << line);

  SavedPortState.ier = InPort(PortRegisters.ier);
  OutPort(PortRegisters.ier, 0);
  if (InPort(PortRegisters.ier) != 0) {
    status = 2;  // no UART answers at this address
    return;
  }
  status = 0;

  DisableInterrupts();
  SavedPortState.picMask = InPort(pic::MaskPort);
  OutPort(pic::MaskPort, static_cast<uint8_t>(SavedPortState.picMask | SavedPortState.irqBit));
  EnableInterrupts();

  ResetTransmit();
  ResetReceive();

  SavedPortState.vector = GetIntVec(SavedPortState.vectorNumber);
  SetIntVec(SavedPortState.vectorNumber, PortInterrupt);
  portOpen.store(true);

  OutPort(FifoControl(), 0);  // FIFOs off: the 16450 layout of the IIR
  OutPort(PortRegisters.lcr, Lcr8N1);

  DisableInterrupts();
  SavedPortState.mcr = InPort(PortRegisters.mcr);
  OutPort(PortRegisters.mcr,
          static_cast<uint8_t>((SavedPortState.mcr & McrDtr) | McrRts | McrOut2));
  EnableInterrupts();

  OutPort(PortRegisters.ier, IerReceived | IerModemStatus);

  DisableInterrupts();
  OutPort(pic::MaskPort, static_cast<uint8_t>(InPort(pic::MaskPort) & ~SavedPortState.irqBit));
  EnableInterrupts();
}

void SetBaud(uint16_t rate) {
  if (!portOpen.load()) return;
  if (rate < 2) rate = 2;
  uint16_t divisor = static_cast<uint16_t>(DivisorClock / rate);
  DisableInterrupts();
  OutPort(PortRegisters.lcr, static_cast<uint8_t>(InPort(PortRegisters.lcr) | LcrDlab));
  OutPort(PortRegisters.data, static_cast<uint8_t>(divisor & 0xFF));
  OutPort(PortRegisters.ier, static_cast<uint8_t>(divisor >> 8));
  OutPort(PortRegisters.lcr, static_cast<uint8_t>(InPort(PortRegisters.lcr) & ~LcrDlab));
  EnableInterrupts();
}

void ClosePort() {
  if (!portOpen.load()) return;
  portOpen.store(false);
  OutPort(PortRegisters.mcr, static_cast<uint8_t>((SavedPortState.mcr | McrDtr) & ~McrRts));
  OutPort(PortRegisters.ier, SavedPortState.ier);
  DisableInterrupts();
  uint8_t mask = InPort(pic::MaskPort);
  mask = static_cast<uint8_t>((mask & ~SavedPortState.irqBit) |
                              (SavedPortState.picMask & SavedPortState.irqBit));
  OutPort(pic::MaskPort, mask);
  EnableInterrupts();
  SetIntVec(SavedPortState.vectorNumber, SavedPortState.vector);
}

void PortInterrupt() {
  uint8_t iir = InPort(PortRegisters.iir);
  while ((iir & IirNonePending) == 0) {
    switch (iir & IirIdentity) {
      case IirReceived: ServeReceived(); break;
      case IirThrEmpty: ServeTransmit(); break;
      case IirModemStatus: ServeModemStatus(); break;
      case IirLineStatus: InPort(PortRegisters.lsr); break;
    }
    iir = InPort(PortRegisters.iir);
  }
  OutPort(pic::CommandPort, pic::NonSpecificEoi);
}
