// The readers of CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS and SFDOORS.DAT run
// through their kinds' rows as start-up runs them: the port opened at its
// speed, a slow link, the names, the time left, the questions asked; and a
// file of each kind with every line wrong ending the program.
#include <climits>
#include <cstring>

#include "tests/dropfile/dropfile_fixture.h"

namespace {

using droptest::Lines;

// Builds a good file of each kind as a list of lines, replaces single lines by number, and checks
// what the reader leaves in the door context, the port registers and the key queue.
// LinesToDoorContext writes each row of Cases under its kind's own file name, because
// DropFileKindFor picks the reader from the path. The context, the port and the queue are shared
// by the whole loop, so each pass drains the keys and closes the port before the next one. Runs
// that must end the program happen in a child process under EXPECT_EXIT.
std::vector<std::string> Filled(int count, const Lines& lines) {
  return droptest::Apply(std::vector<std::string>(static_cast<size_t>(count), "0"), lines);
}

// Any name but the first three gets the SFDOORS.DAT lines, so a new kind needs its own branch
// here.
std::vector<std::string> BaseOf(const std::string& file) {
  if (file == "CHAIN.TXT")
    return Filled(31, {{2, "Reaper"}, {3, "John Doe"}, {14, "1"}, {16, "3600"}, {21, "38400"}, {22, "2"},
                       {23, "Ghost Net BBS"}});
  if (file == "DOORFILE.SR") return {"Reaper", "1", "1", "24", "38400", "2", "30", "John Doe"};
  if (file == "CALLINFO.BBS")
    return Filled(36, {{1, "REAPER"}, {2, "3"}, {5, "30"}, {6, "COLOR"}, {7, "SECRET"}, {29, "COM2"},
                       {31, "38400"}, {35, "3"}});
  return Filled(32, {{1, "17"}, {2, "John Doe"}, {3, "SECRET"}, {4, "John"}, {5, "38400"}, {6, "2"},
                     {7, "30"}, {10, "TRUE"}, {24, "3"}});
}

struct ReaderCase {
  const char* file;
  const char* name;
  Lines changes;
  // 0 means that no port may be opened and no I/O port written.
  uint16_t port = 2;
  uint16_t divisor = 3;  // 38400
  bool slowLink = false;
  const char* userName = nullptr;  // nullptr: the kind's own
  const char* bbsName = "the BBS";
  int32_t ticks = 30 * 1092;
  int questions = 0;  // answered Y at the local keyboard
};

// CHAIN.TXT and DOORFILE.SR also hold John Doe, but the handle goes before the real name.
const char* UserOf(const std::string& file) {
  return file == "CALLINFO.BBS" ? "REAPER" : file == "SFDOORS.DAT" ? "John Doe" : "Reaper";
}

std::vector<ReaderCase> Cases() {
  std::vector<ReaderCase> cases;
  // Each case starts again from c = {}, so nothing set for one row leaks into the next.
  ReaderCase c;
  c = {}; c.file = "CHAIN.TXT"; c.name = "good"; c.bbsName = "Ghost Net BBS"; c.ticks = 65520; cases.push_back(c);
  c = {}; c.file = "CHAIN.TXT"; c.name = "local_no_ansi_asks"; c.changes = {{21, "KB"}, {14, "0"}};
  c.port = 0; c.bbsName = "Ghost Net BBS"; c.ticks = 65520; c.questions = 1; cases.push_back(c);
  // The divisor is 115200 / speed: 2400 gives 48, the base's 38400 gives 3.
  c = {}; c.file = "CHAIN.TXT"; c.name = "2400_is_slow"; c.changes = {{21, "2400"}}; c.divisor = 48;
  c.slowLink = true; c.bbsName = "Ghost Net BBS"; c.ticks = 65520; cases.push_back(c);
  c = {}; c.file = "DOORFILE.SR"; c.name = "good"; cases.push_back(c);
  c = {}; c.file = "DOORFILE.SR"; c.name = "no_ansi_no_graphics_two_questions"; c.changes = {{2, "0"}, {3, "0"}};
  c.questions = 2; cases.push_back(c);
  // Minutes of -1 mean unknown, and the reader then grants 120 minutes, 131040 ticks.
  c = {}; c.file = "DOORFILE.SR"; c.name = "time_unknown"; c.changes = {{7, "-1"}}; c.ticks = 120 * 1092;
  cases.push_back(c);
  c = {}; c.file = "CALLINFO.BBS"; c.name = "link_9600_port_38400"; cases.push_back(c);
  c = {}; c.file = "CALLINFO.BBS"; c.name = "link_2400_is_slow_port_38400"; c.changes = {{2, "0"}};
  c.slowLink = true; cases.push_back(c);
  c = {}; c.file = "CALLINFO.BBS"; c.name = "local_mono_asks"; c.changes = {{2, "5"}, {6, "MONO"}};
  c.port = 0; c.questions = 1; cases.push_back(c);
  c = {}; c.file = "SFDOORS.DAT"; c.name = "good"; cases.push_back(c);
  c = {}; c.file = "SFDOORS.DAT"; c.name = "com1_19200"; c.changes = {{5, "19200"}, {6, "1"}}; c.port = 1;
  c.divisor = 6; cases.push_back(c);
  c = {}; c.file = "SFDOORS.DAT"; c.name = "first_name_when_no_full_name"; c.changes = {{2, ""}};
  c.userName = "John"; cases.push_back(c);
  return cases;
}

class CallerFileReaderTest : public droptest::DropFileTest {};

TEST_F(CallerFileReaderTest, LinesToDoorContext) {
  for (const ReaderCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.file) + " " + c.name);
    std::string path =
        droptest::WriteDropFile(c.file, droptest::Join(droptest::Apply(BaseOf(c.file), c.changes), "\n"));
    droptest::StartAsDoor(path, ctx);
    // One key more than the two questions a case can ask, so a question too many shows up in the
    // count below.
    TestPushKeys({'y', 'y', 'y'});
    // Recording starts after StartAsDoor, so the count holds only what the reader itself writes.
    TestBusRecord();
    int ticked = droptest::RunTicking([&] { ReadDropFile(ctx, *DropFileKindFor(path)); });
    const int writes = droptest::BusWrites();
    TestBusNormal();
    EXPECT_EQ(portOpen.load(), c.port != 0);
    if (c.port != 0) {
      EXPECT_EQ(PortRegisters.data, ComBasePorts[c.port]);
      EXPECT_EQ(droptest::ReadDivisor(), c.divisor);
    } else {
      EXPECT_EQ(writes, 0) << "no port, yet an I/O port was written";
    }
    EXPECT_EQ(ctx.slowLink, c.slowLink);
    EXPECT_EQ(Std(ctx.userName), c.userName ? c.userName : UserOf(c.file));
    EXPECT_EQ(Std(ctx.bbsName), c.bbsName);
    // True in every case: either the file vouches for ANSI or the pushed y answers the question.
    EXPECT_TRUE(ctx.ansiCursor);
    EXPECT_LE(TimeLeftTicks.load(), c.ticks);
    // The clock runs while the reader works, so the time left may be lower than the file's by up
    // to the ticks that passed.
    EXPECT_GE(static_cast<int64_t>(TimeLeftTicks.load()), static_cast<int64_t>(c.ticks) - ticked);
    int keysLeft = 0;
    // Each question takes one key, so 3 less the keys left is the number asked. Draining also
    // keeps them from answering the next case's questions.
    while (KeyPressed()) {
      ReadKey();
      ++keysLeft;
    }
    EXPECT_EQ(3 - keysLeft, c.questions);
    ClosePort();
  }
}

// A file of each kind with every line wrong, a corrupt speed or time line,
// a missing file: the local screen says which, nothing is sent to a port,
// and the program ends with exit code 0.
TEST_F(CallerFileReaderTest, BrokenFilesEndTheProgram) {
  struct Death {
    const char* file;
    const char* name;
    Lines changes;
    const char* pattern;
    // Replaces every line after the changes are applied, so the changes of such a row have no
    // effect.
    bool wrongEverywhere = false;
  };
  const Death deaths[] = {
      {"CHAIN.TXT", "every_line_wrong", {}, "CHAIN\\.TXT COM port corrupt!.*WRITES\\[0\\]", true},
      {"DOORFILE.SR", "every_line_wrong", {}, "DOORFILE\\.SR COM port corrupt!.*WRITES\\[0\\]", true},
      {"CALLINFO.BBS", "every_line_wrong", {}, "CALLINFO\\.BBS COM port corrupt!.*WRITES\\[0\\]", true},
      {"SFDOORS.DAT", "every_line_wrong", {}, "SFDOORS\\.DAT COM port corrupt!.*WRITES\\[0\\]", true},
      {"CHAIN.TXT", "speed_word", {{21, "fast"}}, "CHAIN\\.TXT baud rate corrupt!.*WRITES\\[0\\]"},
      {"CALLINFO.BBS", "no_speed_at_all", {{2, "9"}, {31, ""}}, "CALLINFO\\.BBS baud rate corrupt!"},
      {"SFDOORS.DAT", "minutes_word", {{7, "lots"}}, "SFDOORS\\.DAT time left corrupt!.*WRITES\\[0\\]"},
      {"DOORFILE.SR", "com5", {{6, "5"}}, "COM 5 failing to respond properly"},
      {"DOORFILE.SR", "graphics_question_answered_no", {{3, "0"}},
       "Ghoulrun needs 8 bit IBM graphics\\. Do you have it\\? \\(y/n\\) <ESC>\\[24;1HReturning to the BBS\\.\\.\\."},
  };
  for (const Death& d : deaths) {
    SCOPED_TRACE(std::string(d.file) + " " + d.name);
    std::vector<std::string> lines = droptest::Apply(BaseOf(d.file), d.changes);
    if (d.wrongEverywhere)
      for (std::string& l : lines) l = "\x1b[2J?";
    std::string path = droptest::WriteDropFile(d.file, droptest::Join(lines, "\r\n"));
    // The reader has to exit inside the child. If it comes back, exit code 99 fails the test, and
    // RETURNED on standard error tells why.
    EXPECT_EXIT(
        {
          droptest::StartAsDoor(path, ctx);
          TestPushKeys({'n'});
          TestBusRecord();
          droptest::ReportBusWritesAtExit();
          droptest::ReportSentAtExit();
          droptest::RunTicking([&] { ReadDropFile(ctx, *DropFileKindFor(path)); });
          std::fprintf(stderr, "RETURNED\n");
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(0), d.pattern);
  }
  // The kind is chosen from the name alone, so the SFDOORS.DAT row is found even though no such
  // file was written.
  EXPECT_EXIT(
      {
        const std::string path = droptest::TempDir() + "/gone/SFDOORS.DAT";
        droptest::StartAsDoor(path, ctx);
        ReadDropFile(ctx, *DropFileKindFor(path));
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(0), "SFDOORS\\.DAT not found!.*To play locally");
}

}  // namespace
