// The call guard: the status line and its time, the warning, the time limit
// and the sysop's keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "console/console.h"
#include "services/call_guard.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/devices/video.h"
#include "tests/local_screen.h"
#include "tests/threadsafe_death_tests.h"

namespace {

std::string Row(int row) { return LocalRow(row); }

std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= ScreenRows; ++row) text += Row(row) + "\n";
  return text;
}

// A call that ends where a test did not expect it would end the test's
// process with the door's exit code, 0 for some, which would pass: the
// fixture's exit procedure fails it instead. A death test's body sets
// haltExpected first.
bool haltExpected = false;
void FailUnexpectedEnd() {
  if (haltExpected) return;
  std::fprintf(stderr, "the program ended in the middle of a test\n");
  std::_Exit(97);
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
    haltExpected = false;
    ExitProc = FailUnexpectedEnd;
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

// Nobody sees the local screen here, so a wait sleeps through the status
// line's moments and looks again only after many ticks: the screen and the
// count it leaves are those of a wait that looked at every tick.
TEST_F(CallGuard, AWaitThatSleptThroughTheStatusLineLeavesTheScreenOfOneThatLookedEveryTick) {
  struct Case {
    int32_t left;      // TimeLeftTicks when the wait begins
    uint16_t guard;    // GuardTicks then
    int slept;         // ticks until the next look
  };
  const Case cases[] = {
      {100000, 0, 18},  {100000, 0, 19},  {100000, 0, 20},   {100000, 5, 33},
      {100000, 0, 38},  {100000, 0, 39},  {100000, 7, 1092}, {5000, 0, 1092 * 3 + 11},
      {1200, 0, 300},   {1300, 18, 1},
  };
  InstallTickClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "left " << c.left << ", guard " << c.guard << ", " << c.slept << " ticks");
    auto run = [&](bool everyTick) {
      TestResetVideo();
      TimeLeftTicks = c.left;
      GuardTicks = c.guard;
      CheckCall(ctx);
      for (int i = 0; i < c.slept; ++i) {
        TestTicks(1);
        if (everyTick) CheckCall(ctx);
      }
      if (!everyTick) CheckCall(ctx);
      return std::make_pair(Row(25), GuardTicks.load());
    };
    const auto onTime = run(true);
    const auto slept = run(false);
    EXPECT_EQ(slept.first, onTime.first);
    EXPECT_EQ(slept.second, onTime.second);
  }
}

// ---- warning and time-out ----------------------------------------------

bool WarningShown() { return ScreenText().find("1 minute left. Stop now") != std::string::npos; }

TEST_F(CallGuard, WarningOnceWhenTheLastMinuteBegins) {
  TimeLeftTicks = 1092;
  CheckCall(ctx);
  EXPECT_FALSE(WarningShown()) << "1092 ticks are a full minute";

  TimeLeftTicks = 1091;
  CheckCall(ctx);
  EXPECT_TRUE(WarningShown());

  // The caller's screen still shows it: not sent again, call after call
  // and tick after tick, down to the last tick.
  for (int32_t left : {1091, 1090, 600, 1, 0}) {
    SCOPED_TRACE(left);
    TestResetVideo();
    TimeLeftTicks = left;
    CheckCall(ctx);
    CheckCall(ctx);
    EXPECT_FALSE(WarningShown()) << "sent again over itself";
  }
}

TEST_F(CallGuard, WarningAgainOnlyAfterTheScreenUnderItWasDrawnAnew) {
  struct Case {
    const char* what;
    std::function<void()> between;
    bool again;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"other output", [] { SendString(PS("\x1b[1;1Hzombie\x1b[2;2H")); }, false},
      {"a clear of the caller's screen", [] { SendString(PS("\x1b[1;44m\x1b[2J\x1b[H")); }, true},
      {"a clear sent in pieces", [] {
         SendChar(0x1B);
         SendString(PS("[2"));
         SendChar('J');
       }, true},
      {"a screen file drawn", [] { WarningOverdrawn(); }, true},
      {"a full minute again, then the last minute", [] {
         TimeLeftTicks = 5000;
         DoorContext other;
         CheckCall(other);
         TimeLeftTicks = 900;
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimeLeftTicks = 100000;
    CheckCall(ctx);
    TimeLeftTicks = 1000;
    CheckCall(ctx);
    ASSERT_TRUE(WarningShown());
    c.between();
    TestResetVideo();
    CheckCall(ctx);
    EXPECT_EQ(WarningShown(), c.again);
    TestResetVideo();
    CheckCall(ctx);
    EXPECT_FALSE(WarningShown()) << "sent twice for one redraw";
  }
}

// What the local screen showed when the program ended, on standard error
// for a death test's pattern (rows joined by '|').
void ReportScreenAtExit() {
  static ExitProcedure next = nullptr;
  next = ExitProc;
  ExitProc = [] {
    std::string rows;
    for (int row = 1; row <= ScreenRows; ++row) rows += LocalRowTrimmed(row) + "|";
    std::fprintf(stderr, "SCREEN[%s]\n", rows.c_str());
    ExitProc = next;
  };
}

TEST_F(CallGuard, EndsTheCall) {
  struct Case {
    const char* what;
    int32_t ticks;
    std::vector<unsigned char> keys;
    int calls;
    int code;
    const char* pattern;
  };
  const Case cases[] = {
      // The caller reads why, on a line of its own, after the warning.
      {"time used up", -1, {}, 1, 2, "\\|\\|Your time is up\\. Returning to the BBS\\.\\.\\.\\|.*\\|1 minute left\\."},
      {"F1", 100000, {0, 0x3B}, 1, 3, ""},
      {"';' as F1", 100000, {';'}, 1, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          haltExpected = true;
          TimeLeftTicks = c.ticks;
          TestPushKeys(c.keys);
          ReportScreenAtExit();
          for (int i = 0; i < c.calls; ++i) CheckCall(ctx);
          Halt(99);
        },
        ::testing::ExitedWithCode(c.code), c.pattern);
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

// Keys without a character code at the local keyboard come whole. At the
// waits only the sysop's three act; every other one is dropped, never read
// as the letter its scan code would be (PgDn is 51h, 'Q'). In the game the
// cursor keys become the letters that end the caller's cursor sequences.
TEST_F(CallGuard, LocalKeysWithoutACharacterCode) {
  struct Case {
    const char* key;
    uint8_t scan;
    uint8_t atAWait;
    uint8_t inTheGame;
  };
  const Case cases[] = {
      {"Up", 0x48, 0, 'A'},    {"Down", 0x50, 0, 'B'},   {"Right", 0x4D, 0, 'C'},
      {"Left", 0x4B, 0, 'D'},  {"PgDn", 0x51, 0, 0},     {"PgUp", 0x49, 0, 0},
      {"Home", 0x47, 0, 0},    {"End", 0x4F, 0, 0},      {"Ins", 0x52, 0, 0},
      {"Del", 0x53, 0, 0},     {"F4", 0x3E, 0, 0},       {"F10", 0x44, 0, 0},
      {"Ctrl-@", 0x03, 0, 0},
  };
  for (const Case& c : cases) {
    for (LocalCursorKeys mode : {LocalCursorKeys::Dropped, LocalCursorKeys::Move}) {
      const bool game = mode == LocalCursorKeys::Move;
      SCOPED_TRACE(std::string(c.key) + (game ? " in the game" : " at a wait"));
      for (bool halfRead : {false, true}) {
        SCOPED_TRACE(halfRead ? "its 0 read before" : "whole");
        ctx.lastKey = 'x';
        TestPushKeys({0, c.scan, 'n'});
        if (halfRead) {
          ASSERT_EQ(ReadKey(), 0);  // as the game's pause takes a key
        }
        CheckCall(ctx, mode);
        EXPECT_EQ(ctx.lastKey, game ? c.inTheGame : c.atAWait);
        CheckCall(ctx, mode);
        EXPECT_EQ(ctx.lastKey, 'N') << "the key after it";
        EXPECT_FALSE(KeyPressed());
      }
    }
  }
}

// The chat reads the local keyboard itself: F1, F2 and F3 still act there,
// other keys without a character code are dropped, and every character,
// ';' included, is typed as it is.
TEST_F(CallGuard, TakeLocalKey) {
  struct Case {
    std::vector<unsigned char> keys;
    uint8_t answer;
  };
  const Case cases[] = {
      {{}, 0},          {{'a'}, 'a'},       {{';'}, ';'},       {{'<'}, '<'},
      {{'='}, '='},     {{13}, 13},         {{0, 0x48}, 0},     {{0, 0x51}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.empty() ? -1 : int{c.keys.back()});
    TestPushKeys(c.keys);
    EXPECT_EQ(TakeLocalKey(), c.answer);
    EXPECT_FALSE(KeyPressed());
  }
  localEcho = true;
  TestPushKeys({0, 0x3D});
  EXPECT_EQ(TakeLocalKey(), 0);
  EXPECT_FALSE(localEcho) << "F3 did not act";
  localEcho = true;
  EXPECT_EXIT(
      {
        haltExpected = true;
        TestPushKeys({0, 0x3B});
        TakeLocalKey();
        Halt(99);
      },
      ::testing::ExitedWithCode(3), "");
}

// ---- the inactivity limit --------------------------------------------------

TEST_F(CallGuard, InactivityLimitWarnsAMinuteBeforeAndEnds) {
  const int32_t limit = 3 * 1092;
  SetIdleLimitTicks(limit);
  TimeLeftTicks = 100000;
  CheckCall(ctx);  // the reckoning starts
  TimeLeftTicks = 100000 - (limit - 1092) + 1;
  CheckLineAndTime();
  CheckCall(ctx);
  EXPECT_EQ(ScreenText().find("Are you still there?"), std::string::npos) << "warned too early";
  TimeLeftTicks = 100000 - (limit - 1092);
  CheckCall(ctx);
  EXPECT_NE(ScreenText().find("Are you still there? Press a key within a minute or the call ends."),
            std::string::npos);
  TestResetVideo();
  TimeLeftTicks = 100000 - limit + 1;
  CheckLineAndTime();
  EXPECT_EQ(ScreenText().find("Are you still there?"), std::string::npos) << "warned twice";

  // A key starts the reckoning anew.
  TestPushKeys({'z'});
  CheckCall(ctx);
  TimeLeftTicks = 100000 - limit - 5;
  CheckCall(ctx);
  EXPECT_EQ(ScreenText().find("Are you still there?"), std::string::npos) << "warned after a key";

  // So does a time limit set anew (a drop-file reader).
  TimeLeftTicks = 200000;
  CheckCall(ctx);
  TimeLeftTicks = 200000 - limit + 1;
  CheckCall(ctx);

  // Idle for the whole limit: the goodbye, exit code 0; from a wait that
  // takes no keys too.
  for (bool game : {false, true}) {
    SCOPED_TRACE(game ? "the game's own wait" : "the call guard");
    EXPECT_EXIT(
        {
          haltExpected = true;
          ReportScreenAtExit();
          TimeLeftTicks = 200000 - limit;
          if (game) CheckLineAndTime();
          else CheckCall(ctx);
          Halt(99);
        },
        ::testing::ExitedWithCode(0), "No key for too long\\. Returning to the BBS\\.\\.\\.");
  }
  SetIdleLimitTicks(0);
}

// A wait may sleep until the next tick the clock's watch names: the
// limit's warning and end are such ticks, so a wait that runs no status
// line (the game's pause) still meets them on time.
TEST_F(CallGuard, TheClockWakesTheWaitsForTheInactivityLimit) {
  InstallTickClock();
  StepTicks = MissileTicks = GuardTicks = 65535;
  const int32_t limit = 3 * 1092;
  SetIdleLimitTicks(limit);
  TimeLeftTicks = 100000;
  CheckLineAndTime();
  EXPECT_EQ(TicksUntilNoticed(), static_cast<uint32_t>(limit - 1092)) << "the warning's tick";
  TimeLeftTicks = 100000 - (limit - 1092);
  CheckLineAndTime();
  EXPECT_EQ(TicksUntilNoticed(), 1092u) << "the end's tick";
  TestPushKeys({'k'});
  CheckLineAndTime();
  EXPECT_EQ(TicksUntilNoticed(), static_cast<uint32_t>(limit - 1092)) << "a key starts anew";
  SetIdleLimitTicks(0);
  EXPECT_GT(TicksUntilNoticed(), 50000u) << "no limit, no tick of its own";
  TickClockExit();
}

TEST_F(CallGuard, NoInactivityLimitByDefault) {
  TimeLeftTicks = 2000000;
  CheckCall(ctx);
  TimeLeftTicks = 2000000 - 1000 * 1092;
  CheckCall(ctx);
  CheckLineAndTime();
  EXPECT_EQ(ScreenText().find("Are you still there?"), std::string::npos);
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
        haltExpected = true;
        ReportScreenAtExit();
        TimeLeftTicks = -1;
        CheckLineAndTime();
        Halt(99);
      },
      ::testing::ExitedWithCode(2), "Your time is up\\. Returning to the BBS\\.\\.\\.");
}

}  // namespace
