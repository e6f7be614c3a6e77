// The tick clock: the counters, their saturation, the time left and the
// chained vector.
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace {

// The platform runs threads of its own (the clock, the bus): death tests
// start a fresh process instead of forking this one.
const bool threadsafeDeathTests = [] {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return true;
}();

int chainedTicks = 0;
void CountingHandler() { ++chainedTicks; }

bool exitProcRan = false;
void EarlierExitProc() { exitProcRan = true; }

class TickClock : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    chainedTicks = 0;
    exitProcRan = false;
    StepTicks = MissileTicks = GuardTicks = PlayTicks = 0;
    TimeLeftTicks = 182;
  }
  void TearDown() override { TickClockExit(); }
};

TEST_F(TickClock, EveryCounterAdvancesOncePerTickAndTheTimeLeftCountsDown) {
  InstallTickClock();
  TestTicks(5);
  EXPECT_EQ(StepTicks.load(), 5);
  EXPECT_EQ(MissileTicks.load(), 5);
  EXPECT_EQ(GuardTicks.load(), 5);
  EXPECT_EQ(PlayTicks.load(), 5);
  EXPECT_EQ(TimeLeftTicks.load(), 177);
}

TEST_F(TickClock, CountersStopAt65535InsteadOfWrapping) {
  InstallTickClock();
  StepTicks = 65534;
  MissileTicks = 65535;
  GuardTicks = 65533;
  PlayTicks = 65535;
  TestTicks(3);
  EXPECT_EQ(StepTicks.load(), 65535);
  EXPECT_EQ(MissileTicks.load(), 65535);
  EXPECT_EQ(GuardTicks.load(), 65535);
  EXPECT_EQ(PlayTicks.load(), 65535);
  // A user's reset still takes.
  StepTicks = 0;
  TestTicks(1);
  EXPECT_EQ(StepTicks.load(), 1);
}

TEST_F(TickClock, TimeLeftPassesBelowZeroAndKeepsCounting) {
  InstallTickClock();
  TimeLeftTicks = 1;
  TestTicks(4);
  EXPECT_EQ(TimeLeftTicks.load(), -3);
}

TEST_F(TickClock, ChainsToTheHandlerItReplaced) {
  SetIntVec(0x1C, CountingHandler);
  InstallTickClock();
  EXPECT_EQ(GetIntVec(0x1C), TickHandler);
  TestTicks(3);
  EXPECT_EQ(chainedTicks, 3);
  EXPECT_EQ(StepTicks.load(), 3);
}

TEST_F(TickClock, ExitPutsBackTheVectorAndTheExitChain) {
  SetIntVec(0x1C, CountingHandler);
  ExitProc = EarlierExitProc;
  InstallTickClock();
  EXPECT_EQ(ExitProc, TickClockExit);

  TickClockExit();
  EXPECT_EQ(GetIntVec(0x1C), CountingHandler);
  EXPECT_EQ(ExitProc, EarlierExitProc);
  TestTicks(2);
  EXPECT_EQ(chainedTicks, 2);
  EXPECT_EQ(StepTicks.load(), 0) << "the clock still runs after its exit";
  ExitProc = nullptr;
}

TEST_F(TickClock, HaltRunsTheClockExitBeforeTheExitProcedureInstalledBefore) {
  // The earlier procedure sees the vector already put back.
  static InterruptHandler seenVector = nullptr;
  SetIntVec(0x1C, CountingHandler);
  ExitProc = [] {
    seenVector = GetIntVec(0x1C);
    _exit(seenVector == CountingHandler ? 7 : 8);
  };
  InstallTickClock();
  EXPECT_EXIT(Halt(0), ::testing::ExitedWithCode(7), "");
  ExitProc = nullptr;
}

}  // namespace
