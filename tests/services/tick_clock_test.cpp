// The tick clock: the counters, their saturation, the time left and the
// chained vector; the waits that tell the clock their moments, and the
// ticks its watch names for them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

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

// The waits of a case, begun through the helper as the door's waits are:
// each on a counter, from a count, for a count.
struct WaitGiven {
  std::atomic<uint16_t>* counter;
  uint16_t from, at;
};

// What a wait of the door can see change from one tick to the next: each
// begun wait's end, and the call guard's deadlines on the time left (the
// last minute, the end, the inactivity limit's moment at NoticedLeft). A
// tick that changes none of it can pass without waking the door.
int64_t NoticedLeft = INT64_MIN;

std::vector<bool> Seen(const std::vector<TickWait>& waits) {
  std::vector<bool> seen;
  for (const TickWait& w : waits) seen.push_back(TickWaitOver(w));
  const int32_t left = TimeLeftTicks.load();
  seen.push_back(left < TicksPerMinute);
  seen.push_back(left < 0);
  seen.push_back(left <= NoticedLeft);
  return seen;
}

struct NoticeCase {
  const char* name;
  std::vector<WaitGiven> waits;
  int32_t left;
  std::vector<uint32_t> wakes;  // the ticks between the door's wake-ups
  int64_t noticedLeft = INT64_MIN;  // NoticeTimeLeft, when set
};

// Every counter not waited on stands at 65535, where no tick moves it.
const NoticeCase NoticeCases[] = {
    // Waits with counts no other wait of the door uses: each wakes the
    // door on its own tick and no other tick does.
    {"AWaitOfSevenTicks", {{&StepTicks, 0, 7}}, 50000, {7}},
    {"AWaitOfThirteenTicks", {{&StepTicks, 0, 13}}, 50000, {13}},
    {"TwoWaitsOnOneCounter", {{&StepTicks, 0, 13}, {&StepTicks, 0, 7}}, 50000, {7, 6}},
    {"AWaitBegunPartWay", {{&StepTicks, 4, 13}}, 50000, {9}},
    {"AWaitOnEachCounter",
     {{&StepTicks, 0, 10}, {&MissileTicks, 0, 1}, {&GuardTicks, 5, 19}, {&PlayTicks, 0, 3}},
     50000, {1, 2, 7, 4}},
    // The ANSI question's probe waits until StepTicks is above 9 or 18.
    {"TheShortProbe", {{&StepTicks, 0, 10}}, 50000, {10}},
    {"TheLongProbe", {{&StepTicks, 0, 19}}, 50000, {19}},
    // A wait whose count has been reached names nothing more.
    {"AWaitAlreadyOver", {{&StepTicks, 20, 10}}, 2000, {909}},
    // Waits and the time left's deadlines, whichever comes first.
    {"TheLastMinuteBeforeAWait", {{&StepTicks, 0, 13}}, 1100, {9, 4}},
    {"AWaitOnTheLastMinutesTick", {{&GuardTicks, 0, 19}}, 1110, {19}},
    {"TheInactivityLimitBeforeAWait", {{&StepTicks, 0, 30}}, 50000, {20, 10}, 49980},
    // No wait: only the time left's deadlines.
    {"TheLastMinuteComes", {}, 1100, {9}},
    // The warning goes out once: in the last minute only its end counts.
    {"InTheLastMinuteTheEnd", {}, 1091, {1092}},
    {"TheLastTick", {}, 0, {1}},
    {"TheInactivityLimitsMoment", {}, 50000, {300}, 49700},
    {"TheInactivityLimitsMomentAfterTheLastMinute", {}, 1500, {409, 291}, 800},
    {"NothingButTheLastMinuteFarAhead", {}, 50000, {48909}},
};

// For each case: from the moment its waits are begun, the watch names the
// first tick that changes what a wait sees, no tick before it changes
// anything (checked by running the ticks one by one), and the door so
// wakes exactly as often as the case says, until every wait is over.
TEST_F(TickClock, TheWatchNamesTheTicksOfTheBegunWaitsAndNoOther) {
  InstallTickClock();
  for (const NoticeCase& c : NoticeCases) {
    SCOPED_TRACE(c.name);
    StepTicks = MissileTicks = GuardTicks = PlayTicks = 65535;
    TimeLeftTicks = c.left;
    NoticedLeft = c.noticedLeft;
    if (c.noticedLeft != INT64_MIN) NoticeTimeLeft(c.noticedLeft);
    else NoticeNoTimeLeft();
    std::vector<TickWait> waits;
    for (const WaitGiven& w : c.waits) {
      *w.counter = w.from;
      waits.push_back(BeginTickWait(*w.counter, w.at));
    }
    for (size_t wake = 0; wake < c.wakes.size(); ++wake) {
      SCOPED_TRACE("wake-up " + std::to_string(wake + 1));
      const uint32_t ahead = TicksUntilNoticed();
      ASSERT_EQ(ahead, c.wakes[wake]);
      const std::vector<bool> before = Seen(waits);
      for (uint32_t i = 1; i < ahead; ++i) {
        TestTicks(1);
        ASSERT_EQ(Seen(waits), before) << "tick " << i << " changed what a wait sees, unseen";
      }
      TestTicks(1);
      EXPECT_NE(Seen(waits), before) << "the tick named changes nothing";
    }
    bool allOver = true;
    for (const TickWait& w : waits) allOver = allOver && TickWaitOver(w);
    EXPECT_TRUE(allOver) << "a wait is not over after the wake-ups listed";
    for (TickWait& w : waits) EndTickWait(w);
  }
  NoticeNoTimeLeft();
  NoticedLeft = INT64_MIN;
}

// Past the end every tick is noticed: the next look ends the call.
TEST_F(TickClock, AfterTheEndEveryTickIsNoticed) {
  InstallTickClock();
  StepTicks = MissileTicks = GuardTicks = PlayTicks = 65535;
  TimeLeftTicks = -5;
  EXPECT_EQ(TicksUntilNoticed(), 1u);
}

// A wait that ends is forgotten, and only it: a copy of an ended wait,
// ended once more, leaves the wait begun after it in the same place.
TEST_F(TickClock, AnEndedWaitIsForgottenAndOnlyIt) {
  InstallTickClock();
  StepTicks = MissileTicks = GuardTicks = PlayTicks = 65535;
  TimeLeftTicks = 50000;
  const uint32_t nothing = TicksUntilNoticed();
  StepTicks = 0;
  TickWait first = BeginTickWait(StepTicks, 7);
  const TickWait copy = first;
  EXPECT_EQ(TicksUntilNoticed(), 7u);
  EndTickWait(first);
  EXPECT_EQ(TicksUntilNoticed(), nothing) << "an ended wait still wakes the door";
  EXPECT_FALSE(TickWaitOver(first)) << "an ended wait still answers for its count";
  TickWait second = BeginTickWait(StepTicks, 7);
  TickWait stale = copy;
  EndTickWait(stale);
  EXPECT_EQ(TicksUntilNoticed(), 7u) << "ending a stale copy forgot another wait";
  EndTickWait(second);
  EndTickWait(second);  // twice does nothing
  EXPECT_EQ(TicksUntilNoticed(), nothing);

  // An ended wait taken up again is known once more.
  ResumeTickWait(first);
  ResumeTickWait(first);
  EXPECT_EQ(TicksUntilNoticed(), 7u);
  EndTickWait(first);
  EXPECT_EQ(TicksUntilNoticed(), nothing);
}

// However many waits are begun at once, none is late: the nearest one,
// begun last, still names its tick (or an earlier one) to the watch.
TEST_F(TickClock, ManyWaitsAtOnceAreNeverLate) {
  InstallTickClock();
  StepTicks = MissileTicks = GuardTicks = PlayTicks = 65535;
  TimeLeftTicks = 50000;
  StepTicks = 0;
  std::vector<TickWait> waits;
  for (uint16_t at = 100; at < 164; ++at) waits.push_back(BeginTickWait(StepTicks, at));
  waits.push_back(BeginTickWait(StepTicks, 50));
  EXPECT_LE(TicksUntilNoticed(), 50u);
  EXPECT_GE(TicksUntilNoticed(), 1u);
  for (TickWait& w : waits) EndTickWait(w);
  EXPECT_GT(TicksUntilNoticed(), 1000u) << "the waits, all ended, still wake the door";
}

// The whole of a timed wait on the real clock and its watch: it ends on
// its own tick, with no other wait of the door listing that tick, and the
// door sleeps until then. If the clock did not know the wait's moment, the
// wait would sleep on to the last minute's warning, three seconds later.
class TickWaitOnTheClock : public TickClock {
 protected:
  void SetUp() override {
    TickClock::SetUp();
    StepTicks = MissileTicks = GuardTicks = PlayTicks = 65535;
    TimeLeftTicks = TicksPerMinute - 1 + 55;  // the warning at tick 55
    NoticeNoTimeLeft();
    InstallTickClock();
    TestStartClock();
  }
  void TearDown() override {
    TestStopClock();
    TickClock::TearDown();
  }
};

// A slow machine may wake a little late, never early; a wait the clock
// did not know ends at the warning's tick instead.
constexpr uint16_t LateBy = 9;

TEST_F(TickWaitOnTheClock, AWaitOfThirteenTicksEndsOnItsTick) {
  StepTicks = 0;
  TickWait wait = BeginTickWait(StepTicks, 13);
  int returns = 0;
  while (!TickWaitOver(wait) && returns < 1000) {
    Idle();
    ++returns;
  }
  EndTickWait(wait);
  EXPECT_GE(StepTicks.load(), 13);
  EXPECT_LE(StepTicks.load(), 13 + LateBy) << "the wait slept past its tick";
  EXPECT_LE(returns, 3) << "ticks nothing waits for woke the door";
}

TEST_F(TickWaitOnTheClock, WaitTicksEndsOnItsTick) {
  WaitTicks(StepTicks, 7);
  EXPECT_GE(StepTicks.load(), 7);
  EXPECT_LE(StepTicks.load(), 7 + LateBy) << "the wait slept past its tick";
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
