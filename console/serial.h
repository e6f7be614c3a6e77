// The serial-port driver: one 8250/16450 COM port, interrupt driven, with a
// large receive ring, a small transmit ring and CTS flow control.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dos.h"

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

// Slots are numbered from 1; slot 0 is unused. count is atomic because the
// foreground reads it with interrupts enabled.
struct ReceiveRingT {
  uint8_t slots[ReceiveSlots + 1] = {};
  uint16_t head = 1;
  uint16_t tail = 1;
  std::atomic<uint16_t> count{0};
};
struct TransmitRingT {
  uint8_t slots[TransmitSlots + 1] = {};
  uint16_t head = 1;
  uint16_t tail = 1;
  std::atomic<uint16_t> count{0};
};
extern ReceiveRingT ReceiveRing;
extern TransmitRingT TransmitRing;
extern std::atomic<bool> portOpen;

void OpenPort(uint16_t port, uint16_t& status, uint8_t irq, uint16_t base);
void SetBaud(uint16_t rate);
void ClosePort();
void PortInterrupt();
void ResetReceive();
void ResetTransmit();
