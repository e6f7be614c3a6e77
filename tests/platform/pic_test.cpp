// The 8259 model: mask, in-service, EOI, priority and delivery, as port
// scripts (port_script.h) over scripted lines.
#include <chrono>
#include <thread>

#include "tests/platform/port_script.h"

using namespace portscript;

namespace {

using PicTest = PortTest;

const ScriptCase PicCases[] = {
    {"Out2GatesTheIrq",
     {"bind 1", "handler 4 count", "out 0021 A8", "out 03FC 03", "out 03F9 01", "rx \"A\"",
      "irq 0", "in 0020 = 00", "out 03FC 0B", "irq 1", "in 0020 = 10"}},
    {"MaskAndEoi",
     {"bind 1", "handler 4 count", "out 03F9 01", "rx \"A\"", "irq 0", "in 0020 = 10",
      "out 0021 A8", "irq 1", "rx \"B\"", "irq 0", "out 0020 0B", "in 0020 = 10", "out 0020 0A",
      "out 0020 20", "irq 1", "out 0020 0B", "in 0020 = 10", "in 03F8 = 41", "in 03F8 = 42",
      "out 0020 20", "irq 0", "in 0020 = 00", "out 0020 0A"}},
    {"LineStillHighAfterEoiIsDeliveredAgain",
     {"bind 1", "handler 4 lazy", "out 03F9 01", "out 0021 A8", "rx \"A\"", "irq 2",
      "in 03FD = 60", "in 0020 = 00"}},
    {"Com2OnIrq3",
     {"bind 2", "handler 3 count", "handler 4 count", "out 02F9 01", "rx \"A\"", "irq 0",
      "in 0020 = 08", "out 0021 A8", "irq 0", "out 0021 B0", "irq 1"}},
    {"Irq3IsServedBeforeIrq4",
     {"bind 1", "bind 2", "handler 3 order3", "handler 4 order4", "out 03F9 01", "out 02F9 01",
      "com 1", "rx \"a\"", "com 2", "rx \"b\"", "order \"\"", "in 0020 = 18", "out 0021 A0",
      "order \"34\"", "in 0020 = 00"}},
    {"InServiceOrdersTheLines",
     {"bind 1", "bind 2", "handler 3 count", "handler 4 count", "out 03F9 01", "out 02F9 01",
      "com 2", "rx \"b\"", "com 1", "rx \"a\"", "out 0021 A0", "irq 1", "out 0020 0B",
      "in 0020 = 08", "out 0020 20", "irq 1", "in 02F8 = 62", "out 0020 20", "irq 1",
      "in 0020 = 10", "com 2", "rx \"c\"", "irq 1", "in 0020 = 18"}},
    {"SpecificEoiAndIsrRead",
     {"bind 1", "handler 4 count", "out 03F9 01", "out 0021 A8", "rx \"a\"", "irq 1",
      "out 0020 0B", "in 0020 = 10", "out 0020 63", "in 0020 = 10", "irq 0", "in 03F8 = 61",
      "out 0020 64", "in 0020 = 00", "irq 0"}},
    {"MaskRegisterReadsBack", {"out 0021 5A", "in 0021 = 5A", "out 0021 B8", "in 0021 = B8"}},
};

class PicScript : public PicTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PicScript, Runs) { RunScript(GetParam().script); }

INSTANTIATE_TEST_SUITE_P(Controller, PicScript, ::testing::ValuesIn(PicCases), CaseName);

// Interrupts raised while the foreground has them disabled wait for the
// enable, and then run without any further port access.
TEST_F(PicTest, InterruptRaisedUnderCliRunsAfterSti) {
  RunScript({"bind 1", "handler 4 serve", "out 0021 A8"});
  DisableInterrupts();
  OutPort(0x3F9, 0x02);  // THR empty: THRE pending at once
  EXPECT_EQ(handlerRuns, 0);
  EnableInterrupts();
  // The serve handler answers THRE with nothing to send by clearing IER
  // bit 1; wait (bounded) for the bus to deliver it on its own.
  bool served = false;
  for (int i = 0; i < 5000 && !served; ++i) {
    DisableInterrupts();
    served = handlerRuns > 0;
    EnableInterrupts();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(InPort(0x3F9), 0x00);
}

// COM1 and COM3 share IRQ 4: the line is high while either asks.
TEST_F(PicTest, SharedIrqLineIsTheOrOfItsUarts) {
  RunScript({"bind 1", "bind 3", "handler 4 count", "out 03E9 01", "out 03F9 01",
             "rx \"c\"", "in 0020 = 10", "in 03EA = 04", "in 03FA = 01", "in 03EF = 00",
             "in 03E8 = 63", "in 0020 = 00"});
}

}  // namespace
