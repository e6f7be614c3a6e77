// The tick clock: the counters, their saturation, the time left and the
// chained vector.
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tests/threadsafe_death_tests.h"

namespace {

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

// ---- which ticks the door can notice ----------------------------------

// What the door's waits test, tick by tick; a tick that changes none of it
// can pass without waking the door.
struct Decisions {
  bool zombieStep, kickOver, localPlayWaited, missileStep, statusLine, lastMinute, timeUp;
  bool idleMoment;  // the inactivity limit's warning or end, at NoticedLeft
  bool operator==(const Decisions&) const = default;
};

int64_t NoticedLeft = INT64_MIN;
bool StatusSeen = true;  // someone sees the local screen's status line

Decisions Now() {
  const int32_t left = TimeLeftTicks.load();
  return Decisions{StepTicks.load() >= ZombieStepTicks, StepTicks.load() >= KickWaitTicks,
                   StepTicks.load() >= LocalPlayWaitTicks, MissileTicks.load() > 0,
                   StatusSeen && GuardTicks.load() > StatusEveryTicks, left < TicksPerMinute, left < 0,
                   left <= NoticedLeft};
}

struct NoticeCase {
  const char* name;
  uint16_t step, missile, guard;
  int32_t left;
  uint32_t expected;  // ticks until the next one the door notices
  int64_t noticedLeft = INT64_MIN;  // NoticeTimeLeft, when set
  bool changes = true;              // the tick named changes a decision
  bool statusSeen = true;           // NoticeStatusLine
};

const NoticeCase NoticeCases[] = {
    {"AtTheMenuTheStatusLine", 65535, 65535, 0, 50000, 19},
    {"AtTheMenuLater", 65535, 65535, 12, 50000, 7},
    {"InAGameEveryTick", 0, 0, 65535, 50000, 1},
    {"InAGameMissileNotYetServed", 3, 1, 65535, 50000, 7},
    {"TheKickWaitPassesTheZombieStepFirst", 0, 65535, 65535, 50000, 10},
    {"TheKickWaitEnds", 10, 65535, 65535, 50000, 8},
    {"LocalPlaysSecond", 18, 65535, 65535, 50000, 1},
    {"TheLastMinuteComes", 65535, 65535, 65535, 1100, 9},
    // The warning goes out once: in the last minute only its end counts.
    {"InTheLastMinuteTheEnd", 65535, 65535, 65535, 1091, 1092},
    {"TheLastTick", 65535, 65535, 65535, 0, 1},
    // Past the end every tick is noticed: the next look ends the call.
    {"AfterTheEnd", 65535, 65535, 65535, -5, 1, INT64_MIN, false},
    {"AStatusLineBeforeTheLastMinute", 65535, 65535, 15, 1095, 4},
    {"TheInactivityLimitsMoment", 65535, 65535, 65535, 50000, 300, 49700},
    {"TheInactivityLimitsMomentAfterTheLastMinute", 65535, 65535, 65535, 1500, 409, 800},
    // Nobody sees the status line: a wait at the menu sleeps until its
    // deadlines, the last minute and the inactivity limit.
    {"UnseenTheMenuWaitsForTheLastMinute", 65535, 65535, 0, 50000, 48909, INT64_MIN, true, false},
    {"UnseenTheMenuWaitsForTheInactivityLimit", 65535, 65535, 12, 50000, 1092, 48908, true, false},
    {"UnseenInTheLastMinuteTheEnd", 65535, 65535, 3, 1000, 1001, INT64_MIN, true, false},
    {"UnseenAGameStillStepsEveryTick", 0, 0, 0, 50000, 1, INT64_MIN, true, false},
};

// For each state: the watch names the first tick that can change what a
// wait decides, and no tick before it changes anything (checked by running
// the ticks one by one).
TEST_F(TickClock, TheWatchNamesTheFirstTickThatChangesWhatAWaitDecides) {
  InstallTickClock();
  for (const NoticeCase& c : NoticeCases) {
    SCOPED_TRACE(c.name);
    StepTicks = c.step;
    MissileTicks = c.missile;
    GuardTicks = c.guard;
    TimeLeftTicks = c.left;
    NoticedLeft = c.noticedLeft;
    StatusSeen = c.statusSeen;
    NoticeStatusLine(c.statusSeen);
    if (c.noticedLeft != INT64_MIN) NoticeTimeLeft(c.noticedLeft);
    else NoticeNoTimeLeft();
    const uint32_t ahead = TicksUntilNoticed();
    EXPECT_EQ(ahead, c.expected);
    const Decisions before = Now();
    for (uint32_t i = 1; i < ahead; ++i) {
      TestTicks(1);
      ASSERT_EQ(Now(), before) << "tick " << i << " changed a decision unseen";
    }
    TestTicks(1);
    if (c.changes) {
      EXPECT_FALSE(Now() == before) << "the tick named changes nothing";
    }
  }
  NoticeNoTimeLeft();
  NoticeStatusLine(true);
  StatusSeen = true;
}

// A handler chained behind the clock may count ticks of its own, and the
// chat polls its file on every tick: then every tick is noticed.
TEST_F(TickClock, EveryTickIsNoticedBehindAChainedHandlerAndInTheChat) {
  StepTicks = MissileTicks = GuardTicks = 65535;
  TimeLeftTicks = 50000;
  SetIntVec(0x1C, CountingHandler);
  InstallTickClock();
  EXPECT_EQ(TicksUntilNoticed(), 1u);
  TickClockExit();
  SetIntVec(0x1C, nullptr);
  InstallTickClock();
  EXPECT_GT(TicksUntilNoticed(), 1000u);
  NoticeEveryTick(true);
  EXPECT_EQ(TicksUntilNoticed(), 1u);
  NoticeEveryTick(false);
  EXPECT_GT(TicksUntilNoticed(), 1000u);
}

}  // namespace
