// STUB
#include "console/serial.h"
const uint16_t ComBasePorts[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint8_t IrqVectors[7] = {8, 9, 10, 11, 12, 13, 14};
const uint8_t DefaultIrqs[5] = {0, 4, 3, 4, 3};
PortRegistersT PortRegisters;
SavedPortStateT SavedPortState;
ReceiveRingT ReceiveRing;
TransmitRingT TransmitRing;
std::atomic<bool> portOpen{false};
void OpenPort(uint16_t, uint16_t& status, uint8_t, uint16_t) { status = 2; }
void SetBaud(uint16_t) {}
void ClosePort() {}
void PortInterrupt() {}
void ResetReceive() {}
void ResetTransmit() {}
