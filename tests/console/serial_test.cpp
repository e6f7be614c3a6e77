// The serial-port driver over the platform's 16450 and 8259 models, with a
// scripted line behind each COM port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/serial.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/bus/ports.h"
#include "platform/bus/uart.h"
#include "tests/caller_port.h"

namespace {

std::atomic<int> sentinelCalls{0};
void SentinelHandler() { sentinelCalls.fetch_add(1); }

uint16_t ReadDivisor() {
  DisableInterrupts();
  uint8_t lcr = InPort(PortRegisters.lcr);
  OutPort(PortRegisters.lcr, lcr | 0x80);
  uint16_t divisor = static_cast<uint16_t>(InPort(PortRegisters.data) |
                                           (InPort(PortRegisters.ier) << 8));
  OutPort(PortRegisters.lcr, lcr);
  EnableInterrupts();
  return divisor;
}

// Takes one byte out of the receive ring, oldest first.
uint8_t TakeReceived() {
  DisableInterrupts();
  uint8_t byte = RingTake(ReceiveRing);
  EnableInterrupts();
  return byte;
}

// The rings' one wrap rule: bytes come out in the order they went in,
// across the last slot; a full ring refuses a byte and keeps what it has;
// a reset empties it.
TEST(Ring, PutAndTakeInOrderAcrossTheWrap) {
  RingT<3> ring;
  for (uint8_t b : {1, 2, 3}) EXPECT_TRUE(RingPut(ring, b));
  EXPECT_TRUE(RingFull(ring));
  EXPECT_FALSE(RingPut(ring, 9));
  EXPECT_EQ(ring.count.load(), 3);
  EXPECT_EQ(RingTake(ring), 1);
  EXPECT_TRUE(RingPut(ring, 4));  // into slot 1 again
  EXPECT_EQ(ring.head, 2);
  std::vector<int> got;
  while (ring.count.load() > 0) got.push_back(RingTake(ring));
  EXPECT_EQ(got, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(ring.tail, 2);
  for (int round = 0; round < 7; ++round) {  // around the ring more than twice
    ASSERT_TRUE(RingPut(ring, static_cast<uint8_t>(10 + round)));
    EXPECT_EQ(RingTake(ring), 10 + round);
  }
  RingPut(ring, 5);
  RingReset(ring);
  EXPECT_EQ(ring.count.load(), 0);
  EXPECT_EQ(ring.head, 1);
  EXPECT_EQ(ring.tail, 1);
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    ClosePort();
    TestUnbindLines();
    for (uint8_t v = 8; v <= 14; ++v) SetIntVec(v, SentinelHandler);
    sentinelCalls.store(0);
  }
  void TearDown() override {
    ClosePort();
    TestUnbindLines();
  }
};

struct OpenCase {
  const char* name;
  uint16_t port;
  uint8_t irq;
  uint16_t base;
  int boundCom;  // the COM line that answers (0: none)
  uint16_t status;
  uint16_t expectBase;
  uint8_t expectVector;
  uint8_t expectIrqBit;
  bool dtrBefore = false;  // DTR as an earlier program left it
};

const OpenCase OpenCases[] = {
    {"com1_defaults", 1, 0, 0, 1, 0, 0x3F8, 12, 0x10},
    {"com1_dtr_left_on", 1, 0, 0, 1, 0, 0x3F8, 12, 0x10, true},
    {"com2_defaults", 2, 0, 0, 2, 0, 0x2F8, 11, 0x08},
    {"com3_defaults", 3, 0, 0, 3, 0, 0x3E8, 12, 0x10},
    {"com4_defaults", 4, 0, 0, 4, 0, 0x2E8, 11, 0x08},
    {"base_override_keeps_port_irq", 1, 0, 0x2F8, 2, 0, 0x2F8, 12, 0x10},
    {"irq_override", 2, 4, 0, 2, 0, 0x2F8, 12, 0x10},
    {"port_0", 0, 0, 0, 1, 1, 0, 0, 0},
    {"port_5", 5, 0, 0, 1, 1, 0, 0, 0},
    {"no_uart_answers", 1, 0, 0, 0, 2, 0, 0, 0},
    {"no_uart_at_base_override", 1, 0, 0x2F8, 1, 2, 0, 0, 0},
};

TEST_F(SerialTest, OpenPortStatusesAndSetUp) {
  for (const OpenCase& c : OpenCases) {
    SCOPED_TRACE(c.name);
    ClosePort();
    TestUnbindLines();
    if (c.boundCom) {
      TestBindScriptedLine(c.boundCom);
      OutPort(ComBasePorts[c.boundCom] + 4, c.dtrBefore ? 0x01 : 0x00);
    }
    uint8_t maskBefore = InPort(0x21);
    uint16_t status = 99;
    TestBusRecord();
    OpenPort(c.port, status, c.irq, c.base);
    std::vector<BusAccess> accesses = TestBusAccesses();
    TestBusNormal();
    ASSERT_EQ(status, c.status);
    if (c.status == 1) {
      EXPECT_TRUE(accesses.empty()) << "a port number out of range reached the bus";
    }
    if (c.status != 0) {
      EXPECT_FALSE(portOpen.load());
      EXPECT_EQ(InPort(0x21), maskBefore);
      continue;
    }
    // A FIFO left on by an earlier program is switched off: FCR (base + 2)
    // written 0, before the interrupts are enabled.
    auto fcr = std::find(accesses.begin(), accesses.end(),
                         BusAccess{true, static_cast<uint16_t>(c.expectBase + 2), 0});
    EXPECT_NE(fcr, accesses.end()) << "FCR not written 0";
    auto ier = std::find(accesses.begin(), accesses.end(),
                         BusAccess{true, static_cast<uint16_t>(c.expectBase + 1), 0x09});
    EXPECT_LT(fcr, ier) << "FCR written after the interrupts were enabled";
    EXPECT_TRUE(portOpen.load());
    EXPECT_EQ(PortRegisters.data, c.expectBase);
    EXPECT_EQ(PortRegisters.msr, c.expectBase + 6);
    EXPECT_EQ(SavedPortState.vectorNumber, c.expectVector);
    EXPECT_EQ(SavedPortState.irqBit, c.expectIrqBit);
    EXPECT_EQ(SavedPortState.vector, &SentinelHandler);
    EXPECT_EQ(GetIntVec(c.expectVector), &PortInterrupt);
    EXPECT_EQ(InPort(c.expectBase + 1), 0x09);           // received data + modem status
    EXPECT_EQ(InPort(c.expectBase + 3), 0x03);           // 8N1, latch off
    EXPECT_EQ(InPort(c.expectBase + 4) & 0x1F, c.dtrBefore ? 0x0B : 0x0A);  // RTS, OUT2, DTR kept
    EXPECT_EQ(InPort(0x21) & c.expectIrqBit, 0);         // line unmasked
    EXPECT_EQ(InPort(0x21) & ~c.expectIrqBit, maskBefore & ~c.expectIrqBit);
  }
}

TEST_F(SerialTest, OpenWhileOpenAnswers3AndChangesNothing) {
  TestBindScriptedLine(1);
  TestBindScriptedLine(2);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
  PortRegistersT registers = PortRegisters;
  uint8_t mask = InPort(0x21);
  OpenPort(2, status, 3, 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(PortRegisters.data, registers.data);
  EXPECT_EQ(InPort(0x21), mask);
  EXPECT_EQ(GetIntVec(11), &SentinelHandler);
  EXPECT_EQ(InPort(0x2F9), 0x00);  // COM2's IER untouched (power-on 0)
}

TEST_F(SerialTest, SetBaudDivisors) {
  struct Row { uint16_t rate; uint16_t divisor; };
  const Row rows[] = {{0, 57600},  {1, 57600},  {2, 57600},   {300, 384},  {1200, 96},
                      {2400, 48},  {9600, 12},  {19200, 6},   {38400, 3},  {57600, 2},
                      {57601, 1},  {65535, 1}};
  ASSERT_NO_FATAL_FAILURE(testport::OpenScriptedPort(1, 4));
  for (const Row& r : rows) {
    SetBaud(r.rate);
    EXPECT_EQ(ReadDivisor(), r.divisor) << "rate " << r.rate;
    EXPECT_EQ(InPort(PortRegisters.lcr), 0x03) << "rate " << r.rate;
  }
}

TEST_F(SerialTest, SetBaudBeforeOpenDoesNothing) {
  TestBindScriptedLine(1);
  PortRegisters.data = 0x3F8;
  PortRegisters.ier = 0x3F9;
  PortRegisters.lcr = 0x3FB;
  uint16_t before = ReadDivisor();
  SetBaud(300);
  EXPECT_EQ(ReadDivisor(), before);
}

TEST_F(SerialTest, CloseRestoresStateDtrOnRtsOffAndIsIdempotent) {
  TestBindScriptedLine(1);
  OutPort(0x3F9, 0x00);
  OutPort(0x3FC, 0x00);  // DTR and RTS off, as an earlier program left them
  uint8_t maskBefore = InPort(0x21);
  ASSERT_NE(maskBefore & 0x10, 0);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(TestLineDtr(1));
  EXPECT_TRUE(TestLineRts(1));
  OutPort(0x21, InPort(0x21) ^ 0x01);  // another line changes while open
  uint8_t otherBits = InPort(0x21) & ~0x10;

  ClosePort();
  EXPECT_FALSE(portOpen.load());
  EXPECT_TRUE(TestLineDtr(1));
  EXPECT_FALSE(TestLineRts(1));
  EXPECT_EQ(InPort(0x3F9), 0x00);
  EXPECT_EQ(InPort(0x21), otherBits | 0x10);
  EXPECT_EQ(GetIntVec(12), &SentinelHandler);

  OutPort(0x3FC, 0x02);  // a second close must not touch the port
  ClosePort();
  EXPECT_EQ(InPort(0x3FC) & 0x03, 0x02);
}

TEST_F(SerialTest, ReceivedBytesFillTheRingAndTheOverflowIsDropped) {
  ASSERT_NO_FATAL_FAILURE(testport::OpenScriptedPort(1, 4));
  std::string bytes;
  for (int i = 0; i < ReceiveSlots + 1; ++i) bytes += static_cast<char>(i * 7 % 251);
  bytes.back() = 'X';
  TestLineReceive(1, bytes);
  TestSettlePorts();
  ASSERT_EQ(ReceiveRing.count.load(), ReceiveSlots);
  std::string got;
  while (ReceiveRing.count.load() > 0) got += static_cast<char>(TakeReceived());
  EXPECT_EQ(got, bytes.substr(0, ReceiveSlots));
  // After the wrap the ring goes on from slot 1.
  TestLineReceive(1, "ab");
  ASSERT_EQ(ReceiveRing.count.load(), 2);
  EXPECT_EQ(TakeReceived(), 'a');
  EXPECT_EQ(TakeReceived(), 'b');
}

TEST_F(SerialTest, ReceiveAndModemChangePendingTogetherAreBothServed) {
  ASSERT_NO_FATAL_FAILURE(testport::OpenScriptedPort(1, 4));
  OutPort(0x21, InPort(0x21) | 0x10);  // hold the line while causes gather
  TestLineReceive(1, "Q");
  TestLineSetCts(1, false);
  OutPort(0x21, InPort(0x21) & ~0x10);
  TestSettlePorts();
  ASSERT_EQ(ReceiveRing.count.load(), 1);
  EXPECT_EQ(TakeReceived(), 'Q');
  EXPECT_EQ(InPort(0x3F9) & 0x02, 0);  // CTS low: transmit interrupt off
}

TEST_F(SerialTest, CtsLowQueuesSixteenAndTheSeventeenthWaits) {
  ASSERT_NO_FATAL_FAILURE(testport::OpenScriptedPort(1, 4));
  localEcho = false;
  TestLineSetCts(1, false);
  for (int i = 0; i < TransmitSlots; ++i) SendChar(static_cast<uint8_t>('a' + i));
  EXPECT_EQ(TransmitRing.count.load(), TransmitSlots);
  EXPECT_FALSE(TransmitRoom());
  EXPECT_EQ(TestLineSent(1), "");

  std::atomic<bool> done{false};
  std::thread sender([&] {
    SendChar('q');
    done.store(true);
  });
  for (int i = 0; i < 20; ++i) usleep(1000);
  EXPECT_FALSE(done.load());
  TestLineSetCts(1, true);  // the handler drains the ring by itself
  sender.join();
  TestSettlePorts();
  for (int i = 0; i < 100 && TransmitRing.count.load() > 0; ++i) Idle();
  EXPECT_EQ(TestLineSent(1), "abcdefghijklmnopq");
  localEcho = true;
}

// CTS falls while the transmit interrupt is already due (held at the 8259
// until then): the handler takes the transmit cause first, by the UART's
// priorities, and must still write no byte; only the byte that was in the
// register before may go. When CTS rises the rest follows in order.
TEST_F(SerialTest, NoByteIsWrittenOnceCtsFellEvenWithTheTransmitInterruptDue) {
  ASSERT_NO_FATAL_FAILURE(testport::OpenScriptedPort(1, 4));
  localEcho = false;
  OutPort(0x21, InPort(0x21) | 0x10);  // hold the line: the causes wait
  SendChar('a');
  SendChar('b');
  SendChar('c');
  TestSettlePorts();  // the register empties: the transmit interrupt is due
  TestLineSetCts(1, false);
  OutPort(0x21, InPort(0x21) & ~0x10);
  TestSettlePorts();
  const std::string sent = TestLineSent(1);
  EXPECT_TRUE(sent.empty() || sent == "a") << "sent after CTS fell: " << sent;
  TestLineSetCts(1, true);
  TestSettlePorts();
  for (int i = 0; i < 100 && TransmitRing.count.load() > 0; ++i) Idle();
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), "abc");
  localEcho = true;
}

TEST_F(SerialTest, BytesQueuedAtCloseAreNotSent) {
  ASSERT_NO_FATAL_FAILURE(testport::OpenScriptedPort(1, 4));
  localEcho = false;
  TestLineSetCts(1, false);
  SendChar('x');
  SendChar('y');
  ClosePort();
  TestLineSetCts(1, true);
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), "");
  localEcho = true;
}

TEST_F(SerialTest, ResetsEmptyTheRings) {
  ReceiveRing.head = 77;
  ReceiveRing.tail = 5;
  ReceiveRing.count.store(72);
  TransmitRing.head = 9;
  TransmitRing.tail = 3;
  TransmitRing.count.store(6);
  ResetReceive();
  ResetTransmit();
  EXPECT_EQ(ReceiveRing.head, 1);
  EXPECT_EQ(ReceiveRing.tail, 1);
  EXPECT_EQ(ReceiveRing.count.load(), 0);
  EXPECT_EQ(TransmitRing.head, 1);
  EXPECT_EQ(TransmitRing.tail, 1);
  EXPECT_EQ(TransmitRing.count.load(), 0);
}

}  // namespace

namespace {

// The set-up order matters: the rings are emptied before the UART's
// interrupts are enabled and the line unmasked, so a byte that was already
// waiting in RBR at open reaches the ring instead of being wiped.
TEST_F(SerialTest, AByteWaitingAtOpenSurvivesTheSetUp) {
  TestBindScriptedLine(1);
  TestLineReceive(1, "Z");
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
  TestSettlePorts();
  ASSERT_EQ(ReceiveRing.count.load(), 1);
  EXPECT_EQ(TakeReceived(), 'Z');
}

}  // namespace

// ---- the handler against a FIFO UART --------------------------------------
// The 16450 model never reports IIR bits 6-7, so the bus is scripted: each
// port read the handler makes is answered from the row, and every access
// is recorded.

struct IirCase {
  const char* name;
  std::vector<uint8_t> reads;     // in the order the handler reads them
  std::vector<BusAccess> expect;  // every access, in order
  std::string received;           // what the receive ring holds afterwards
};

constexpr uint16_t Base = 0x3F8;
BusAccess R(uint16_t address, uint8_t value) { return {false, address, value}; }
BusAccess W(uint16_t address, uint8_t value) { return {true, address, value}; }

const IirCase IirCases[] = {
    {"received_data_fifo_on",  // C4h: received data with FIFOs on
     {0xC4, 'A', 0xC1},
     {R(Base + 2, 0xC4), R(Base, 'A'), R(Base + 2, 0xC1), W(0x20, 0x20)},
     "A"},
    {"character_timeout_then_received",  // CCh: the FIFO's time-out identity
     {0xCC, 'x', 0xC4, 'y', 0xC1},
     {R(Base + 2, 0xCC), R(Base, 'x'), R(Base + 2, 0xC4), R(Base, 'y'), R(Base + 2, 0xC1),
      W(0x20, 0x20)},
     "xy"},
    {"thr_empty_fifo_on_nothing_to_send",  // C2h with the ring empty: THRE off
     {0xC2, 0x0B, 0xC1},
     {R(Base + 2, 0xC2), R(Base + 1, 0x0B), W(Base + 1, 0x09), R(Base + 2, 0xC1), W(0x20, 0x20)},
     ""},
    {"modem_status_fifo_on",  // C0h: the MSR read clears it
     {0xC0, 0x00, 0xC1},
     {R(Base + 2, 0xC0), R(Base + 6, 0x00), R(Base + 2, 0xC1), W(0x20, 0x20)},
     ""},
};

TEST_F(SerialTest, HandlerServesIdentitiesWithFifoBitsSet) {
  for (const IirCase& c : IirCases) {
    SCOPED_TRACE(c.name);
    PortRegisters = PortRegistersT{Base,     Base + 1, Base + 2, Base + 3,
                                   Base + 4, Base + 5, Base + 6};
    ResetReceive();
    ResetTransmit();
    TestBusScript(c.reads);
    DisableInterrupts();
    PortInterrupt();
    EnableInterrupts();
    std::vector<BusAccess> got = TestBusAccesses();
    TestBusNormal();
    ASSERT_EQ(got.size(), c.expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], c.expect[i]) << "access " << i << ": " << (got[i].write ? "write " : "read ")
                                     << std::hex << got[i].address << " = " << int(got[i].value);
    }
    std::string held;
    while (ReceiveRing.count.load() > 0) held += static_cast<char>(TakeReceived());
    EXPECT_EQ(held, c.received);
  }
}

// ---- EnableInterrupts takes what became pending ------------------------------

std::atomic<int> probeCalls{0};
std::atomic<bool> probeOnCaller{false};
std::atomic<uint8_t> probeIir{0};
std::thread::id probeCallerId;
void ProbeHandler() {
  probeCalls.fetch_add(1);
  probeOnCaller.store(std::this_thread::get_id() == probeCallerId);
  probeIir.store(InPort(0x3FA));  // THRE identity: read, so it clears
  OutPort(0x20, 0x20);
}

TEST_F(SerialTest, EnableInterruptsRunsThePendingHandlerBeforeItReturns) {
  TestBindScriptedLine(1);
  SetIntVec(12, ProbeHandler);
  OutPort(0x21, static_cast<uint8_t>(InPort(0x21) & ~0x10));  // IRQ 4 unmasked
  probeCallerId = std::this_thread::get_id();
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    probeCalls.store(0);
    probeOnCaller.store(false);
    DisableInterrupts();
    OutPort(0x3F9, 0x02);  // THR empty interrupt on: pending at once
    EXPECT_EQ(probeCalls.load(), 0) << "delivered with interrupts disabled";
    EnableInterrupts();
    ASSERT_EQ(probeCalls.load(), 1) << "not taken by EnableInterrupts";
    EXPECT_TRUE(probeOnCaller.load()) << "taken by another thread";
    EXPECT_EQ(probeIir.load(), 0x02);
    OutPort(0x3F9, 0x00);
  }
}

// A modem-status change raised while interrupts are disabled: the handler
// runs at EnableInterrupts, so a foreground MSR read right after it cannot
// take the CTS delta first.
std::atomic<uint8_t> handlerMsr{0};
void ModemHandler() {
  uint8_t iir = InPort(0x3FA);
  if ((iir & 0x07) == 0x00) handlerMsr.store(InPort(0x3FE));
  OutPort(0x20, 0x20);
}

TEST_F(SerialTest, AModemChangeRaisedWhileDisabledReachesTheHandlerFirst) {
  TestBindScriptedLine(1);
  SetIntVec(12, ModemHandler);
  OutPort(0x3F9, 0x08);  // modem status interrupt on
  InPort(0x3FE);          // no deltas left over
  OutPort(0x21, static_cast<uint8_t>(InPort(0x21) & ~0x10));
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    handlerMsr.store(0);
    bool cts = round % 2 == 0;
    // The change reaches MSR in the line's step; masked meanwhile, so that
    // it is still pending when the mask is lifted with interrupts disabled.
    OutPort(0x21, static_cast<uint8_t>(InPort(0x21) | 0x10));
    TestLineSetCts(1, !cts);
    TestLineSetCts(1, cts);
    DisableInterrupts();
    OutPort(0x21, static_cast<uint8_t>(InPort(0x21) & ~0x10));
    EnableInterrupts();
    uint8_t foreground = InPort(0x3FE);
    EXPECT_EQ(handlerMsr.load() & 0x01, 0x01) << "the handler missed the CTS delta";
    EXPECT_EQ(foreground & 0x01, 0) << "the foreground saw the delta first";
  }
}
