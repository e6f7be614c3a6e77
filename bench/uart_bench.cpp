// Figures of the bus, the 8259 and the UART model, in this process over
// scripted lines: the cost of one port access from the foreground, bytes a
// second through RBR into a receiving handler, and bytes a second through
// THR with the transmit interrupt, as the serial driver uses them.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/bus/ports.h"
#include "platform/bus/uart.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t received = 0;
size_t toSend = 0;

// A handler shaped like the driver's: every identity served, then EOI.
void Handler() {
  for (uint8_t iir = InPort(0x3FA); !(iir & 1); iir = InPort(0x3FA)) {
    switch ((iir >> 1) & 3) {
      case 2:
        InPort(0x3F8);
        ++received;
        break;
      case 1:
        if (toSend > 0 && (InPort(0x3FD) & 0x20)) {
          OutPort(0x3F8, 'x');
          --toSend;
        } else {
          OutPort(0x3F9, InPort(0x3F9) & ~0x02);
        }
        break;
      case 0:
        InPort(0x3FE);
        break;
      default:
        InPort(0x3FD);
    }
  }
  OutPort(0x20, 0x20);
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main() {
  MachineStartForTest();
  TestBindScriptedLine(1);

  constexpr int Accesses = 2'000'000;
  auto start = Clock::now();
  unsigned sum = 0;
  for (int i = 0; i < Accesses; ++i) sum += InPort(0x3FE);
  double s = Seconds(start);
  std::printf("InPort(MSR) from the foreground: %.0f ns per access (%u)\n", s * 1e9 / Accesses,
              sum & 1);

  SetIntVec(12, Handler);
  OutPort(0x3F9, 0x09);
  OutPort(0x21, InPort(0x21) & ~0x10);
  const std::string chunk(4096, 'r');
  constexpr int Chunks = 512;
  start = Clock::now();
  for (int i = 0; i < Chunks; ++i) TestLineReceive(1, chunk);
  s = Seconds(start);
  std::printf("received through RBR into the handler: %.1f MB/s (%zu bytes, %.0fx 115200 bit/s)\n",
              received / s / 1e6, received, received / s / 11520.0);

  constexpr size_t Bytes = 2'000'000;
  DisableInterrupts();
  toSend = Bytes;
  EnableInterrupts();
  start = Clock::now();
  OutPort(0x3F9, 0x0B);  // THR empty: the handler sends until the count is done
  s = Seconds(start);
  size_t sent = TestLineSent(1).size();
  std::printf("sent through THR by the transmit interrupt: %.1f MB/s (%zu bytes)\n",
              sent / s / 1e6, sent);
  TestUnbindLines();
  return 0;
}
