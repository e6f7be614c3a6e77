// The four 16450 UARTs of COM1-COM4 (3F8h, 2F8h, 3E8h, 2E8h on IRQ 4, 3,
// 4, 3) and the test API that binds them to scripted lines.
//
// How a test drives the serial hardware:
//
//   MachineStartForTest();
//   TestBindScriptedLine(1);            // COM1 answers; DCD, CTS, DSR high
//   ... the code under test programs the UART (OpenPort etc.) ...
//   TestLineReceive(1, "P");            // the caller types P: RBR is loaded
//                                       // and IRQ 4's handler runs, as one step
//   EXPECT_EQ(TestLineSent(1), "...");  // what left through THR so far
//   TestLineSetCts(1, false);           // a modem-status change, one step
//   TestLineHangup(1);                  // "\r\nNO CARRIER\r\n", then DCD low
//   TestUnbindLines();                  // every COM port missing again,
//                                       // UARTs and 8259 back to power-on
//
// Every Test* call below runs on the calling thread, which must not hold
// the interrupt lock: it takes it, makes the change, runs the handlers the
// change raises and releases it, so when it returns the handlers are done.
// A port write made with interrupts disabled that raises an interrupt is
// delivered by EnableInterrupts before it returns, as STI takes a pending
// interrupt before the next instruction; what is due by time alone (a paced
// THR) is delivered by the bus's own thread, and TestSettlePorts() delivers
// whatever is still deliverable at once.
//
// An unbound COM port answers as missing: FFh from all its addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- test API ----------------------------------------------------------
// 1..4; registers at power-on values; `paced` as GHOULRUN_PACE=1.
void TestBindScriptedLine(int com, bool paced = false);
void TestUnbindLines();
void TestLineReceive(int com, const std::string& bytes);
void TestLineSetCts(int com, bool on);
void TestLineSetCarrier(int com, bool on);
void TestLineSetDsr(int com, bool on);
void TestLineSetRing(int com, bool on);
void TestLineHangup(int com);
std::string TestLineSent(int com);   // bytes sent since the last call
bool TestLineDtr(int com);           // DTR as the line sees it
bool TestLineRts(int com);
// While held, the line takes no byte: a byte written to THR stays there
// (LSR THRE and TEMT clear) until the hold ends.
void TestLineHoldOutput(int com, bool hold);
void TestSettlePorts();
// Binds COM `com` as GHOULRUN_COMn=`binding` would (a device path, stdio,
// fd:N, tcp:HOST:PORT, listen:[HOST:]PORT, with ,telnet); false, and the
// UART missing, when it cannot be opened. Paced as GHOULRUN_PACE=1 when
// `paced`. A listen: binding returns only once its caller has connected.
bool TestBindLine(int com, const std::string& binding, bool paced = false);
// A line error (LSR bits 1-4: overrun, parity, framing, break) as the
// receiver would report it; the line itself never makes one.
void TestLineStatusError(int com, uint8_t lsrBits);

// The bus as a test sees it. Recording keeps every InPort and OutPort from
// then on (address, value, in order), with the devices answering as usual.
// Scripting answers each InPort from `reads` in order (FFh once they run
// out) and records every access without passing it to any device, for a
// handler test that needs register values the 16450 model never gives.
// TestBusAccesses takes what was recorded; TestBusNormal ends both.
struct BusAccess {
  bool write;
  uint16_t address;
  uint8_t value;
  bool operator==(const BusAccess&) const = default;
};
void TestBusRecord();
void TestBusScript(const std::vector<uint8_t>& reads);
std::vector<BusAccess> TestBusAccesses();
void TestBusNormal();

namespace machine {

class Line;

// ---- for the bus (interrupt lock held) ---------------------------------
constexpr int ComPorts = 4;
constexpr uint16_t UartBase[ComPorts + 1] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int UartIrq[ComPorts + 1] = {0, 4, 3, 4, 3};

// The COM port (1..4) and register (0..7) at `address`, or 0.
int UartAt(uint16_t address, int& reg);
uint8_t UartRead(int com, int reg);
void UartWrite(int com, int reg, uint8_t value);
// Brings the line's changes into the UART: a received byte into an empty
// RBR, a byte kept in THR to a line that now takes it, the modem lines
// into MSR (with their delta bits).
void UartSync(int com);
void UartSyncAll();
// The UARTs' interrupt outputs: bit n set while a UART on IRQ n has OUT2
// set and an identity pending.
uint8_t UartIrqLines();
// Nanoseconds (sys::MonotonicNs; a paced THR's by sys::NowNs, the same
// clock unless a test set its own) of the next change due by time alone (a
// paced THR, a carrier drop, bytes owed too long); 0 when none. `stepping`: a
// paced stream is served in steps (the door waits for room to send more);
// false: its next byte is due when THR's byte is done (the door waits for
// something else, so what it queued is the stream's tail).
int64_t UartNextDeadlineNs(bool stepping = true);
// Puts `line` behind COM `com` (nullptr: the UART is missing) with its
// registers at power-on values; `paced` paces THR at 10 bits per byte.
void UartAttach(int com, Line* line, bool paced);
// Something the door may wait for happened (a byte, a modem-line change);
// the bus tells Idle once the interrupt lock is released.
bool UartTakeEvent();
void UartLineError(int com, uint8_t lsrBits);

// EnableInterrupts calls this while it still holds the interrupt lock: the
// handlers of every line that became deliverable while interrupts were
// disabled run now, on the calling thread, before interrupts are enabled.
void DeliverPendingInterrupts();

}  // namespace machine
