// The DORINFO reader over DORINFO1.DEF files as BBSes write them, and broken ones.
#include <climits>
#include <cstring>

#include "tests/dropfile/dropfile_fixture.h"

namespace {

using droptest::Lines;

// Rows below count these lines from 1: 4 is the port, 5 the speed, 7 and 8 the caller's names, 10
// the graphics mode, 12 the minutes.
std::vector<std::string> BaseDorinfo() {
  return {"Ghost Net BBS", "HARRY", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0",
          "JOHN",          "DOE",   "Arkham", "1",   "100",              "30", "-1"};
}

// The defaults are what the unchanged base must give, so a row names just its change and the
// results that differ.
struct DorinfoCase {
  const char* name;
  Lines changes;
  int lineCount = 0;  // 0: the base's 13
  const char* lineEnd = "\r\n";
  uint16_t port = 1;
  // 115200 over the speed: 115200 / 38400 = 3, and in the rows below 2400 gives 48 and 9600 gives
  // 12.
  uint16_t divisor = 3;
  // nullptr, here and in userName, stands for 255 times 'B', which the test builds itself.
  const char* firstName = "JOHN";
  const char* lastName = "DOE";
  const char* userName = "JOHN DOE";
  // Thirty minutes of 1092 ticks, less one: 32759. The same sum gives 1091 for one minute and -1
  // for none.
  int32_t ticks = 30 * 1092 - 1;
  const char* bbsName = "Ghost Net BBS";
  bool slowLink = false;
  bool ansiCursor = true;
  int questions = 0;
};

std::vector<DorinfoCase> DorinfoCases() {
  std::vector<DorinfoCase> cases;
  // The row is taken by value, so c can be reused; `c = {}` then brings the defaults back, or one
  // row's changes would leak into the next.
  auto add = [&](DorinfoCase c) { cases.push_back(std::move(c)); };
  DorinfoCase c;
  c = {}; c.name = "thirteen_lines"; add(c);
  c = {}; c.name = "lf_only"; c.lineEnd = "\n"; add(c);
  c = {}; c.name = "com0_no_port"; c.changes = {{4, "COM0"}, {5, "2400"}}; c.port = 0; add(c);
  c = {}; c.name = "com2_at_2400_is_slow"; c.changes = {{4, "COM2"}, {5, "2400 BAUD,N,8,1"}};
  c.port = 2; c.divisor = 48; c.slowLink = true; add(c);
  c = {}; c.name = "19200_baud_words"; c.changes = {{5, "19200 BAUD,N,8,1"}}; c.divisor = 6; add(c);
  c = {}; c.name = "bare_speed"; c.changes = {{5, "9600"}}; c.divisor = 12; add(c);
  c = {}; c.name = "bare_speed_with_a_trailing_tab"; c.changes = {{5, "9600\t"}}; c.divisor = 12; add(c);
  c = {}; c.name = "port_with_trailing_blanks"; c.changes = {{4, "COM2  "}}; c.port = 2; add(c);
  c = {}; c.name = "speed_115200_is_fast"; c.changes = {{5, "115200 BAUD,N,8,1"}};
  c.divisor = 1; add(c);
  // 115200 / 460800 is 0 in whole numbers, yet the divisor expected is 1. Cut to 16 bits the speed
  // would be 2048, below the 2400 that counts as slow.
  c = {}; c.name = "speed_460800_does_not_wrap_to_slow"; c.changes = {{5, "460800"}};
  c.divisor = 1; add(c);
  c = {}; c.name = "avatar"; c.changes = {{10, "2"}}; c.ansiCursor = false; add(c);
  c = {}; c.name = "graphics_1_trusted"; c.changes = {{10, "1"}}; add(c);
  c = {}; c.name = "graphics_0_asks"; c.changes = {{10, "0"}}; c.questions = 1; add(c);
  c = {}; c.name = "com0_graphics_0_asks_locally"; c.changes = {{4, "COM0"}, {10, "0"}};
  c.port = 0; c.questions = 1; add(c);
  c = {}; c.name = "one_minute"; c.changes = {{12, "1"}}; c.ticks = 1091; add(c);
  c = {}; c.name = "zero_minutes"; c.changes = {{12, "0"}}; c.ticks = -1; add(c);
  c = {}; c.name = "minutes_clamped"; c.changes = {{12, "2000000000"}}; c.ticks = INT32_MAX; add(c);
  c = {}; c.name = "empty_last_name"; c.changes = {{8, ""}}; c.lastName = "";
  c.userName = "JOHN "; add(c);
  // The line is cut at 255 characters, which leaves no room in the full name for the blank and the
  // last name; lastName itself stays DOE.
  c = {}; c.name = "first_name_over_255"; c.changes = {{7, std::string(300, 'B')}};
  c.firstName = nullptr; c.userName = nullptr; add(c);
  c = {}; c.name = "ends_before_line_12"; c.lineCount = 11; c.ticks = -1; add(c);
  c = {}; c.name = "ends_before_line_11"; c.lineCount = 10; c.ticks = -1; add(c);
  // Ctrl-Z ends the text although two more lines follow it in the file, so the minutes read as 0.
  c = {}; c.name = "ctrl_z_after_line_10"; c.changes = {{11, "\x1a"}}; c.ticks = -1; add(c);
  return cases;
}

class DorinfoTest : public droptest::DropFileTest {};

TEST_F(DorinfoTest, LinesToDoorContext) {
  for (const DorinfoCase& c : DorinfoCases()) {
    SCOPED_TRACE(c.name);
    std::string path = droptest::WriteDropFile(
        "DORINFO1.DEF",
        droptest::Join(droptest::Apply(BaseDorinfo(), c.changes, c.lineCount), c.lineEnd));
    droptest::StartAsDoor(path, ctx);
    // StartAsDoor clears the keys and closes the port, so the key and the recording have to come
    // after it.
    TestPushKeys({'y'});
    TestBusRecord();
    droptest::RunTicking([&] { droptest::ReadAs(ctx, "DORINFO"); });
    int writes = droptest::BusWrites();
    TestBusNormal();
    if (c.port == 0) {
      EXPECT_EQ(writes, 0) << "no port, yet an I/O port was written";
    }

    EXPECT_EQ(portOpen.load(), c.port != 0);
    if (c.port != 0) {
      EXPECT_EQ(PortRegisters.data, ComBasePorts[c.port]);
      EXPECT_EQ(droptest::ReadDivisor(), c.divisor);
    }
    std::string longName(255, 'B');
    EXPECT_EQ(Std(ctx.firstName), c.firstName ? c.firstName : longName);
    EXPECT_EQ(Std(ctx.lastName), c.lastName);
    EXPECT_EQ(Std(ctx.userName), c.userName ? c.userName : longName);
    EXPECT_EQ(Std(ctx.bbsName), c.bbsName);
    EXPECT_EQ(ctx.slowLink, c.slowLink);
    EXPECT_EQ(ctx.ansiCursor, c.ansiCursor);
    EXPECT_TRUE(localEcho);
    // Set as the last step: the probe's time does not count.
    EXPECT_EQ(TimeLeftTicks.load(), c.ticks);
    // A question takes the 'y' pushed before the read, so a key still waiting means that nothing
    // was asked.
    EXPECT_EQ(KeyPressed() ? 0 : 1, c.questions);
    TestClearKeys();
    ClosePort();
  }
}

// The 'n' must end the program inside ReadAs with code 0; a return would reach _Exit(99) and fail.
// The pattern also fixes the order of what was sent: cursor query, question, goodbye.
TEST_F(DorinfoTest, AnsiQuestionAnsweredNoSaysGoodbyeWithTheBbsName) {
  std::string path = droptest::WriteDropFile(
      "DORINFO1.DEF", droptest::Join(droptest::Apply(BaseDorinfo(), {{10, "0"}}), "\r\n"));
  EXPECT_EXIT(
      {
        droptest::StartAsDoor(path, ctx);
        TestPushKeys({'n'});
        droptest::ReportSentAtExit();
        droptest::RunTicking([&] { droptest::ReadAs(ctx, "DORINFO"); });
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(0),
      "SENT\\[<LF><LF><LF><LF><CR><ESC>\\[6n Ghoulrun needs ANSI emulation\\. Do you have it\\? "
      "\\(y/n\\) <ESC>\\[24;1HReturning to Ghost Net BBS\\.\\.\\.\\]");
}

// With 18 ticks the wait runs out after the nineteenth tick, not before.
TEST_F(DorinfoTest, ProbeWaitEndsAfterTheNineteenthTick) {
  std::string path = droptest::WriteDropFile(
      "DORINFO1.DEF", droptest::Join(droptest::Apply(BaseDorinfo(), {{10, "0"}}), "\r\n"));
  droptest::StartAsDoor(path, ctx);
  // A question seen too early gives a smaller number and one not seen after 19 ticks gives 20, so
  // a wait wrong either way fails.
  EXPECT_EQ(droptest::ProbeWaitTicks([&] { droptest::ReadAs(ctx, "DORINFO"); }, 19), 19);
  EXPECT_EQ(ctx.lastKey, 'Y');
}

struct DorinfoDeath {
  const char* name;
  Lines changes;
  int exitCode;
  // A regular expression looked for in the child's standard error; an empty one leaves the exit
  // code as the check.
  const char* pattern;
  int lineCount = 0;  // 0: the base's 13
};

// COM10 and COM5 also want WRITES[0]: a number beyond the four ports is refused before any I/O
// port is written.
const DorinfoDeath DorinfoDeaths[] = {
    {"com1_colon", {{4, "COM1:"}}, 0, "DORINFO1\\.DEF COM port corrupt!"},
    {"comx", {{4, "COMX"}}, 0, "DORINFO1\\.DEF COM port corrupt!"},
    {"com_short", {{4, "COM"}}, 0, "DORINFO1\\.DEF COM port corrupt!"},
    {"com_empty", {{4, ""}}, 0, "DORINFO1\\.DEF COM port corrupt!"},
    {"com_negative", {{4, "COM-1"}}, 0, "DORINFO1\\.DEF COM port corrupt!"},
    {"com10", {{4, "COM10"}}, 0, "COM 10 failing to respond properly.*WRITES\\[0\\]"},
    {"com5", {{4, "COM5"}}, 0, "COM 5 failing to respond properly.*WRITES\\[0\\]"},
    {"ends_before_line_4", {}, 0, "DORINFO1\\.DEF COM port corrupt!", 3},
    {"ends_before_line_5", {}, 0, "DORINFO1\\.DEF baud rate corrupt!", 4},
    {"speed_word", {{5, "fast BAUD"}}, 0, "DORINFO1\\.DEF baud rate corrupt!"},
    {"speed_leading_blank", {{5, " 9600"}}, 0, "DORINFO1\\.DEF baud rate corrupt!"},
    {"speed_empty", {{5, ""}}, 0, "DORINFO1\\.DEF baud rate corrupt!"},
    {"minutes_word", {{12, "lots"}}, 106, "Runtime error 106"},
    // The time limit runs at the ANSI question too: with no minutes left
    // the call ends there (the Y typed ahead is never read).
    {"no_minutes_at_the_ansi_question", {{10, "0"}, {12, "0"}}, 2, ""},
};

TEST_F(DorinfoTest, FailuresEndTheProgram) {
  for (const DorinfoDeath& d : DorinfoDeaths) {
    SCOPED_TRACE(d.name);
    std::string path = droptest::WriteDropFile(
        "DORINFO1.DEF",
        droptest::Join(droptest::Apply(BaseDorinfo(), d.changes, d.lineCount), "\r\n"));
    // The exit report is installed before the read because the read should not come back; RETURNED
    // and code 99 show that it did.
    EXPECT_EXIT(
        {
          droptest::StartAsDoor(path, ctx);
          TestPushKeys({'y'});
          TestBusRecord();
          droptest::ReportBusWritesAtExit();
          droptest::RunTicking([&] { droptest::ReadAs(ctx, "DORINFO"); });
          std::fprintf(stderr, "RETURNED\n");
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(d.exitCode), d.pattern);
  }
}

TEST_F(DorinfoTest, MissingFileGivesTheUsage) {
  // No test here writes this name, so the read fails before a probe could wait and needs no
  // ticking clock.
  std::string path = droptest::TempDir() + "/DORINFO9.DEF";
  EXPECT_EXIT(
      {
        droptest::StartAsDoor(path, ctx);
        droptest::ReadAs(ctx, "DORINFO");
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(0), "DORINFO9\\.DEF not found!.*To play locally");
}

}  // namespace
