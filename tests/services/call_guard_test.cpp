// The call guard: the status line and its time, the warning, the time limit
// and the sysop's keys.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "console/console.h"
#include "services/call_guard.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "tests/local_screen.h"

namespace {

// The platform runs threads of its own (the clock, the bus): death tests
// start a fresh process instead of forking this one.
const bool threadsafeDeathTests = [] {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return true;
}();

std::string Row(int row) { return LocalRow(row); }

std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= ScreenRows; ++row) text += Row(row) + "\n";
  return text;
}

class CallGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    ConsoleInit();
    localKeys = false;
    localEcho = true;
    ctx = DoorContext{};
    ctx.userName = PS("SysOp");
    TimeLeftTicks = 100000;
    GuardTicks = 0;
    StepTicks = 0;
    CheckCall(ctx);  // no warning due: forgets the one last sent
    TestResetVideo();
  }
  void TearDown() override {
    TickClockExit();
    ExitProc = nullptr;
  }
  DoorContext ctx;
};

// ---- the status line's time --------------------------------------------

TEST(StatusTime, MinutesAndRoundedSeconds) {
  struct Case {
    int32_t ticks;
    const char* shown;
  };
  const Case cases[] = {
      {0, "0:0"},
      {9, "0:0"},                  // 0.49 s
      {10, "0:1"},                 // 0.55 s
      {12 * 1092 + 91, "12:5"},    // exactly 5 s
      {1082, "0:59"},              // 59.45 s
      {1083, "1:0"},               // 59.51 s would round to 60: carried
      {1091, "1:0"},
      {1092, "1:0"},
      {1093, "1:0"},
      {131040, "120:0"},           // local play's start
      {131040 - 1, "120:0"},
      {131040 - 19, "119:59"},
      {2147483647, "1966560:7"},  // the largest a drop file can give
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(Std(StatusTimeText(c.ticks)), c.shown);
  }
}

TEST(StatusTime, SecondsNeverShowSixty) {
  for (int32_t ticks = 0; ticks < 3 * 1092; ++ticks) {
    std::string text = Std(StatusTimeText(ticks));
    ASSERT_EQ(text.find(":60"), std::string::npos) << ticks;
  }
}

// ---- the status line on row 25 ----------------------------------------

std::string ExpectedStatusRow(const std::string& name, const std::string& time) {
  std::string row(80, ' ');
  for (size_t i = 0; i < name.size() && i < 79; ++i) row[i] = name[i];
  row.replace(29, time.size(), time);
  const std::string legend = "F1 = Dump   F2 = Kick   F3 = Screen";
  row.replace(39, legend.size(), legend);
  return row;
}

TEST_F(CallGuard, StatusLineForNamesOfEveryLength) {
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"local play", "SysOp"},
      {"29 characters end before the time", std::string(29, 'n')},
      {"35 characters: the time overwrites them", std::string(35, 'n')},
      {"45 characters: the legend overwrites them", std::string(45, 'n')},
      {"79 characters", std::string(79, 'n')},
      {"80 characters", std::string(80, 'n')},
      {"255 characters", std::string(255, 'n')},
      {"control characters do not act", "a\a\b\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestResetVideo();
    GotoXY(1, 1);
    VideoWrite("top row");
    GotoXY(12, 7);
    TextAttr = 0x1E;
    ctx.userName = PS(c.name);
    TimeLeftTicks = 131040 - 19;
    GuardTicks = 19;
    CheckCall(ctx);

    std::string name = c.name;
    for (char& ch : name)
      if (ch == '\a' || ch == '\b' || ch == '\r' || ch == '\n') ch = ' ';
    EXPECT_EQ(Row(25), ExpectedStatusRow(name, "119:59"));
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(VideoCellAt(col, 25).attr, 0x70) << "column " << col;
    EXPECT_EQ(Row(1).substr(0, 7), "top row") << "the screen scrolled";
    EXPECT_EQ(Row(24), std::string(80, ' '));
    EXPECT_EQ(WhereX(), 12);
    EXPECT_EQ(WhereY(), 7);
    EXPECT_EQ(TextAttr, 0x1E);
    EXPECT_EQ(GuardTicks.load(), 0);
  }
}

TEST_F(CallGuard, StatusLineWaitsUntilGuardTicksIsAbove18) {
  GuardTicks = 18;
  CheckCall(ctx);
  EXPECT_EQ(Row(25), std::string(80, ' '));
  GuardTicks = 19;
  CheckCall(ctx);
  EXPECT_EQ(Row(25).substr(0, 5), "SysOp");
}

// ---- warning and time-out ----------------------------------------------

bool WarningShown() { return ScreenText().find("1 minute left. Stop now") != std::string::npos; }

TEST_F(CallGuard, WarningFromTheLastMinuteOnOncePerTick) {
  TimeLeftTicks = 1092;
  CheckCall(ctx);
  EXPECT_FALSE(WarningShown()) << "1092 ticks are a full minute";

  TimeLeftTicks = 1091;
  CheckCall(ctx);
  EXPECT_TRUE(WarningShown());

  TestResetVideo();
  CheckCall(ctx);
  EXPECT_FALSE(WarningShown()) << "sent again although the time left is the same";

  TimeLeftTicks = 1090;
  CheckCall(ctx);
  EXPECT_TRUE(WarningShown()) << "not sent again a tick later";

  TestResetVideo();
  TimeLeftTicks = 0;
  CheckCall(ctx);
  EXPECT_TRUE(WarningShown()) << "0 ticks left still goes on";
}

TEST_F(CallGuard, EndsTheCall) {
  struct Case {
    const char* what;
    int32_t ticks;
    std::vector<unsigned char> keys;
    int calls;
    int code;
  };
  const Case cases[] = {
      {"time used up", -1, {}, 1, 2},
      {"F1", 100000, {0, 0x3B}, 2, 3},
      {"';' as F1", 100000, {';'}, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          TimeLeftTicks = c.ticks;
          TestPushKeys(c.keys);
          for (int i = 0; i < c.calls; ++i) CheckCall(ctx);
          Halt(99);
        },
        ::testing::ExitedWithCode(c.code), "");
  }
}

TEST_F(CallGuard, LocalKeysReachTheWaitingLoopUpperCased) {
  struct Case {
    unsigned char key;
    uint8_t lastKey;
  };
  const Case cases[] = {{'q', 'Q'}, {'Q', 'Q'}, {'1', '1'}, {13, 13}, {0, 0}, {0x48, 'H'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.key});
    ctx.lastKey = 0xFF;
    TestPushKeys({c.key});
    CheckCall(ctx);
    EXPECT_EQ(ctx.lastKey, c.lastKey);
  }
  ctx.lastKey = 'P';
  CheckCall(ctx);
  EXPECT_EQ(ctx.lastKey, 'P') << "no local key: lastKey left alone";
}

// ---- F2 and F3 -----------------------------------------------------------

// Runs the kick keys while a second thread plays the clock: it waits until
// "DTR DROP!" is on the screen, then ticks in bursts of 40, so the wait sees
// the counter jump past 18. Answers whether the text was seen.
bool KickWithTicksInBursts(DoorContext& ctx, const std::vector<unsigned char>& keys) {
  InstallTickClock();
  std::atomic<bool> done{false}, seen{false};
  std::thread clock([&] {
    while (!done.load()) {
      if (!seen.load()) {
        std::string row = Row(25);
        if (row.substr(51, 9) == "DTR DROP!" && (VideoCellAt(52, 25).attr & 0x0F) == 10) seen = true;
      } else {
        TestTicks(40);
      }
      std::this_thread::yield();
    }
  });
  TestPushKeys(keys);
  for (size_t i = 0; i < keys.size(); ++i) CheckCall(ctx);
  done = true;
  clock.join();
  return seen.load();
}

TEST_F(CallGuard, KickShowsDtrDropAndWaitsForAtLeast18Ticks) {
  for (auto keys : {std::vector<unsigned char>{0, 0x3C}, std::vector<unsigned char>{'<'}}) {
    SCOPED_TRACE(keys.size() == 2 ? "F2" : "'<'");
    TestResetVideo();
    StepTicks = 0;
    EXPECT_TRUE(KickWithTicksInBursts(ctx, keys)) << "no light green DTR DROP! at column 52";
    EXPECT_GE(StepTicks.load(), 18) << "the wait ended before 18 ticks";
    EXPECT_EQ(TextAttr & 0x0F, 10) << "the local text stays light green";
    EXPECT_EQ(ctx.lastKey, 0);
    TickClockExit();
  }
}

TEST_F(CallGuard, ScreenKeyTogglesTheEchoAndClearsTheScreen) {
  for (auto keys : {std::vector<unsigned char>{0, 0x3D}, std::vector<unsigned char>{'='}}) {
    SCOPED_TRACE(keys.size() == 2 ? "F3" : "'='");
    localEcho = true;
    VideoWrite("something");
    TestPushKeys(keys);
    for (size_t i = 0; i < keys.size(); ++i) CheckCall(ctx);
    EXPECT_FALSE(localEcho);
    EXPECT_EQ(Row(1), std::string(80, ' '));

    GuardTicks = 19;
    CheckCall(ctx);
    EXPECT_EQ(Row(25), std::string(80, ' ')) << "status line drawn with the echo off";

    TestPushKeys(keys);
    for (size_t i = 0; i < keys.size(); ++i) CheckCall(ctx);
    EXPECT_TRUE(localEcho);
    GuardTicks = 19;
    CheckCall(ctx);
    EXPECT_EQ(Row(25).substr(0, 5), "SysOp");
  }
}

// ---- the game's waits ----------------------------------------------------

TEST_F(CallGuard, CheckLineAndTimeWithoutAPort) {
  TimeLeftTicks = 0;
  TestPushKeys({';'});
  CheckLineAndTime();
  EXPECT_TRUE(KeyPressed()) << "a local key was taken";
  EXPECT_EXIT(
      {
        TimeLeftTicks = -1;
        CheckLineAndTime();
        Halt(99);
      },
      ::testing::ExitedWithCode(2), "");
}

}  // namespace
