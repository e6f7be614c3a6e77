// The tick handler runs on its own thread while the foreground resets the
// counters, puts PlayTicks back and sets TimeLeftTicks with interrupts
// enabled. Here a second thread raises the clock-tick interrupt as fast as
// it can while the foreground writes and reads back. A handler whose update
// were a load and a separate store would now and then write back a value
// computed from before the foreground's write, and the read-back would lie
// far away from the value just written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/machine/machine.h"
#include "services/tick_clock.h"

namespace {

// Chained behind TickHandler; counts the ticks that ran. Written under the
// interrupt lock, read by the foreground with interrupts disabled, so a
// count read so never falls inside a half-done tick.
std::atomic<uint32_t> ticksRun{0};
void CountTick() { ticksRun.fetch_add(1, std::memory_order_relaxed); }

// Counted by the ticking thread outside the lock: lets the foreground wait
// until the ticker is running hot again after it held the lock itself.
std::atomic<uint32_t> ticksRaised{0};

uint32_t TicksSoFar() {
  DisableInterrupts();
  const uint32_t n = ticksRun.load(std::memory_order_relaxed);
  EnableInterrupts();
  return n;
}

void LetTicksRun(uint32_t n) {
  const uint32_t start = ticksRaised.load();
  while (ticksRaised.load() - start < n) std::this_thread::yield();
}

// Far apart, so a write that a tick undid shows at once.
constexpr uint16_t LowValue = 100;
constexpr uint16_t HighValue = 50000;
constexpr int Rounds = 5000;

// One write by the foreground with ticks running all around it: how many
// ticks ran between the write and the read-back, and what was read.
template <typename T>
struct ReadBack {
  T value;
  uint32_t ran;
};

template <typename T>
ReadBack<T> WriteWhileTicking(std::atomic<T>& target, T value) {
  const uint32_t before = TicksSoFar();
  LetTicksRun(2);  // the ticker is awake and ticking when the write lands
  target.store(value);
  LetTicksRun(2);  // a tick that straddled the write has finished
  const T readBack = target.load();
  return {readBack, TicksSoFar() - before};
}

class TickAtomic : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    ticksRun = 0;
    ticksRaised = 0;
    StepTicks = MissileTicks = GuardTicks = PlayTicks = 0;
    TimeLeftTicks = 182;
    SetIntVec(0x1C, CountTick);
    InstallTickClock();
    ticker = std::thread([this] {
      while (!stop.load(std::memory_order_relaxed)) {
        machine::RaiseInterrupt(0x1C);
        ticksRaised.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  void TearDown() override {
    stop = true;
    ticker.join();
    TickClockExit();
  }
  std::atomic<bool> stop{false};
  std::thread ticker;
};

// Puts a counter back to values far apart, as the pause puts PlayTicks
// back: the value read back lies at most the ticks run above the value put.
TEST_F(TickAtomic, AValuePutBackIsNeverUndoneByATick) {
  struct Row {
    const char* name;
    std::atomic<uint16_t>* counter;
  };
  for (const Row& row : {Row{"StepTicks", &StepTicks}, Row{"MissileTicks", &MissileTicks},
                         Row{"GuardTicks", &GuardTicks}, Row{"PlayTicks", &PlayTicks}}) {
    for (int round = 0; round < Rounds; ++round) {
      const uint16_t value = (round % 2 == 0) ? LowValue : HighValue;
      const auto [readBack, ran] = WriteWhileTicking(*row.counter, value);
      ASSERT_GE(readBack, value) << row.name << " set to " << value << " read back " << readBack << " round " << round;
      ASSERT_LE(readBack - value, static_cast<int64_t>(ran))
          << row.name << " set to " << value << " read back " << readBack << " round " << round;
    }
  }
}

// The steps' and the waits' reset to 0 after the counter had run up.
TEST_F(TickAtomic, AResetLeavesAtMostTheTicksRunSince) {
  for (int round = 0; round < Rounds; ++round) {
    StepTicks = HighValue;
    const auto [readBack, ran] = WriteWhileTicking(StepTicks, uint16_t{0});
    ASSERT_LE(readBack, ran) << "round " << round;
  }
}

// The drop-file readers and local play set the time left; it only counts
// down from there.
TEST_F(TickAtomic, TheTimeLeftSetByTheForegroundCountsDownFromThere) {
  for (int round = 0; round < Rounds; ++round) {
    const int32_t value = (round % 2 == 0) ? 131040 : 182;
    const auto [readBack, ran] = WriteWhileTicking(TimeLeftTicks, value);
    ASSERT_LE(readBack, value) << "round " << round;
    ASSERT_GE(static_cast<int64_t>(readBack), static_cast<int64_t>(value) - ran) << "round " << round;
  }
}

}  // namespace
