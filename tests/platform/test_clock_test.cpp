// The machine's one test clock (sys::TestClock): each part that measures a
// wait by the machine's now (the key decoder's wait for the rest of a cut
// sequence, the UART's paced schedule) is not done one nanosecond before
// its moment on that clock and is done at it, with no real time passing;
// the clock that kernel deadlines run by (the tick thread's, Idle's, the
// door's MillisecondsNow) stays the system's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/devices/devices_internal.h"
#include "platform/dos/dos.h"
#include "platform/tools/syscalls.h"
#include "tests/platform/port_script.h"

namespace {

using namespace portscript;

// Far ahead of the system's clock, so that nothing served by real time
// (the bus thread) can end a wait before the test moves this clock.
std::atomic<int64_t> fakeNowNs{0};
int64_t FakeNow() { return fakeNowNs.load(); }

constexpr int64_t Ms = 1'000'000;

struct Consumer {
  const char* name;
  std::function<void()> begin;  // starts the wait at the clock's present
  std::function<bool()> done;   // the wait is over
  int64_t waitNs;               // how long after `begin` it ends
};

void Feed(const std::string& s) {
  machine::KeyboardFeed(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

const Consumer Consumers[] = {
    {"the key decoder gives up a cut CSI after a second",
     [] {
       machine::KeyboardClear();
       Feed("\x1b[1");
     },
     [] {
       machine::KeyboardTimeout();  // the reader's short wait ran out again
       return !machine::KeyboardDecoderPending();
     },
     1000 * Ms},
    {"the key decoder gives up a cut SS3 after a second",
     [] {
       machine::KeyboardClear();
       Feed("\x1bO");
     },
     [] {
       machine::KeyboardTimeout();
       return !machine::KeyboardDecoderPending();
     },
     1000 * Ms},
    {"a paced UART at 9600 bit/s sends THR's byte in one byte time",
     [] {
       TestBindScriptedLine(1, true);
       OutPort(0x3FB, 0x83);  // divisor 12
       OutPort(0x3F8, 12);
       OutPort(0x3F9, 0);
       OutPort(0x3FB, 0x03);
       OutPort(0x3F8, 'x');
     },
     [] { return (InPort(0x3FD) & 0x20) != 0; },
     12 * 100'000'000LL / 1152},
    {"a paced UART at 300 bit/s sends THR's byte in one byte time",
     [] {
       TestBindScriptedLine(1, true);
       OutPort(0x3FB, 0x83);  // divisor 384
       OutPort(0x3F8, 0x80);
       OutPort(0x3F9, 0x01);
       OutPort(0x3FB, 0x03);
       OutPort(0x3F8, 'x');
     },
     [] { return (InPort(0x3FD) & 0x20) != 0; },
     384 * 100'000'000LL / 1152},
};

class TestClock : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    fakeNowNs = sys::MonotonicNs() + 1'000'000 * 1'000'000'000LL;
    sys::TestClock(FakeNow);
  }
  void TearDown() override {
    machine::KeyboardClear();
    sys::TestClock(nullptr);
    PortTest::TearDown();
  }
};

TEST_F(TestClock, DrivesEveryWaitOfTheMachinesNow) {
  for (const Consumer& c : Consumers) {
    SCOPED_TRACE(c.name);
    // Whatever came before is long over; a whole millisecond, the key
    // decoder's step.
    fakeNowNs = (fakeNowNs / Ms + 100'000) * Ms;
    const int64_t start = fakeNowNs;
    c.begin();
    EXPECT_FALSE(c.done()) << "over at once";
    fakeNowNs = start + c.waitNs - 1;
    EXPECT_FALSE(c.done()) << "over a nanosecond early";
    fakeNowNs = start + c.waitNs;
    EXPECT_TRUE(c.done()) << "not over when due";
    TestUnbindLines();
  }
}

// The clocks that kernel deadlines run by are not the test's: a test clock
// a million seconds ahead leaves them where the system's clock is.
TEST_F(TestClock, LeavesTheSystemsClockAlone) {
  const int64_t before = sys::MonotonicNs();
  EXPECT_GE(sys::NowNs(), before + 999'999 * 1'000 * Ms);
  const uint64_t ms = MillisecondsNow();
  const int64_t after = sys::MonotonicNs();
  EXPECT_GE(static_cast<int64_t>(ms), before / Ms);
  EXPECT_LE(static_cast<int64_t>(ms), after / Ms);
  EXPECT_LE(sys::MonotonicMs(), static_cast<uint64_t>(after / Ms) + 1000);
}

}  // namespace
