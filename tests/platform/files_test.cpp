// The door's files: the text-reading rules as a table of byte inputs and
// the reads done on them, writing and appending, files of bytes, the
// run-time errors of failing operations, the case-insensitive name lookup,
// and Val.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/files/files.h"
#include "platform/files/files_internal.h"
#include "platform/machine/machine.h"
#include "platform/tools/syscalls.h"
#include "tests/temp_dir.h"

namespace {

// Runs the door's text and byte file routines against small files in a temporary directory and
// compares results byte for byte. Input is mostly written, and output read back, with standard
// streams, so the routines under test stand on one side of a comparison. A run-time error ends the
// process, so those cases run in a child through EXPECT_EXIT: the error number is the expected
// exit code, while 49 to 51 mark a child that got past the point where it should have ended.
// System call failures come from a fault table shared by the whole process, which is why it is
// cleared around each test. The Val tests at the end touch no file and need no fixture.
class FileDir : public ::testing::Test {
 protected:
  // The path is checked first because an empty one would make Path() give names in the root
  // directory. A failed ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    MachineStartForTest();
    sys::TestClearFaults();
  }
  // A fault armed in the parent process and not yet fired would otherwise hit a system call of a
  // later test.
  void TearDown() override {
    sys::TestClearFaults();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Binary mode keeps CR, LF and Ctrl-Z as given, and an existing file is emptied first. The name
  // is used exactly as spelled, without the case-insensitive lookup, so tests can set up files
  // that differ only in case.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // A file that cannot be opened gives an empty string, so comparing with "" would not tell a
  // missing file from an empty one.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TestTempDir temp_{"files"};
  std::string dir_;
};

// ---- reading rules -----------------------------------------------------------

// One read on a text file and what it must give: L a line (the text), S a
// skipped line, N a number, n a number and the rest of its line, E the end
// test ("1" or "0").
struct Step {
  // Picks the read in the switch of TextReadingRules; a letter without a case there fails the
  // test. For S the wanted text is not looked at.
  char op;
  std::string want;
};

// The steps run in order on one open file, so each starts where the one before it stopped.
struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Step> steps;
};

std::vector<ReadCase> ReadCases() {
  const std::string x255(255, 'x');
  // Literals such as "\x1a" "C" are split because C, 3 and 4 are hex digits and would be taken
  // into the escape. In the split CR LF case, 4095 characters put the CR at offset 4095 and the LF
  // at 4096, so a reader that fetches 4096 bytes at a time gets them in two fetches and must still
  // see one line end. N stops right after the digits: in "9\r\nA" the next line read gives "",
  // then "A". With n the rest of the line goes too, so "5 junk here" is followed directly by
  // "Name".
  return {
      {"CR ends a line", "A\rB\r", {{'L', "A"}, {'E', "0"}, {'L', "B"}, {'E', "1"}}},
      {"CR LF is one line end", "A\r\nB\r\n", {{'L', "A"}, {'L', "B"}, {'E', "1"}}},
      {"LF alone ends a line", "A\nB\nC", {{'L', "A"}, {'L', "B"}, {'L', "C"}, {'E', "1"}}},
      {"LF CR is two line ends", "A\n\rB", {{'L', "A"}, {'L', ""}, {'L', "B"}, {'E', "1"}}},
      {"CR CR LF: an empty line", "A\r\r\nB", {{'L', "A"}, {'L', ""}, {'L', "B"}}},
      {"last line without line end", "A\r\nB", {{'L', "A"}, {'E', "0"}, {'L', "B"}, {'E', "1"}}},
      {"Ctrl-Z ends the file mid-line", "A\r\nB\x1a" "C\r\nD\r\n",
       {{'L', "A"}, {'L', "B"}, {'E', "1"}, {'L', ""}, {'N', "0"}, {'E', "1"}}},
      {"Ctrl-Z at the start of a line", "A\r\n\x1a", {{'L', "A"}, {'E', "1"}}},
      {"300-char line: 255 kept, rest skipped", std::string(300, 'x') + "\r\nNext",
       {{'L', x255}, {'L', "Next"}, {'E', "1"}}},
      {"255-char line exactly", x255 + "\r\nNext", {{'L', x255}, {'L', "Next"}}},
      {"CR LF split across the read buffer", std::string(4095, 'y') + "\r\nB",
       {{'L', std::string(255, 'y')}, {'L', "B"}, {'E', "1"}}},
      {"code page 437 bytes kept", "\xc9\xcd\xbb\r\n", {{'L', "\xc9\xcd\xbb"}}},
      {"skip a line", "A\r\nB\r\n", {{'S', ""}, {'L', "B"}}},
      {"empty file", "", {{'E', "1"}, {'L', ""}, {'N', "0"}, {'n', "0"}}},
      {"past the end: empty lines and 0", "A", {{'L', "A"}, {'L', ""}, {'L', ""}, {'N', "0"}}},
      {"number after blanks and line ends", "  \r\n\t\r\n 42 rest\r\n7\r\n", {{'n', "42"}, {'n', "7"}, {'E', "1"}}},
      {"numbers on one line", "1 2\t3\r\n4", {{'N', "1"}, {'N', "2"}, {'N', "3"}, {'N', "4"}, {'E', "1"}}},
      {"number then the rest of its line", "5 junk here\r\nName\r\n", {{'n', "5"}, {'L', "Name"}}},
      {"plus sign", "+5\r\n", {{'n', "5"}}},
      {"minus sign", "-7\r\n", {{'N', "-7"}}},
      {"leading zeros", "0050\r\n", {{'N', "50"}}},
      {"longint limits", "2147483647 -2147483648", {{'N', "2147483647"}, {'N', "-2147483648"}}},
      {"number ends at Ctrl-Z", "12\x1a" "34", {{'N', "12"}, {'E', "1"}, {'N', "0"}}},
      {"number at the physical end", "12", {{'n', "12"}, {'E', "1"}}},
      {"number read leaves its line end", "9\r\nA", {{'N', "9"}, {'E', "0"}, {'L', ""}, {'L', "A"}}},
      {"LF-only drop file numbers", "COM1:\n38400\n8\n", {{'L', "COM1:"}, {'L', "38400"}, {'n', "8"}, {'E', "1"}}},
  };
}

TEST_F(FileDir, TextReadingRules) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    Write("T.TXT", c.bytes);
    TextFile f;
    // ASSERT leaves the whole test, not just this case, because the steps make no sense on a file
    // that is not open.
    ASSERT_TRUE(TextOpenRead(f, PS(Path("T.TXT"))));
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++i) + " " + s.op);
      switch (s.op) {
        case 'L': EXPECT_EQ(Std(TextReadLine(f)), s.want); break;
        case 'S': TextSkipLine(f); break;
        case 'N': EXPECT_EQ(std::to_string(TextReadNumber(f)), s.want); break;
        case 'n': EXPECT_EQ(std::to_string(TextReadNumberLine(f)), s.want); break;
        case 'E': EXPECT_EQ(TextEof(f) ? "1" : "0", s.want); break;
        default: FAIL() << "bad step";
      }
    }
    TextClose(f);
  }
}

// Text where a number is wanted ends the program with run-time error 106.
TEST_F(FileDir, BadNumberIsRuntimeError106) {
  // The bad inputs are a digit run that meets a letter or sign, a sign without digits, a doubled
  // sign, a hex prefix, a byte above 127, and 2147483648, which is one more than a longint holds.
  for (const char* bytes : {"12x\r\n", "-\r\n", "+\r\n", "2147483648\r\n", "--1", "1-", "$10", "\xb0"}) {
    SCOPED_TRACE(bytes);
    Write("N.TXT", bytes);
    // Exit code 50 means the file did not open and 51 that the number was accepted; both differ
    // from 106, so a failure shows which one happened.
    EXPECT_EXIT(
        {
          TextFile f;
          if (!TextOpenRead(f, PS(Path("N.TXT")))) _exit(50);
          TextReadNumber(f);
          _exit(51);
        },
        ::testing::ExitedWithCode(106), "Runtime error 106");
  }
}

TEST_F(FileDir, OpenForReadingReportsWhatCannotBeOpened) {
  TextFile f;
  EXPECT_FALSE(TextOpenRead(f, PS(Path("MISSING.TXT"))));
  // On POSIX a plain read-only open of a directory succeeds, so the false wanted here takes more
  // than looking at the result of the open.
  EXPECT_FALSE(TextOpenRead(f, PS(dir_)));  // a directory counts as missing
  ByteFile b;
  EXPECT_FALSE(ByteOpenRead(b, PS(Path("MISSING.BIN"))));
  EXPECT_FALSE(ByteOpenRead(b, PS(dir_)));
}

// ---- writing -------------------------------------------------------------------

TEST_F(FileDir, WritingEndsLinesWithCrLfAndCreateEmpties) {
  // The old text is longer than the 12 bytes written below, so a create that did not cut the file
  // would leave a visible tail.
  Write("W.TXT", "old contents that must go\r\n");
  TextFile f;
  TextCreate(f, PS(Path("W.TXT")));
  TextWriteLine(f, "Alice");
  // TextWrite adds no line end, so "12" and "3" join into one line, which the empty TextWriteLine
  // then ends.
  TextWrite(f, "12");
  TextWrite(f, "3");
  TextWriteLine(f, "");
  TextClose(f);
  EXPECT_EQ(Read("W.TXT"), "Alice\r\n123\r\n");
}

TEST_F(FileDir, LongOutputPassesTheBufferWhole) {
  TextFile f;
  TextCreate(f, PS(Path("BIG.TXT")));
  std::string want;
  // The 2000 lines come to 20890 bytes with their line ends, and the numbers in them make a lost,
  // doubled or reordered piece show up in the comparison.
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "line " + std::to_string(i);
    TextWriteLine(f, line);
    want += line + "\r\n";
  }
  TextFlush(f);
  EXPECT_EQ(Read("BIG.TXT"), want);  // through to the file before the close
  TextClose(f);
  // The second comparison shows that closing after a flush does not write the flushed text again.
  EXPECT_EQ(Read("BIG.TXT"), want);
}

// A null pointer and "" are different cases: no file at all, and a file of length 0.
struct AppendCase {
  const char* name;
  const char* before;  // nullptr: no file
  std::string after;
};

// Reading stops at a Ctrl-Z, so a line put after one could not be read back; the append has to cut
// the file there first. An unfinished last line gets its line end before the new text: "A\r\n50"
// becomes "A\r\n50\r\nC\r\n", not a line "50C".
TEST_F(FileDir, AppendGoesAfterTheTextEnd) {
  const std::vector<AppendCase> cases = {
      {"no file: created", nullptr, "C\r\n"},
      {"empty file", "", "C\r\n"},
      {"after a full line", "A\r\nB\r\n", "A\r\nB\r\nC\r\n"},
      {"after an LF-only line", "A\n", "A\nC\r\n"},
      {"last line without line end gets one", "A\r\n50", "A\r\n50\r\nC\r\n"},
      {"a trailing Ctrl-Z is cut", "A\r\n\x1a", "A\r\nC\r\n"},
      {"text after a Ctrl-Z is cut", "A\r\n\x1a" "junk", "A\r\nC\r\n"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file of the one before. Removing a file that does not exist is
    // no error here.
    std::filesystem::remove(Path("A.TXT"));
    if (c.before != nullptr) Write("A.TXT", c.before);
    TextFile f;
    TextAppend(f, PS(Path("A.TXT")));
    TextWriteLine(f, "C");
    TextClose(f);
    EXPECT_EQ(Read("A.TXT"), c.after);
    // What was appended can be read back.
    TextFile r;
    ASSERT_TRUE(TextOpenRead(r, PS(Path("A.TXT"))));
    std::string last;
    while (!TextEof(r)) last = Std(TextReadLine(r));
    TextClose(r);
    EXPECT_EQ(last, "C");
  }
}

// A failing write, however it fails, ends the program with the DOS error.
TEST_F(FileDir, WriteFailuresAreRuntimeErrors) {
  struct FailCase {
    const char* name;
    // The first call of this kind after the fault is armed fails with errno err, and code is the
    // run-time error that must come of it.
    sys::Call call;
    int err;
    int code;
  };
  const std::vector<FailCase> cases = {
      {"disk full on write", sys::Call::Write, ENOSPC, 101},
      {"quota on write", sys::Call::Write, EDQUOT, 101},
      {"drive failure on write", sys::Call::Write, EIO, 162},
      {"late failure at close", sys::Call::Close, EIO, 162},
      {"create refused", sys::Call::Open, EROFS, 5},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // It makes no difference whether the failing call is made in TextCreate, TextWriteLine or
    // TextClose, as long as the program ends before the last line with the wanted code and
    // message.
    EXPECT_EXIT(
        {
          sys::TestFailCall(c.call, 1, c.err);
          TextFile f;
          TextCreate(f, PS(Path("F.TXT")));
          TextWriteLine(f, "x");
          TextClose(f);
          _exit(50);
        },
        ::testing::ExitedWithCode(c.code), "Runtime error " + std::to_string(c.code));
  }
}

// A file only read from loses nothing when its close fails (a network file
// system's stale handle for a file replaced meanwhile): the reading goes
// on, where a written file's late failure above is a run-time error.
TEST_F(FileDir, AFailingCloseOfAFileOnlyReadIsNoError) {
  Write("R.TXT", "line\r\n");
  for (int err : {ESTALE, EIO}) {
    SCOPED_TRACE(err);
    TextFile f;
    ASSERT_TRUE(TextOpenRead(f, PS(Path("R.TXT"))));
    EXPECT_EQ(Std(TextReadLine(f)), "line");
    // Armed after the open and the read, so the close in TextClose is the one that meets it.
    sys::TestFailCall(sys::Call::Close, 1, err);
    TextClose(f);
    // Without this check the test would also pass if TextClose made no close call at all.
    EXPECT_TRUE(sys::TestFaultFired());
    sys::TestClearFaults();
    // The file must count as closed even though its close reported an error.
    EXPECT_EQ(f.fd, -1);
  }
}

// Every system call on the way of a create, an append and their writes,
// failed in turn: each failure ends the program with its error, none is
// taken for success.
TEST_F(FileDir, EveryFailingCallOfAWriteIsReported) {
  // The append works on the file just created and closed, so the sweep also covers the calls that
  // open an existing file and find its end.
  auto writeBoth = [this] {
    TextFile f;
    TextCreate(f, PS(Path("SWEEP.TXT")));
    TextWriteLine(f, "Alice");
    TextWriteLine(f, "100");
    TextClose(f);
    TextAppend(f, PS(Path("SWEEP.TXT")));
    TextWriteLine(f, "Bob");
    TextClose(f);
  };
  sys::TestClearFaults();
  writeBoth();
  // The run without faults tells how many calls there are to fail. The lower bound keeps the loop
  // below from passing with little or nothing to try.
  const int calls = sys::TestCallCount(sys::Call::Any);
  ASSERT_GE(calls, 8);
  EXPECT_EQ(Read("SWEEP.TXT"), "Alice\r\n100\r\nBob\r\n");
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
    // Each child fails one call, counted from the arming. Exit code 50 means the failure was
    // swallowed, 51 that the run ended without reaching call n.
    EXPECT_EXIT(
        {
          sys::TestFailCall(sys::Call::Any, n, EIO);
          writeBoth();
          _exit(sys::TestFaultFired() ? 50 : 51);
        },
        ::testing::ExitedWithCode(162), "Runtime error 162");
  }
}

// A real refusal of the system to take more bytes (a file size limit, as a
// full disk or quota gives it): run-time error 101.
TEST_F(FileDir, RealFullDiskIsError101) {
  // Going over the size limit raises SIGXFSZ, which by default kills the process; ignored, it lets
  // the write fail with EFBIG, which maps to 101. Of the 302 bytes the system may first take the
  // 200 that fit and report a short write, so the remainder has to be tried again for the error to
  // appear. The limit is set in the child and leaves the test program's own files alone.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 200;  // room for the message on standard error
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(49);
        TextFile f;
        TextCreate(f, PS(Path("FULL.TXT")));
        TextWriteLine(f, std::string(300, 'x'));
        TextClose(f);
        _exit(50);
      },
      ::testing::ExitedWithCode(101), "Runtime error 101");
}

TEST_F(FileDir, ReadFailureIsRuntimeError) {
  Write("R.TXT", "A\r\n");
  // The fault is armed once the file is open, so it meets the read made for TextReadLine. EIO
  // becomes 162, as it does for writing.
  EXPECT_EXIT(
      {
        TextFile f;
        if (!TextOpenRead(f, PS(Path("R.TXT")))) _exit(50);
        sys::TestFailCall(sys::Call::Read, 1, EIO);
        TextReadLine(f);
        _exit(51);
      },
      ::testing::ExitedWithCode(162), "Runtime error 162");
}

TEST_F(FileDir, WrongUseOfAFileIsRuntimeError) {
  // These children need no _exit at the end, since GoogleTest reports a statement that returns
  // instead of ending the process. Error 103 stands for a file that is not open.
  EXPECT_EXIT(
      {
        TextFile f;
        TextReadLine(f);
      },
      ::testing::ExitedWithCode(103), "Runtime error 103");
  // Here the file is open, but for writing, which gives 104 instead of 103.
  EXPECT_EXIT(
      {
        TextFile f;
        TextCreate(f, PS(Path("O.TXT")));
        TextReadLine(f);
      },
      ::testing::ExitedWithCode(104), "Runtime error 104");
  EXPECT_EXIT(
      {
        TextFile f;
        TextClose(f);
      },
      ::testing::ExitedWithCode(103), "Runtime error 103");
}

// The fault table counts per kind of call and can keep failing.
TEST_F(FileDir, FaultTableFailsTheNthCallOnly) {
  sys::TestFailCall(sys::Call::Write, 2, ENOSPC);
  char c = 'x';
  int fd = sys::Open(Path("Q").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sys::Write(fd, &c, 1), 1);
  EXPECT_EQ(sys::Write(fd, &c, 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(sys::TestFaultFired());
  EXPECT_EQ(sys::Write(fd, &c, 1), 1);
  // The failed call counts as well: one success, one failure, one success. The open is of another
  // kind and is not in this number.
  EXPECT_EQ(sys::TestCallCount(sys::Call::Write), 3);
  // The last argument makes the fault stay, so both following writes fail until the table is
  // cleared.
  sys::TestFailCall(sys::Call::Write, 1, EIO, true);
  EXPECT_EQ(sys::Write(fd, &c, 1), -1);
  EXPECT_EQ(sys::Write(fd, &c, 1), -1);
  sys::TestClearFaults();
  EXPECT_EQ(sys::Write(fd, &c, 1), 1);
  sys::Close(fd);
}

// ---- files of bytes ---------------------------------------------------------------

TEST_F(FileDir, ByteFileReadsSeeksAndEnds) {
  // The length 3 is given because the zero byte would otherwise end the string after its first
  // character. In all there are 3 + 5000 + 1 = 5004 bytes.
  std::string bytes = std::string("\x1a\x00\xff", 3) + std::string(5000, 'b') + "E";
  Write("B.BIN", bytes);
  ByteFile f;
  ASSERT_TRUE(ByteOpenRead(f, PS(Path("B.BIN"))));
  EXPECT_EQ(ByteFileSize(f), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(ByteRead(f), 0x1A);  // Ctrl-Z is a byte like any other here
  EXPECT_EQ(ByteRead(f), 0x00);
  // The highest byte value must come back as 255, not as a negative number or a sign of the end.
  EXPECT_EQ(ByteRead(f), 0xFF);
  // Offsets count from 0, so size - 1 = 5003 is the final "E"; the end is reported after it is
  // read, not before.
  ByteSeek(f, static_cast<int64_t>(bytes.size()) - 1);
  EXPECT_FALSE(ByteEof(f));
  EXPECT_EQ(ByteRead(f), 'E');
  EXPECT_TRUE(ByteEof(f));
  // Seeking back from the end must clear the end state and drop what was buffered: offset 1 holds
  // the zero byte again.
  ByteSeek(f, 1);
  EXPECT_FALSE(ByteEof(f));
  EXPECT_EQ(ByteRead(f), 0x00);
  ByteClose(f);
}

TEST_F(FileDir, ByteReadPastTheEndIsRuntimeError100) {
  Write("S.BIN", "ab");
  // The file has two bytes, so the third read fails. Text reads differ: past the end they go on
  // giving empty lines and 0.
  EXPECT_EXIT(
      {
        ByteFile f;
        if (!ByteOpenRead(f, PS(Path("S.BIN")))) _exit(50);
        ByteRead(f);
        ByteRead(f);
        ByteRead(f);
        _exit(51);
      },
      ::testing::ExitedWithCode(100), "Runtime error 100");
}

// ---- names ------------------------------------------------------------------------

TEST_F(FileDir, NamesAreFoundWhateverTheirCase) {
  Write("ghoulrun.hig", "Low\r\n5\r\n");
  EXPECT_EQ(machine::ResolveFileName(Path("GHOULRUN.HIG")), Path("ghoulrun.hig"));
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, PS(Path("GHOULRUN.HIG"))));
  EXPECT_EQ(Std(TextReadLine(f)), "Low");
  TextClose(f);
  // Rewritten under its own name: no second file.
  TextCreate(f, PS(Path("GHOULRUN.HIG")));
  TextWriteLine(f, "New");
  TextClose(f);
  EXPECT_EQ(Read("ghoulrun.hig"), "New\r\n");
  // A create that skipped the name lookup would leave GHOULRUN.HIG beside ghoulrun.hig and make
  // this 2 on a case-sensitive file system.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
  // Erasing goes through the same lookup, or it would end the program with error 2 here.
  FileErase(PS(Path("GHOULRUN.HIG")));
  EXPECT_FALSE(std::filesystem::exists(Path("ghoulrun.hig")));
}

TEST_F(FileDir, ExactNameWinsAndNewFilesKeepTheGivenName) {
  Write("Score.Txt", "mixed");
  Write("SCORE.TXT", "exact");
  Write("score.txt", "lower");
  EXPECT_EQ(machine::ResolveFileName(Path("SCORE.TXT")), Path("SCORE.TXT"));
  // No exact match: the first of the others in byte order, every time.
  EXPECT_EQ(machine::ResolveFileName(Path("score.TXT")), Path("SCORE.TXT"));
  // With the exact name gone, Score.Txt and score.txt both match; "S" (0x53) sorts before "s"
  // (0x73), so Score.Txt is chosen. A directory lists its names in no fixed order, so without the
  // sorting rule the choice could change from run to run.
  std::filesystem::remove(Path("SCORE.TXT"));
  EXPECT_EQ(machine::ResolveFileName(Path("SCORE.TXT")), Path("Score.Txt"));
  // Nothing matches: the name as given, and a new file is created so.
  EXPECT_EQ(machine::ResolveFileName(Path("HIGH.TMP")), Path("HIGH.TMP"));
  TextFile f;
  TextCreate(f, PS(Path("HIGH.TMP")));
  TextClose(f);
  EXPECT_TRUE(std::filesystem::exists(Path("HIGH.TMP")));
  // Only the last component is looked up.
  EXPECT_EQ(machine::ResolveFileName(dir_ + "/NOSUCHDIR/score.txt"), dir_ + "/NOSUCHDIR/score.txt");
}

TEST_F(FileDir, ErasingAMissingFileIsRuntimeError2) {
  // A missing file is an error for erasing, whereas opening one for reading just returns false.
  EXPECT_EXIT(FileErase(PS(Path("NONE.TMP"))), ::testing::ExitedWithCode(2), "Runtime error 2");
}

// ---- Val --------------------------------------------------------------------------

TEST(Val, DecimalIntegersOnly) {
  struct ValCase {
    const char* text;
    bool ok;
    // Compared only when ok is true; the zeros in the refused cases are fillers.
    int64_t value;
  };
  // Blanks are skipped in front but refused behind, so "  42" is taken and "42 " is not. The
  // limits are those of 32 bits, tried on both sides: 2147483647 passes and 2147483648 fails.
  const std::vector<ValCase> cases = {
      {"0", true, 0},          {"42", true, 42},         {"  42", true, 42},      {"+5", true, 5},
      {"-5", true, -5},        {"-0", true, 0},          {"0050", true, 50},      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648LL},              {"2147483648", false, 0}, {"-2147483649", false, 0},
      {"", false, 0},          {" ", false, 0},          {"-", false, 0},         {"+", false, 0},
      {"42 ", false, 0},       {"4 2", false, 0},        {"12x", false, 0},       {"$1F", false, 0},
      {"1e3", false, 0},       {"--1", false, 0},        {"99999999999999999999", false, 0},
  };
  for (const ValCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // A start value that no case expects, so a call that reports success without storing a number
    // is caught, even for "0".
    int32_t v = 12345;
    EXPECT_EQ(ValNumber(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(Val, SixtyFourBits) {
  // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits.
  int64_t v = 0;
  EXPECT_TRUE(ValNumber64("4294967296", v));
  EXPECT_EQ(v, 4294967296LL);
  EXPECT_TRUE(ValNumber64("9223372036854775807", v));
  EXPECT_EQ(v, INT64_MAX);
  // The lowest value has a magnitude one above the highest, so it does not fit as a positive
  // number that is negated afterwards.
  EXPECT_TRUE(ValNumber64("-9223372036854775808", v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(ValNumber64("9223372036854775808", v));
  EXPECT_FALSE(ValNumber64("-9223372036854775809", v));
  EXPECT_FALSE(ValNumber64("38400bps", v));
}

}  // namespace
