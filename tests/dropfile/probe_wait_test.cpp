// The ANSI question's probe wait on the real clock and its watch: it ends
// on its own tick with no other wait of the door waiting for that tick.
#include <gtest/gtest.h>

#include "console/console.h"
#include "dropfile/dropfile.h"
#include "services/call_guard.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

// The door at the question: no caller's line (the probe goes to the local
// screen only), every counter but the probe's at 65535 and no wait of the
// door but the probe begun, the last minute's warning at tick 55. A probe
// whose moment the clock did not know would sleep on to that warning.
class ProbeWait : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    ConsoleInit();
    localKeys = false;
    localEcho = true;
    ctx = DoorContext{};
    SetIdleLimitTicks(0);
    StepTicks = MissileTicks = GuardTicks = PlayTicks = 65535;
    TimeLeftTicks = TicksPerMinute - 1 + 55;
    InstallTickClock();
    TestStartClock();
  }
  void TearDown() override {
    TestStopClock();
    TickClockExit();
    TestClearKeys();
  }
  DoorContext ctx;
};

// A slow machine may wake a little late, never early.
constexpr uint16_t LateBy = 9;

TEST_F(ProbeWait, EndsOnTheTickAfterItsWait) {
  for (uint16_t waitTicks : {9, 18}) {
    SCOPED_TRACE(waitTicks);
    TimeLeftTicks = TicksPerMinute - 1 + 55;
    // The sysop's Y, read only once the probe's wait is over: the question
    // that follows it is answered at once.
    TestPushKeys({'Y'});
    CheckAnsi(ctx, waitTicks, PS("goodbye"));
    EXPECT_GT(StepTicks.load(), waitTicks) << "the probe ended early";
    EXPECT_LE(StepTicks.load(), waitTicks + 1 + LateBy) << "the probe slept past its tick";
  }
}

}  // namespace
