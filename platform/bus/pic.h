// The 8259 interrupt controller at 20h/21h, as far as a PC's COM ports use
// it: the mask register (21h), the in-service register, non-specific and
// specific end of interrupt (20h), the IRR/ISR read select of OCW3, and
// delivery on vector 8 + IRQ in fixed priority (IRQ 0 highest).
//
// An IRQ line is high while a UART on it has OUT2 set and an interrupt
// identity pending. It is delivered while it is unmasked and neither it
// nor a line of higher priority is in service; its handler's EOI ends the
// service, and a line still high is then delivered again.
//
// Everything here runs with the interrupt lock held.
#pragma once

#include <cstdint>

namespace machine {

// Power-on state as the BIOS leaves it: IMR B8h (the COM lines 3 and 4
// masked), nothing in service, reads of 20h give the IRR.
void PicReset();
uint8_t PicRead(uint16_t port);            // 20h or 21h
void PicWrite(uint16_t port, uint8_t value);

// Runs the handler of every deliverable line until none is left. Not to be
// called from inside a handler (a nested call returns at once). False when
// it gave up after a storm of deliveries (a handler that ends the service
// without clearing its cause); the caller then tries again later.
bool PicDeliver();
// A line could be delivered now.
bool PicDeliverable();
// A handler is running (the port accesses it makes deliver nothing).
bool PicInHandler();

}  // namespace machine
