// The PC's serial-port hardware by its datasheet names: the registers and
// bits of the 8250/16450 UART (National Semiconductor NS16450/INS8250A
// datasheet) and the ports and commands of the 8259A interrupt controller
// (Intel 8259A datasheet). Shared by the machine's models of them and by
// the door's serial-port driver, so both speak of the same bits.
#pragma once

#include <cstdint>

namespace uart {

// ---- register offsets from the port's base address ------------------------
// With LCR's DLAB set, offsets 0 and 1 are the divisor latch instead.
constexpr uint16_t Rbr = 0;  // receiver buffer (read)
constexpr uint16_t Thr = 0;  // transmitter holding register (write)
constexpr uint16_t Dll = 0;  // divisor latch, low byte (DLAB)
constexpr uint16_t Ier = 1;  // interrupt enable
constexpr uint16_t Dlm = 1;  // divisor latch, high byte (DLAB)
constexpr uint16_t Iir = 2;  // interrupt identification (read)
constexpr uint16_t Fcr = 2;  // FIFO control (write; 16550 and later)
constexpr uint16_t Lcr = 3;  // line control
constexpr uint16_t Mcr = 4;  // modem control
constexpr uint16_t Lsr = 5;  // line status
constexpr uint16_t Msr = 6;  // modem status
constexpr uint16_t Scr = 7;  // scratch

// ---- IER: interrupt enable -----------------------------------------------
constexpr uint8_t IerReceived = 0x01;     // ERBFI: received data available
constexpr uint8_t IerThrEmpty = 0x02;     // ETBEI: THR empty
constexpr uint8_t IerLineStatus = 0x04;   // ELSI: receiver line status
constexpr uint8_t IerModemStatus = 0x08;  // EDSSI: modem status
constexpr uint8_t IerBits = 0x0F;         // the four bits a 16450 has

// ---- IIR: interrupt identification (bits 1-2 by priority) ------------------
constexpr uint8_t IirNonePending = 0x01;  // bit 0 set: no interrupt pending
constexpr uint8_t IirIdentity = 0x06;     // the identity's bits
constexpr uint8_t IirLineStatus = 0x06;   // highest: overrun, parity, framing, break
constexpr uint8_t IirReceived = 0x04;     // received data available
constexpr uint8_t IirThrEmpty = 0x02;     // THR empty
constexpr uint8_t IirModemStatus = 0x00;  // lowest: CTS, DSR, RI, DCD changed

// ---- LCR: line control -----------------------------------------------------
constexpr uint8_t LcrWordLength = 0x03;  // 0-3: 5 to 8 data bits
constexpr uint8_t Lcr8Bits = 0x03;
constexpr uint8_t LcrTwoStopBits = 0x04;
constexpr uint8_t LcrParity = 0x08;
constexpr uint8_t LcrEvenParity = 0x10;
constexpr uint8_t LcrDlab = 0x80;  // divisor latch access
constexpr uint8_t Lcr8N1 = Lcr8Bits;

// ---- MCR: modem control ----------------------------------------------------
constexpr uint8_t McrDtr = 0x01;
constexpr uint8_t McrRts = 0x02;
constexpr uint8_t McrOut1 = 0x04;
constexpr uint8_t McrOut2 = 0x08;  // on a PC: gates the UART's IRQ line
constexpr uint8_t McrLoop = 0x10;
constexpr uint8_t McrBits = 0x1F;

// ---- LSR: line status ------------------------------------------------------
constexpr uint8_t LsrDataReady = 0x01;
constexpr uint8_t LsrErrors = 0x1E;       // overrun, parity, framing, break
constexpr uint8_t LsrThrEmpty = 0x20;     // THRE
constexpr uint8_t LsrTransmitterEmpty = 0x40;  // TEMT: THR and shift register empty

// ---- MSR: modem status (deltas low, lines high) ----------------------------
constexpr uint8_t MsrDeltaCts = 0x01;    // DCTS
constexpr uint8_t MsrDeltaDsr = 0x02;    // DDSR
constexpr uint8_t MsrTrailingRi = 0x04;  // TERI: RI's trailing edge
constexpr uint8_t MsrDeltaDcd = 0x08;    // DDCD
constexpr uint8_t MsrDeltas = 0x0F;
constexpr uint8_t MsrCts = 0x10;
constexpr uint8_t MsrDsr = 0x20;
constexpr uint8_t MsrRi = 0x40;
constexpr uint8_t MsrDcd = 0x80;
constexpr uint8_t MsrLines = 0xF0;

// The divisor latch counts from this clock: 1.8432 MHz / 16.
constexpr unsigned DivisorClock = 115200;

}  // namespace uart

namespace pic {

constexpr uint16_t CommandPort = 0x20;  // ICW1, OCW2, OCW3; reads IRR or ISR
constexpr uint16_t MaskPort = 0x21;     // OCW1: the interrupt mask register
constexpr uint8_t Icw1 = 0x10;          // bit 4 of a command: initialisation
constexpr uint8_t Ocw3Select = 0x18;    // bits 3-4 of a command: 01 is OCW3
constexpr uint8_t Ocw3 = 0x08;
constexpr uint8_t Ocw3ReadRegister = 0x02;  // OCW3: the next read gives...
constexpr uint8_t Ocw3ReadIsr = 0x01;       // ...ISR (else IRR)
constexpr uint8_t Ocw2Command = 0xE0;       // bits 5-7 of OCW2
constexpr uint8_t NonSpecificEoi = 0x20;
constexpr uint8_t RotateNonSpecificEoi = 0xA0;
constexpr uint8_t SpecificEoi = 0x60;
constexpr uint8_t RotateSpecificEoi = 0xE0;
constexpr uint8_t FirstVector = 0x08;  // IRQ 0-7 are vectors 08h-0Fh on a PC

}  // namespace pic
