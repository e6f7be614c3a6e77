// The 16450 model against its register rules, as port scripts
// (port_script.h) over a scripted line.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/tools/syscalls.h"
#include "tests/platform/port_script.h"

using namespace portscript;

namespace {

using UartTest = PortTest;

const ScriptCase RegisterCases[] = {
    {"NothingAnswersAtEmptyAddresses",
     {"in 0300 = FF", "in 03F8 = FF", "in 03FD = FF", "in 02FE = FF", "in 02E8 = FF", "out 03FF 55",
      "in 03FF = FF", "bind 1", "in 03FF = 00", "in 02FF = FF", "in 03EF = FF"}},
    {"PowerOnValues",
     {"bind 1", "in 03F9 = 00", "in 03FA = 01", "in 03FB = 03", "in 03FC = 0B", "in 03FD = 60",
      "in 03FE = B0", "in 0021 = B8", "in 0020 = 00"}},
    {"DlabSwitchesDataAndIer",
     {"bind 1", "out 03F9 05", "out 03FB 80", "out 03F8 0C", "out 03F9 00", "in 03F8 = 0C",
      "in 03F9 = 00", "out 03FB 03", "in 03F9 = 05", "out 03F8 41", "sent \"A\"", "out 03FB 83",
      "in 03F8 = 0C", "in 03FB = 83", "out 03FB 03", "rx \"Z\"", "in 03F8 = 5A"}},
    {"ScratchAndLcrKeepValues",
     {"bind 2", "out 02FF A5", "in 02FF = A5", "out 02FB 1F", "in 02FB = 1F", "in 03FF = FF"}},
    {"FcrIgnoredNoFifoBits",
     {"bind 1", "out 03FA C7", "in 03FA = 01", "out 03F9 01", "rx \"ab\"", "in 03FA = 04",
      "in 03F8 = 61", "in 03FA = 04", "in 03F8 = 62", "in 03FA = 01"}},
    {"IerKeepsLowNibbleOnly", {"bind 1", "out 03F9 FF", "in 03F9 = 0F"}},
    {"IirPrioritiesAndHowEachClears",
     {"bind 1", "out 03F9 0F", "in 03FA = 02", "out 03F9 0F", "cts 0", "rx \"A\"", "lserr 10",
      "in 03FA = 06", "in 03FD = 71", "in 03FA = 04", "in 03F8 = 41", "in 03FA = 02",
      "in 03FA = 00", "in 03FE = A1", "in 03FA = 01"}},
    {"ThreRules",
     {"bind 1", "in 03FA = 01", "out 03F9 02", "in 03FA = 02", "in 03FA = 01", "out 03F9 02",
      "in 03FA = 02", "out 03F8 41", "sent \"A\"", "in 03FA = 02", "out 03F8 42", "out 03F9 00",
      "in 03FA = 01", "out 03F9 02", "hold 1", "out 03F8 43", "in 03FD = 00", "in 03FA = 01",
      "sent \"B\"", "hold 0", "sent \"C\"", "in 03FD = 60", "in 03FA = 02"}},
    {"MsrDeltasClearOnRead",
     {"bind 1", "in 03FE = B0", "cts 0", "in 03FE = A1", "in 03FE = A0", "dcd 0", "in 03FE = 28",
      "in 03FE = 20", "ri 1", "in 03FE = 60", "ri 0", "in 03FE = 24", "dsr 0", "in 03FE = 02",
      "in 03FE = 00", "cts 1", "dcd 1", "in 03FE = 99"}},
    {"RbrIsFedOneByteAtATime",
     {"bind 1", "rx \"xyz\"", "in 03FD = 61", "in 03F8 = 78", "in 03FD = 61", "in 03F8 = 79",
      "in 03F8 = 7A", "in 03FD = 60", "in 03F8 = 7A", "rx \"q\"", "in 03F8 = 71"}},
    {"McrReachesTheLine",
     {"bind 1", "dtr 1", "rts 1", "out 03FC 09", "rts 0", "dtr 1", "in 03FC = 09", "out 03FC FF",
      "in 03FC = 1F"}},
    {"DtrDropHangsUp",
     {"bind 1", "out 03FC 0A", "dtr 0", "in 03F8 = 0D", "in 03F8 = 0A", "in 03F8 = 4E"}},
    {"ServeHandlerTakesEveryByte",
     {"bind 1", "handler 4 serve", "out 03F9 09", "out 0021 A8", "rx \"HELLO\"", "irq 1",
      "log \"HELLO\"", "cts 0", "irq 1", "log \"<cts>\"", "hangup", "log \"\\r\\nNO CARRIER\\r\\n<dcd->\"",
      "in 03FE = 20", "in 0020 = 00"}},
};

class UartScript : public UartTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(UartScript, Runs) { RunScript(GetParam().script); }

INSTANTIATE_TEST_SUITE_P(Registers, UartScript, ::testing::ValuesIn(RegisterCases), CaseName);

// A CTS change and the interrupt it raises are one step: a foreground that
// reads MSR all the time (and so clears its delta bits) never takes a DCTS
// from the handler.
TEST_F(UartTest, ForegroundMsrReadsNeverStealTheCtsDelta) {
  RunScript({"bind 1", "handler 4 serve", "out 03F9 08", "out 0021 A8"});
  constexpr int Changes = 20000;
  std::atomic<bool> done{false};
  std::thread line([&] {
    for (int i = 0; i < Changes; ++i) {
      TestLineSetCts(1, i % 2 == 1);
      std::this_thread::yield();  // let the foreground in between changes
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    InPort(0x3FE);
    ++reads;
  }
  line.join();
  std::string log = TakeLog();
  int seen = 0;
  for (size_t at = log.find("<cts>"); at != std::string::npos; at = log.find("<cts>", at + 1)) ++seen;
  EXPECT_EQ(seen, Changes) << "after " << reads << " foreground reads";
}

// ---- paced output -------------------------------------------------------

// The schedule runs on a clock of the test's own, far ahead of the real
// one, so the bus thread never serves it by itself.
std::atomic<int64_t> fakeNowNs{0};
int64_t FakeNow() { return fakeNowNs; }

class PacedUart : public UartTest {
 protected:
  void SetUp() override {
    UartTest::SetUp();
    fakeNowNs = sys::MonotonicNs() + 1'000'000'000'000;
    sys::TestClock(FakeNow);
    TestBindScriptedLine(1, true);
  }
  void TearDown() override {
    TestUnbindLines();
    sys::TestClock(nullptr);
    UartTest::TearDown();
  }
  static void SetDivisor(uint16_t divisor) {
    OutPort(0x3FB, 0x83);
    OutPort(0x3F8, static_cast<uint8_t>(divisor & 0xFF));
    OutPort(0x3F9, static_cast<uint8_t>(divisor >> 8));
    OutPort(0x3FB, 0x03);
  }
  static bool ThrEmpty() { return (InPort(0x3FD) & 0x20) != 0; }
};

// A byte is 10 bits at 115200 / divisor bit/s: divisor * 10^8 / 1152 ns.
int64_t BytesNs(int64_t bytes, int64_t divisor) { return bytes * divisor * 100'000'000 / 1152; }

struct PaceCase {
  const char* name;
  uint16_t divisor;
};
const PaceCase PaceCases[] = {{"B115200", 1}, {"B38400", 3}, {"B9600", 12}, {"B2400", 48},
                              {"B300", 384}};

// Each byte follows the one before it on the line's schedule: written a
// little late (as a handler woken late writes it), it still ends where the
// speed says, so late wake-ups never add up over a screen, and the byte
// time is exact rather than rounded to whole microseconds.
TEST_F(PacedUart, LateWritesContinueTheScheduleAtTheExactSpeed) {
  for (const PaceCase& c : PaceCases) {
    SCOPED_TRACE(c.name);
    fakeNowNs += 10'000'000'000;  // the line has been idle
    SetDivisor(c.divisor);
    const int64_t start = fakeNowNs;
    const int64_t late = BytesNs(1, c.divisor) / 10;
    constexpr int Bytes = 300;
    for (int i = 1; i <= Bytes; ++i) {
      OutPort(0x3F8, 'x');
      const int64_t due = start + BytesNs(i, c.divisor);
      fakeNowNs = due - 1;
      ASSERT_FALSE(ThrEmpty()) << "byte " << i << " left early";
      fakeNowNs = due;
      ASSERT_TRUE(ThrEmpty()) << "byte " << i << " not gone when due";
      fakeNowNs = due + late;
    }
    EXPECT_EQ(TestLineSent(1), std::string(Bytes, 'x'));
  }
}

// A stream is served in steps, so the byte after a step's wait is written
// up to a step late: the run goes on (that byte is due at once), or the
// line would lose the step's time at every step.
TEST_F(PacedUart, AStreamServedAStepLateKeepsItsSchedule) {
  SetDivisor(48);  // 2400 bit/s: a step of 320 byte times is 1.33 s
  fakeNowNs += 10'000'000'000;
  const int64_t start = fakeNowNs;
  for (int i = 1; i <= 200; ++i) {
    OutPort(0x3F8, 'x');
    fakeNowNs = start + BytesNs(i, 48);
    ASSERT_TRUE(ThrEmpty()) << "byte " << i;
  }
  fakeNowNs += BytesNs(320, 48);
  OutPort(0x3F8, 'y');
  EXPECT_TRUE(ThrEmpty()) << "the run started again after a step";
  TestLineSent(1);
}

// A stream's THR byte that nobody looked at for a long step (2048 byte
// times at 2400 bit/s) goes when the step looks, and the byte the handler
// writes at once after it continues the run. A stream that paused instead
// (the last byte gone on time, the next written long after) starts a new
// run: its idle time is not sent at once as a burst.
TEST_F(PacedUart, AStreamContinuesAfterALongStepButNotAfterAPause) {
  struct Case {
    const char* name;
    int64_t gapBytes;  // byte times between the line falling idle and the next write
    bool lookLate;     // the byte before was sent only by the late look
    bool continues;
  };
  const Case cases[] = {
      {"a step of 2048 byte times served late", 2048, true, true},
      {"a pause of 1000 byte times", 1000, false, false},
      {"a pause of 300 byte times, within the catch-up", 300, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDivisor(48);
    fakeNowNs += 100'000'000'000;
    const int64_t start = fakeNowNs;
    for (int i = 1; i <= 200; ++i) {
      OutPort(0x3F8, 'x');
      fakeNowNs = start + BytesNs(i, 48);
      if (i < 200 || !c.lookLate) {
        ASSERT_TRUE(ThrEmpty()) << "byte " << i;
      }
    }
    fakeNowNs += BytesNs(c.gapBytes, 48);
    if (c.lookLate) {
      ASSERT_TRUE(ThrEmpty()) << "the late look sends the byte due";
    }
    OutPort(0x3F8, 'y');
    EXPECT_EQ(ThrEmpty(), c.continues) << "the byte after the gap is due at once only if the run goes on";
    fakeNowNs += BytesNs(1, 48);
    EXPECT_TRUE(ThrEmpty());
    TestLineSent(1);
  }
}

// While the door waits for room to send more, the bus serves a stream in
// steps; while it waits for anything else, what it queued is the stream's
// tail, and the byte in THR is due when it is done, so the end of a screen
// is not a step late.
TEST_F(PacedUart, AStreamsTailIsServedByteByByte) {
  SetDivisor(48);
  fakeNowNs += 100'000'000'000;
  const int64_t start = fakeNowNs;
  for (int i = 1; i <= 100; ++i) {
    OutPort(0x3F8, 'x');
    fakeNowNs = start + BytesNs(i, 48);
    ASSERT_TRUE(ThrEmpty()) << "byte " << i;
  }
  OutPort(0x3F8, 'y');  // due a byte time from now
  EXPECT_GT(machine::UartNextDeadlineNs(true), start + BytesNs(101, 48)) << "a stream waits for its step";
  EXPECT_EQ(machine::UartNextDeadlineNs(false), start + BytesNs(101, 48)) << "the tail goes when due";
  fakeNowNs = start + BytesNs(101, 48);
  EXPECT_TRUE(ThrEmpty());
  TestLineSent(1);
}

// After a pause longer than the catch-up allows, a new run starts at the
// write: the idle time is not sent at once as a burst.
TEST_F(PacedUart, AfterAPauseTheRunStartsAtTheWrite) {
  SetDivisor(12);
  OutPort(0x3F8, 'a');
  fakeNowNs += BytesNs(1, 12);
  ASSERT_TRUE(ThrEmpty());
  fakeNowNs += 1'000'000'000;  // a second of silence
  const int64_t written = fakeNowNs;
  OutPort(0x3F8, 'b');
  fakeNowNs = written + BytesNs(1, 12) - 1;
  EXPECT_FALSE(ThrEmpty());
  fakeNowNs = written + BytesNs(1, 12);
  EXPECT_TRUE(ThrEmpty());
}

}  // namespace
