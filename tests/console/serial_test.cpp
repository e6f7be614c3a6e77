// The serial-port driver over the platform's 16450 and 8259 models, with a
// scripted line behind each COM port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/serial.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/uart.h"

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
  uint8_t byte = ReceiveRing.slots[ReceiveRing.tail];
  ReceiveRing.tail = ReceiveRing.tail >= ReceiveSlots ? 1 : ReceiveRing.tail + 1;
  ReceiveRing.count.fetch_sub(1);
  EnableInterrupts();
  return byte;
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
    OpenPort(c.port, status, c.irq, c.base);
    ASSERT_EQ(status, c.status);
    if (c.status != 0) {
      EXPECT_FALSE(portOpen.load());
      EXPECT_EQ(InPort(0x21), maskBefore);
      continue;
    }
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
  TestBindScriptedLine(1);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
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
  TestBindScriptedLine(1);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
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
  TestBindScriptedLine(1);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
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
  TestBindScriptedLine(1);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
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

TEST_F(SerialTest, BytesQueuedAtCloseAreNotSent) {
  TestBindScriptedLine(1);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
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
