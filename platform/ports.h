// Port I/O: the bus with the 8259 interrupt controller at 20h/21h and the
// 16450 UARTs of COM1-COM4 at 3F8h, 2F8h, 3E8h and 2E8h. An address where
// nothing answers reads FFh and ignores writes.
#pragma once

#include <cstdint>

uint8_t InPort(uint16_t address);
void OutPort(uint16_t address, uint8_t value);
