// The DOOR.SYS reader over DOOR.SYS files as BBSes write them, and broken ones.
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/tools/syscalls.h"
#include "tests/dropfile/dropfile_fixture.h"

namespace {

using droptest::Lines;

// Runs the DOOR.SYS reader over a 52-line base file with single lines replaced or the end cut off.
// DoorSysCases lists files that must be accepted, and LinesToDoorContext compares the context,
// port, time and questions they give. Further tests look at the exact bytes sent to the caller and
// at how the wait after the cursor request ends. The runs that end the program use a child
// process, with reports printed at exit for the patterns to match. The port, the key queue and
// localEcho are shared between cases, so each pass puts them back.
std::vector<std::string> BaseDoorSys() {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[2] = "8";
  lines[3] = "1";
  lines[4] = "Y";
  lines[5] = "Y";
  lines[6] = "Y";
  lines[7] = "Y";
  lines[8] = "Arkham, MA";
  lines[9] = "JOHN DOE";
  lines[17] = "3600";
  lines[18] = "60";
  lines[19] = "GR";
  lines[34] = "Ghost Net BBS";
  return lines;
}

// The defaults describe the unchanged base file, so a case lists only its own differences. A null
// userName stands for a name cut to 255 letters A.
struct DoorSysCase {
  const char* name;
  Lines changes;
  int lineCount = 0;             // 0: the base's 52
  const char* lineEnd = "\r\n";
  uint16_t port = 1;             // 0: no port opened
  uint16_t divisor = 3;
  const char* userName = "JOHN DOE";
  int32_t ticks = 65520;
  const char* bbsName = "Ghost Net BBS";
  bool slowLink = false;
  bool localEcho = true;
  int questions = 0;             // questions answered Y at the local keyboard
  bool probe = false;            // the cursor-position request was sent
};

std::vector<DoorSysCase> DoorSysCases() {
  std::vector<DoorSysCase> cases;
  // Takes the case by value, so c can be reset and used again for the next row.
  auto add = [&](DoorSysCase c) { cases.push_back(std::move(c)); };
  DoorSysCase c;

  c = {}; c.name = "full_52_lines"; add(c);
  c = {}; c.name = "lf_only"; c.lineEnd = "\n"; add(c);
  // At 2400 a remote caller counts as slow, but a local one has no link to be slow.
  c = {}; c.name = "com0_local_caller_never_slow"; c.changes = {{1, "COM0:"}, {2, "2400"}};
  c.port = 0; add(c);
  // The divisor is 115200 / 2400 = 48.
  c = {}; c.name = "com2_at_2400_is_slow"; c.changes = {{1, "COM2:"}, {2, "2400"}};
  c.port = 2; c.divisor = 48; c.slowLink = true; add(c);
  // 9600 gives divisor 12 and is already fast enough not to count as slow.
  c = {}; c.name = "com3_at_9600_is_not_slow"; c.changes = {{1, "COM3:"}, {2, "9600"}};
  c.port = 3; c.divisor = 12; add(c);
  c = {}; c.name = "com4_at_1200"; c.changes = {{1, "COM4:"}, {2, "1200"}};
  c.port = 4; c.divisor = 96; c.slowLink = true; add(c);
  // The port is the single character after COM, so COM10: is read as port 1.
  c = {}; c.name = "com10_reads_its_fourth_character"; c.changes = {{1, "COM10:"}}; add(c);
  // A bad speed does not end the program: the port stays closed and the rest of the file is still
  // read.
  c = {}; c.name = "word_for_speed_opens_no_port"; c.changes = {{2, "fast"}}; c.port = 0; add(c);
  c = {}; c.name = "speed_with_trailing_blanks_is_a_number"; c.changes = {{2, "38400 \t "}}; add(c);
  c = {}; c.name = "speed_of_31_digits_opens_no_port";
  c.changes = {{2, "1234567890123456789012345678901"}}; c.port = 0; add(c);
  c = {}; c.name = "speed_with_a_word_after_it_opens_no_port"; c.changes = {{2, "38400 baud"}};
  c.port = 0; add(c);
  // The fastest divisor is 1, and higher speeds stay at it.
  c = {}; c.name = "speed_115200_is_fast"; c.changes = {{2, "115200"}}; c.divisor = 1; add(c);
  // Cut to 16 bits, 460800 would be 2048 and count as slow.
  c = {}; c.name = "speed_460800_does_not_wrap_to_slow"; c.changes = {{2, "460800"}};
  c.divisor = 1; add(c);
  c = {}; c.name = "echo_off"; c.changes = {{6, "N"}}; c.localEcho = false; add(c);
  // Only a capital N turns the echo off.
  c = {}; c.name = "lower_case_n_keeps_echo"; c.changes = {{6, "no"}}; add(c);
  c = {}; c.name = "seconds_0"; c.changes = {{18, "0"}}; c.ticks = 0; add(c);
  c = {}; c.name = "seconds_60"; c.changes = {{18, "60"}}; c.ticks = 1092; add(c);
  // 3 seconds at 18.2 ticks are 54.6, rounded to 55.
  c = {}; c.name = "seconds_3_round_up"; c.changes = {{18, "3"}}; c.ticks = 55; add(c);
  // Negative seconds are kept: -5 times 18.2 is -91.
  c = {}; c.name = "seconds_negative"; c.changes = {{18, "-5"}}; c.ticks = -91; add(c);
  // 2000000000 seconds would be 36400000000 ticks, more than 32 bits hold, so the count stops at
  // INT32_MAX.
  c = {}; c.name = "seconds_clamped"; c.changes = {{18, "2000000000"}}; c.ticks = INT32_MAX; add(c);
  c = {}; c.name = "empty_line_18_takes_line_19s_number";
  c.changes = {{18, ""}, {19, "60"}, {20, "GR"}, {21, "GR"}, {36, "Shifted BBS"}};
  c.ticks = 1092; c.bbsName = "Shifted BBS"; add(c);
  c = {}; c.name = "graphics_ng_asks"; c.probe = true; c.changes = {{20, "NG"}}; c.questions = 1; add(c);
  c = {}; c.name = "graphics_empty_asks"; c.probe = true; c.changes = {{20, ""}}; c.questions = 1; add(c);
  // Graphics must be exactly GR; one trailing blank is enough to bring the question.
  c = {}; c.name = "graphics_gr_blank_asks"; c.probe = true; c.changes = {{20, "GR "}}; c.questions = 1; add(c);
  // Seven data bits bring only the graphics question. The cursor request belongs to the ANSI
  // question and is not sent.
  c = {}; c.name = "data_bits_7_asks_8_bit"; c.changes = {{3, "7"}}; c.questions = 1; add(c);
  // Only the low byte counts: 263 is 256 + 7, so it acts like 7.
  c = {}; c.name = "data_bits_263_low_byte_7"; c.changes = {{3, "263"}}; c.questions = 1; add(c);
  c = {}; c.name = "data_bits_7_and_no_ansi_ask_both"; c.probe = true; c.changes = {{3, "7"}, {20, "NG"}};
  c.questions = 2; add(c);
  c = {}; c.name = "com0_questions_answered_locally"; c.changes = {{1, "COM0:"}, {20, "NG"}};
  c.port = 0; c.questions = 1; add(c);
  c = {}; c.name = "file_of_35_lines"; c.lineCount = 35; c.bbsName = "the BBS"; add(c);
  c = {}; c.name = "file_of_36_lines"; c.lineCount = 36; add(c);
  // A file that ends before line 18 gives 0 seconds: its questions then
  // meet the time limit (FailuresEndTheProgram).
  c = {}; c.name = "name_over_255_characters"; c.changes = {{10, std::string(300, 'A')}};
  c.userName = nullptr; add(c);
  return cases;
}

class DoorSysTest : public droptest::DropFileTest {};

TEST_F(DoorSysTest, LinesToDoorContext) {
  for (const DoorSysCase& c : DoorSysCases()) {
    SCOPED_TRACE(c.name);
    std::string path = droptest::WriteDropFile(
        "DOOR.SYS", droptest::Join(droptest::Apply(BaseDoorSys(), c.changes, c.lineCount),
                                   c.lineEnd));
    droptest::StartAsDoor(path, ctx);
    TestPushKeys({'y', 'Y'});
    // Started after StartAsDoor, so only the reader's own writes are counted.
    TestBusRecord();
    int ticked = droptest::RunTicking([&] { droptest::ReadAs(ctx, "DOOR.SYS"); });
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
    std::string expectName = c.userName ? c.userName : std::string(255, 'A');
    EXPECT_EQ(Std(ctx.userName), expectName);
    EXPECT_EQ(Std(ctx.bbsName), c.bbsName);
    EXPECT_EQ(ctx.slowLink, c.slowLink);
    EXPECT_EQ(localEcho, c.localEcho);
    EXPECT_TRUE(ctx.ansiCursor);
    // Read once, so both bounds are checked against the same value while the clock may still run.
    int32_t left = TimeLeftTicks.load();
    EXPECT_LE(left, c.ticks);
    // The sum is done in 64 bits, so ticks near the 32-bit limits cannot overflow it.
    EXPECT_GE(static_cast<int64_t>(left), static_cast<int64_t>(c.ticks) - ticked);
    int keysLeft = 0;
    // Keys left over show how many questions took an answer, and draining them keeps them out of
    // the next case.
    while (KeyPressed()) {
      ReadKey();
      ++keysLeft;
    }
    EXPECT_EQ(2 - keysLeft, c.questions);
    if (c.port != 0) {
      // Output may still be on its way to the line, so it is settled before the sent bytes are
      // searched for the request.
      TestSettlePorts();
      std::string sent = TestLineSent(c.port);
      EXPECT_EQ(sent.find("\x1b[6n") != std::string::npos, c.probe) << sent;
    }
    ClosePort();
    // A global that the echo_off case clears; the cases after it expect it on.
    localEcho = true;
  }
}

TEST_F(DoorSysTest, QuestionsReachTheCallerInOrder) {
  std::string path = droptest::WriteDropFile(
      "DOOR.SYS", droptest::Join(droptest::Apply(BaseDoorSys(), {{3, "7"}, {20, "NG"}}), "\r\n"));
  droptest::StartAsDoor(path, ctx);
  TestPushKeys({'x', 'Y', 'y'});  // an x is ignored
  droptest::RunTicking([&] { droptest::ReadAs(ctx, "DOOR.SYS"); });
  TestSettlePorts();
  // The whole output is compared, which fixes the ANSI question before the graphics one and shows
  // that the ignored x sends nothing.
  EXPECT_EQ(TestLineSent(1),
            "\n\n\n\n\r\x1b[6n Ghoulrun needs ANSI emulation. Do you have it? (y/n) "
            "\n\n\n\rGhoulrun needs 8 bit IBM graphics. Do you have it? (y/n) ");
  // The last key pushed was a small y, so answers are stored in upper case.
  EXPECT_EQ(ctx.lastKey, 'Y');
}

TEST_F(DoorSysTest, CursorReportEndsTheProbeWaitAndIsDropped) {
  std::string path = droptest::WriteDropFile(
      "DOOR.SYS", droptest::Join(droptest::Apply(BaseDoorSys(), {{20, "NG"}}), "\r\n"));
  droptest::StartAsDoor(path, ctx);
  // The terminal's report arrives; the clock never ticks, so only its R
  // can end the wait. The Y after it answers the question.
  std::thread caller([] {
    // The report must not arrive before the port is open. The wait is bounded, so a port that
    // never opens cannot hold this thread forever.
    for (int i = 0; i < 2000; ++i) {
      TestSettlePorts();
      if (portOpen.load()) break;
      usleep(1000);
    }
    TestLineReceive(1, "\x1b[5;1RY");
  });
  // Called without RunTicking, so no tick can end the wait in place of the report.
  droptest::ReadAs(ctx, "DOOR.SYS");
  caller.join();
  EXPECT_EQ(ctx.lastKey, 'Y');
  // The report and the Y have both been taken out of the ring, so none of the report is left to be
  // read as a key.
  EXPECT_EQ(ReceiveRing.count.load(), 0);
}

// With 9 ticks the wait runs out after the tenth tick, not before.
TEST_F(DoorSysTest, ProbeWaitEndsAfterTheTenthTick) {
  std::string path = droptest::WriteDropFile(
      "DOOR.SYS", droptest::Join(droptest::Apply(BaseDoorSys(), {{20, "NG"}}), "\r\n"));
  droptest::StartAsDoor(path, ctx);
  // The helper returns the ticks the wait took. Exactly 10 rules out a wait that ends one tick
  // early or late.
  EXPECT_EQ(droptest::ProbeWaitTicks([&] { droptest::ReadAs(ctx, "DOOR.SYS"); }, 10), 10);
  EXPECT_EQ(ctx.lastKey, 'Y');
}

// The exit code tells the failures apart: 2 for a corrupt port or time running out, 106 for a word
// where a number is needed, 0 for a port that does not respond or a question answered no.
struct DoorSysDeath {
  const char* name;
  Lines changes;
  const char* keys;     // typed at the local keyboard
  bool unbound;         // no UART answers on any COM port
  int exitCode;
  const char* pattern;  // on standard error: local lines and SENT[...]
  int lineCount = 0;    // 0: the base's 52
};

// COM5 passes as a port name and fails only at opening, hence exit code 0 and no writes, while
// COMX is refused as corrupt with 2.
const DoorSysDeath DoorSysDeaths[] = {
    {"com_x", {{1, "COMX:"}}, "", false, 2, "DOOR.SYS COM port corrupt!"},
    {"com_short", {{1, "COM"}}, "", false, 2, "DOOR.SYS COM port corrupt!"},
    {"com_empty", {{1, ""}}, "", false, 2, "DOOR.SYS COM port corrupt!"},
    {"com5", {{1, "COM5:"}}, "", false, 0, "COM 5 failing to respond properly.*WRITES\\[0\\]"},
    {"no_uart", {}, "", true, 0, "COM 1 failing to respond properly"},
    {"data_bits_word", {{3, "eight"}}, "", false, 106, "Runtime error 106"},
    {"seconds_word", {{18, "lots"}}, "", false, 106, "Runtime error 106"},
    {"ansi_answered_no", {{20, "NG"}}, "n", false, 0,
     "SENT\\[<LF><LF><LF><LF><CR><ESC>\\[6n Ghoulrun needs ANSI emulation\\. Do you have it\\? "
     "\\(y/n\\) <CR><LF><LF><LF><LF>Returning to the BBS\\.\\.\\.\\]"},
    {"graphics_answered_no", {{3, "7"}}, "N", false, 0,
     "\\(y/n\\) <ESC>\\[24;1HReturning to the BBS\\.\\.\\.\\]"},
    // The time limit runs at the questions: a file that ends before its
    // seconds line (cut short, or by a Ctrl-Z) leaves no time, and the
    // call ends at the ANSI probe with the time-up line, the Y typed ahead
    // unused.
    {"short_file_of_10_lines", {}, "Y", false, 2,
     "Ghoulrun needs ANSI emulation\\..*<CR><LF><LF>Your time is up\\. Returning to the BBS\\.\\.\\.\\]", 10},
    {"ctrl_z_in_the_middle", {{12, "ab\x1a" "cd"}}, "Y", false, 2,
     "Ghoulrun needs ANSI emulation\\..*<CR><LF><LF>Your time is up\\. Returning to the BBS\\.\\.\\.\\]"},
    {"no_seconds_left_at_the_8_bit_question", {{3, "7"}, {18, "-1"}}, "", false, 2,
     "8 bit IBM graphics\\. Do you have it\\? \\(y/n\\) <ESC>\\[s<ESC>\\[20;1H1 minute left\\..*<ESC>\\[u"
     "<CR><LF><LF>Your time is up\\. Returning to the BBS\\.\\.\\.\\]"},
};

TEST_F(DoorSysTest, FailuresEndTheProgram) {
  for (const DoorSysDeath& d : DoorSysDeaths) {
    SCOPED_TRACE(d.name);
    std::string path = droptest::WriteDropFile(
        "DOOR.SYS", droptest::Join(droptest::Apply(BaseDoorSys(), d.changes, d.lineCount), "\r\n"));
    // The reader ends the program from inside, so both reports are registered before it runs;
    // nothing after it would get the chance to print.
    EXPECT_EXIT(
        {
          droptest::StartAsDoor(path, ctx);
          if (d.unbound) TestUnbindLines();
          std::vector<unsigned char> keys(d.keys, d.keys + std::strlen(d.keys));
          TestPushKeys(keys);
          droptest::ReportSentAtExit();
          TestBusRecord();
          droptest::ReportBusWritesAtExit();
          droptest::RunTicking([&] { droptest::ReadAs(ctx, "DOOR.SYS"); });
          std::fprintf(stderr, "RETURNED\n");
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(d.exitCode), d.pattern);
  }
}

// No file is written here, so the path leads nowhere. This ends with code 0, unlike a file that is
// there but corrupt.
TEST_F(DoorSysTest, MissingFileGivesTheUsage) {
  std::string path = droptest::TempDir() + "/NOPE.SYS";
  EXPECT_EXIT(
      {
        droptest::StartAsDoor(path, ctx);
        droptest::ReadAs(ctx, "DOOR.SYS");
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(0),
      "NOPE\\.SYS not found!.*The first parameter should be the filename of the DORINFO\\.DEF "
      "or DOOR\\.SYS BBS drop file.*To play locally, type \"GHOULRUN\" with no parameters\\.");
}

// A drop file that is there but cannot be opened for lack of descriptors
// (the process's or the system's) is met like a missing one on the local
// screen and in the exit code, while the log (here on standard error, with
// the local screen's lines) names the real reason.
TEST_F(DoorSysTest, NoDescriptorForTheDropFileIsLoggedAsSuch) {
  // Written once, before any failure is set up, so that only the reader's open can be hit.
  const std::string path = droptest::WriteDropFile("DOOR.SYS", droptest::Join(BaseDoorSys(), "\r\n"));
  for (int err : {EMFILE, ENFILE}) {
    SCOPED_TRACE(err);
    // The brackets are escaped because this text becomes part of the patterns below.
    const std::string why = "no descriptor left \\(" + SystemReason(err) + "\\)";
    // The failing open is armed in the child, so it cannot reach the test's own later calls. It
    // follows StartAsDoor so that the first open to come is the reader's.
    EXPECT_EXIT(
        {
          droptest::StartAsDoor(path, ctx);
          sys::TestFailCall(sys::Call::Open, 1, err);  // the drop file's open
          droptest::ReadAs(ctx, "DOOR.SYS");
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(0),
        "DOOR\\.SYS: the drop file cannot be opened: " + why +
            ".*DOOR\\.SYS not found!.*The first parameter should be the filename of the DORINFO\\.DEF "
            ".*end: drop file [^ ]*DOOR\\.SYS refused: " + why + " \\(before the call started\\); exit code 0");
  }
}

TEST_F(DoorSysTest, HangUpAtTheQuestionEndsTheCall) {
  std::string path = droptest::WriteDropFile(
      "DOOR.SYS", droptest::Join(droptest::Apply(BaseDoorSys(), {{20, "NG"}}), "\r\n"));
  // The reader is meant to exit while the caller's thread may still be running, so that thread is
  // detached and not joined.
  EXPECT_EXIT(
      {
        droptest::StartAsDoor(path, ctx);
        std::thread caller([] {
          // The output is gathered over the rounds, because the question may arrive in several
          // pieces.
          std::string sent;
          // Gives up after 5000 rounds of at least 1 ms, so the hang-up comes even if the question
          // never appears.
          for (int i = 0; i < 5000 && sent.find("(y/n)") == std::string::npos; ++i) {
            TestSettlePorts();
            sent += TestLineSent(1);
            usleep(1000);
          }
          // Hanging up only after (y/n) was seen puts the loss of the line inside the wait for the
          // answer.
          TestLineHangup(1);
        });
        caller.detach();
        droptest::RunTicking([&] { droptest::ReadAs(ctx, "DOOR.SYS"); });
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
