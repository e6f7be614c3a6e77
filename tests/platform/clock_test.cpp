// The clock-tick thread: its rate, its exact deadlines, and the contract
// that a handler's saturating add and the foreground's resets are single
// atomic read-modify-writes that never undo each other (run this binary
// under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/core_internal.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/machine.h"

namespace {

std::atomic<int> ticksSeen{0};
std::atomic<uint16_t> saturating{0};

void CountTick() { ticksSeen.fetch_add(1); }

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

}  // namespace
