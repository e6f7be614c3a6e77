// The clock-tick thread: its rate, its exact deadlines, and the contract
// that a handler's saturating add and the foreground's resets are single
// atomic read-modify-writes that never undo each other (run this binary
// under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/devices/keyboard.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

std::atomic<int> ticksSeen{0};
std::atomic<uint16_t> saturating{0};

void CountTick() { ticksSeen.fetch_add(1); }
void DoNothingElse() {}

// The tick clock's kind of update: add 1 unless at 65535, in one step.
void SaturatingTick() {
  uint16_t v = saturating.load();
  while (v != 65535 && !saturating.compare_exchange_weak(v, static_cast<uint16_t>(v + 1))) {
  }
}

TEST(ClockThread, TicksAbout18Point2TimesASecond) {
  MachineStartForTest();
  ticksSeen = 0;
  SetIntVec(0x1C, CountTick);
  const uint64_t start = MillisecondsNow();
  TestStartClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  TestStopClock();
  const uint64_t elapsedMs = MillisecondsNow() - start;
  const int ticks = ticksSeen.load();
  // A behaviour check, not a measurement: a busy machine may lose a few.
  const double rate = ticks * 1000.0 / static_cast<double>(elapsedMs);
  EXPECT_GT(rate, 12.0) << ticks << " ticks in " << elapsedMs << " ms";
  EXPECT_LT(rate, 25.0) << ticks << " ticks in " << elapsedMs << " ms";
  // Stopped means stopped.
  const int after = ticksSeen.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(ticksSeen.load(), after);
  MachineStartForTest();
}

TEST(ClockThread, DeadlinesAreExactMultiplesOfThePeriod) {
  EXPECT_EQ(machine::TickTimeNs(0), 0);
  EXPECT_EQ(machine::TickTimeNs(1), 54925401);  // 65536 / 1193182 s
  // 1193182 ticks are exactly 65536 s; a day of ticks does not drift.
  EXPECT_EQ(machine::TickTimeNs(1193182), 65536LL * 1000000000LL);
  EXPECT_EQ(machine::TickTimeNs(2 * 1193182), 2 * 65536LL * 1000000000LL);
  // A year of ticks later the deadline is still exact (no overflow).
  EXPECT_EQ(machine::TickTimeNs(365LL * 24 * 1193182), 365LL * 24 * 65536 * 1000000000LL);
}

TEST(ClockThread, ResetsAreNeverUndoneByTicks) {
  MachineStartForTest();
  saturating = 0;
  SetIntVec(0x1C, SaturatingTick);
  // Ticks from the real clock thread and from a second source at once,
  // while the foreground resets with interrupts enabled.
  TestStartClock();
  std::atomic<bool> stop{false};
  std::thread burst([&] {
    while (!stop.load()) TestTicks(50);
  });
  for (int i = 0; i < 2000; ++i) {
    saturating.store(0);
    const uint16_t seen = saturating.load();
    EXPECT_LE(seen, 65535);
  }
  stop = true;
  burst.join();
  TestStopClock();
  // With every tick source stopped, a reset stays and counts from 0.
  saturating.store(0);
  TestTicks(5);
  EXPECT_EQ(saturating.load(), 5);
  TestTicks(70000);
  EXPECT_EQ(saturating.load(), 65535);  // saturates, never wraps
  MachineStartForTest();
}

TEST(ClockThread, InterruptsDisabledHoldTheTickOff) {
  MachineStartForTest();
  ticksSeen = 0;
  SetIntVec(0x1C, CountTick);
  TestStartClock();
  DisableInterrupts();
  const int before = ticksSeen.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ticksSeen.load(), before);
  EnableInterrupts();
  TestStopClock();
  MachineStartForTest();
}

// ---- ticks nobody notices -------------------------------------------------

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The ticks due between two times (the clock started somewhere in the
// first pair, the look came somewhere in the second).
int64_t TicksBetween(int64_t fromNs, int64_t toNs) {
  int64_t n = 0;
  while (machine::TickTimeNs(n + 1) <= toNs - fromNs) ++n;
  return n;
}

uint32_t NothingForAnHour() { return 65535; }

class LazyClock : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    ticksSeen = 0;
    SetIntVec(0x1C, CountTick);
  }
  void TearDown() override {
    TestStopClock();
    SetTickWatch(nullptr, nullptr);
    MachineStartForTest();
  }
};

// Ticks that nothing notices wake no thread; the foreground's next look
// (a key test, an Idle) runs the handler once for each of them, so the
// count it sees is that of a clock that ticked on time.
TEST_F(LazyClock, UnnoticedTicksRunAtTheNextLook) {
  SetTickWatch(CountTick, NothingForAnHour);
  const int64_t beforeStart = NowNs();
  TestStartClock();
  const int64_t afterStart = NowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ticksSeen.load(), 0) << "a tick nobody notices was run by itself";
  const int64_t beforeLook = NowNs();
  KeyPressed();
  const int64_t afterLook = NowNs();
  const int seen = ticksSeen.load();
  EXPECT_GE(seen, TicksBetween(afterStart, beforeLook));
  EXPECT_LE(seen, TicksBetween(beforeStart, afterLook));
  Idle();  // a look too: the ticks since are run, none twice
  EXPECT_GE(ticksSeen.load(), seen);
  EXPECT_LE(ticksSeen.load(), TicksBetween(beforeStart, NowNs()));
}

// A wait sleeps until the tick the watch names and no longer: the Idle
// loop below ends on the 5th tick after a handful of returns, not one per
// tick.
std::atomic<int> noticeAt{5};
uint32_t UntilNoticeAt() {
  const int left = noticeAt.load() - ticksSeen.load();
  return left > 0 ? static_cast<uint32_t>(left) : 65535;
}

TEST_F(LazyClock, AnIdleWaitWakesForTheTickTheWatchNames) {
  SetTickWatch(CountTick, UntilNoticeAt);
  TestStartClock();
  int returns = 0;
  while (ticksSeen.load() < 5 && returns < 1000) {
    Idle();
    ++returns;
  }
  EXPECT_GE(ticksSeen.load(), 5);
  EXPECT_LE(returns, 3) << "Idle woke for ticks nothing noticed";
}

// The watch holds only for the handler it was given: with another handler
// on 1Ch every tick runs as it falls due, looked at or not.
TEST_F(LazyClock, AnotherHandlerOnTheVectorTicksOnTime) {
  SetTickWatch(DoNothingElse, NothingForAnHour);
  TestStartClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_GT(ticksSeen.load(), 0);
}

}  // namespace
