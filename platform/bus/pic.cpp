// The 8259 model. The line levels come from the UARTs; the state here is
// the mask, the in-service bits and the read select.
#include "platform/bus/pic.h"

#include "platform/dos/dos.h"
#include "platform/bus/uart.h"
#include "platform/bus/uart_registers.h"

namespace machine {
namespace {

constexpr uint8_t BiosMask = 0xB8;
// More deliveries than this in one step means a handler that never clears
// its cause; the rest is left for a later step so the foreground can run.
constexpr int StormLimit = 4096;

uint8_t mask = BiosMask;
uint8_t inService = 0;
bool readInService = false;
int handlerDepth = 0;

uint8_t Requests() { return UartIrqLines(); }

// The line to deliver next, or -1.
int NextLine() {
  uint8_t irr = Requests();
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (inService & bit) return -1;  // it or a higher line is being served
    if ((irr & bit) && !(mask & bit)) return irq;
  }
  return -1;
}

}  // namespace

void PicReset() {
  mask = BiosMask;
  inService = 0;
  readInService = false;
}

uint8_t PicRead(uint16_t port) {
  if (port == pic::MaskPort) return mask;
  return readInService ? inService : Requests();
}

void PicWrite(uint16_t port, uint8_t value) {
  if (port == pic::MaskPort) {
    mask = value;
    return;
  }
  if (value & pic::Icw1) {  // initialisation: the BIOS set-up stays
    inService = 0;
    readInService = false;
    return;
  }
  if ((value & pic::Ocw3Select) == pic::Ocw3) {
    if (value & pic::Ocw3ReadRegister) readInService = (value & pic::Ocw3ReadIsr) != 0;
    return;
  }
  // OCW2
  switch (value & pic::Ocw2Command) {
    case pic::NonSpecificEoi:          // the highest line in service
    case pic::RotateNonSpecificEoi: {  // no rotation kept
      for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        if (inService & bit) {
          inService = static_cast<uint8_t>(inService & ~bit);
          break;
        }
      }
      break;
    }
    case pic::SpecificEoi:
    case pic::RotateSpecificEoi:
      inService = static_cast<uint8_t>(inService & ~(1u << (value & 7)));
      break;
    default:
      break;
  }
}

bool PicDeliverable() { return handlerDepth == 0 && NextLine() >= 0; }
bool PicInHandler() { return handlerDepth > 0; }

bool PicDeliver() {
  if (handlerDepth > 0) return true;
  for (int n = 0; n < StormLimit; ++n) {
    int irq = NextLine();
    if (irq < 0) return true;
    inService = static_cast<uint8_t>(inService | (1u << irq));
    ++handlerDepth;
    GetIntVec(static_cast<uint8_t>(pic::FirstVector + irq))();
    --handlerDepth;
  }
  return false;
}

}  // namespace machine
