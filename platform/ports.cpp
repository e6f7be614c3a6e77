// STUB: replaced by the hardware model.
#include "platform/ports.h"

#include "platform/internal.h"

uint8_t InPort(uint16_t) { return 0xFF; }
void OutPort(uint16_t, uint8_t) {}

namespace machine {
bool ComBindingValid(const std::string&, std::string&) { return true; }
void PortsStart() {}
void PortsStop() {}
bool SighupIsHangup() { return false; }
void LineHangupSignal() {}
bool IsCallerLine(int) { return false; }
}  // namespace machine
