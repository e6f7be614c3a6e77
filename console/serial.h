// The serial-port driver: one 8250/16450 COM port, interrupt driven, with a
// large receive ring, a small transmit ring and CTS flow control. The
// UART's and the 8259's registers and bits are named in
// platform/bus/uart_registers.h, for the driver and the console alike.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dos.h"
#include "platform/uart_registers.h"

extern const uint16_t ComBasePorts[5];  // [1..4]
extern const uint8_t IrqVectors[7];     // [0..6]
extern const uint8_t DefaultIrqs[5];    // [1..4]

struct PortRegistersT {
  uint16_t data = 0, ier = 0, iir = 0, lcr = 0, mcr = 0, lsr = 0, msr = 0;
};
extern PortRegistersT PortRegisters;

struct SavedPortStateT {
  uint8_t ier = 0;
  uint8_t mcr = 0;
  uint8_t picMask = 0;
  InterruptHandler vector = nullptr;
  uint8_t irqBit = 0;
  uint8_t vectorNumber = 0;
};
extern SavedPortStateT SavedPortState;

constexpr int ReceiveSlots = 16000;
constexpr int TransmitSlots = 16;

// A ring of bytes between the UART's interrupt handler and the foreground.
// Slots are numbered from 1; slot 0 is unused. Put adds at head, Take
// removes at tail; each moves its index on by the one wrap rule. count is
// atomic because the foreground reads it with interrupts enabled; the
// indices belong to one side each (put and take), under the interrupt lock.
template <int Slots>
struct RingT {
  uint8_t slots[Slots + 1] = {};
  uint16_t head = 1;
  uint16_t tail = 1;
  std::atomic<uint16_t> count{0};
};
using ReceiveRingT = RingT<ReceiveSlots>;
using TransmitRingT = RingT<TransmitSlots>;

// The slot after `slot`: the last one wraps to 1.
template <int Slots>
uint16_t RingNext(const RingT<Slots>&, uint16_t slot) {
  return slot >= Slots ? 1 : static_cast<uint16_t>(slot + 1);
}
template <int Slots>
bool RingFull(const RingT<Slots>& ring) {
  return ring.count.load() >= Slots;
}
// Adds `byte` at head; false (nothing changed) when the ring is full.
template <int Slots>
bool RingPut(RingT<Slots>& ring, uint8_t byte) {
  if (RingFull(ring)) return false;
  ring.slots[ring.head] = byte;
  ring.head = RingNext(ring, ring.head);
  ring.count.fetch_add(1);
  return true;
}
// Takes the byte at tail; the ring must not be empty.
template <int Slots>
uint8_t RingTake(RingT<Slots>& ring) {
  const uint8_t byte = ring.slots[ring.tail];
  ring.tail = RingNext(ring, ring.tail);
  ring.count.fetch_sub(1);
  return byte;
}
// Empties the ring: count 0, both indices back at slot 1.
template <int Slots>
void RingReset(RingT<Slots>& ring) {
  ring.count.store(0);
  ring.head = 1;
  ring.tail = 1;
}

extern ReceiveRingT ReceiveRing;
extern TransmitRingT TransmitRing;
extern std::atomic<bool> portOpen;

void OpenPort(uint16_t port, uint16_t& status, uint8_t irq, uint16_t base);
void SetBaud(uint16_t rate);
void ClosePort();
void PortInterrupt();
void ResetReceive();
void ResetTransmit();
