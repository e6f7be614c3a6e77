// The node chat: the typing rules and the shared chat file, planted,
// linked, huge or refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/local_ansi.h"
#include "main/node_chat.h"
#include "platform/files/files.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/files/shared_file.h"
#include "platform/tools/syscalls.h"
#include "platform/devices/video.h"
#include "services/tick_clock.h"
#include "tests/local_screen.h"
#include "tests/temp_dir.h"

namespace {

// ---- the typing rules -----------------------------------------------------

struct TypingCase {
  const char* what;
  std::string before;
  uint8_t key;
  std::string after;
  std::string sent;
};

const TypingCase TypingCases[] = {
    {"a letter is added and echoed", "", 'a', "a", "a"},
    {"the 79th character is taken", std::string(78, 'z'), 'a', std::string(78, 'z') + "a", "a"},
    {"an 80th character is ignored", std::string(79, 'z'), 'a', std::string(79, 'z'), ""},
    {"backspace still works on a full line", std::string(79, 'z'), 8, std::string(78, 'z'), "\b \b"},
    {"backspace takes the last character", "ab", 8, "a", "\b \b"},
    {"backspace on an empty line", "", 8, "", ""},
    {"escape changes nothing", "ab", 27, "ab", ""},
    {"^V changes nothing", "ab", 22, "ab", ""},
    {"the 0 of a function key changes nothing", "ab", 0, "ab", ""},
    {"Enter is not typed", "ab", 13, "ab", ""},
    // Control characters are typed into the line (and the file) as they
    // are; what goes to the terminals is the stand-in.
    {"another control character is typed, shown as a stand-in", "ab", 1, "ab\x01", "?"},
    {"a bell is typed, shown as a stand-in", "ab", 7, "ab\x07", "?"},
    {"a form feed is typed, shown as a stand-in", "", 12, "\x0c", "?"},
    {"DEL is typed, shown as a stand-in", "", 0x7F, "\x7f", "?"},
    {"the scan code after a function key's 0 is typed", "ab", 0x3B, "ab;", ";"},
    {"a CP437 graphic is typed", "", 0xDB, "\xDB", "\xDB"},
    {"an upper-case X makes no exit", "/", 'X', "/X", "X"},
};

TEST(ChatTyping, KeysToInputLineAndBytesSent) {
  for (const TypingCase& c : TypingCases) {
    SCOPED_TRACE(c.what);
    PString line = PS(c.before);
    PString sent = ChatTypeKey(line, c.key);
    EXPECT_EQ(Std(line), c.after);
    EXPECT_EQ(Std(sent), c.sent);
  }
}

// ---- what the chat shows of a line ------------------------------------------

struct ShownCase {
  const char* what;
  std::string line;
  std::string shown;
};

const ShownCase ShownCases[] = {
    {"an entry line", "\x1b[35m+Ann", "\x1b[35m+Ann"},
    {"a leave line", "\x1b[36m-Ann", "\x1b[36m-Ann"},
    {"a message", "Ann\x1b[0;1;32m: hello\x1b[33m", "Ann\x1b[0;1;32m: hello\x1b[33m"},
    {"a name with a title change and a bell", "\x1b[35m+\x1b]0;owned\x07" "Eve", "\x1b[35m+?]0;owned?Eve"},
    {"a name that clears the screen", "\x1b[2JEve\x1b[0;1;32m: hi\x1b[33m", "?[2JEve\x1b[0;1;32m: hi\x1b[33m"},
    {"a text with a bell, a form feed and a backspace", "Ann\x1b[0;1;32m: a\x07" "b\x0c\x08" "c\x1b[33m",
     "Ann\x1b[0;1;32m: a?b??c\x1b[33m"},
    {"another colour is not the chat's own", "\x1b[30;40mAnn", "?[30;40mAnn"},
    {"a colour cut short", "Ann\x1b[0;1;3", "Ann?[0;1;3"},
    {"a lone escape at the end", "Ann\x1b", "Ann?"},
    {"CP437 graphics and letters stay", "\x81\xB0\xDB\xFE", "\x81\xB0\xDB\xFE"},
    {"NUL and DEL", std::string("a\0b\x7f", 4), "a?b?"},
};

TEST(ChatShownLine, ControlBytesAreStandInsButTheChatsOwnColours) {
  for (const ShownCase& c : ShownCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Std(ChatShownLine(PS(c.line))), c.shown);
  }
}

// ---- the chat file --------------------------------------------------------

std::string Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// As another node speaks: the chat file replaced with its line.
void AnotherNodeWrites(const std::string& line) {
  Write("swapfile.other", line + "\r\n");
  std::filesystem::rename("swapfile.other", "swapfile.~2H");
}

std::string ScreenRow(int row) { return LocalRowTrimmed(row); }

bool ScreenShows(const std::string& text) {
  for (int r = 1; r <= ScreenRows; ++r)
    if (ScreenRow(r).find(text) != std::string::npos) return true;
  return false;
}

class ChatDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    temp_.Enter();
    MachineStartForTest();  // GHOULRUN_CHAT_DIR unset: the current directory
    TestClearKeys();
    TestResetVideo();
    LocalAnsiInit();
    localEcho = true;
    localKeys = false;
    ctx_ = DoorContext{};
    ctx_.userName = PS("New");
    ctx_.lastKey = '!';
  }
  void TearDown() override { temp_.Leave(); }

  // Waits, letting the clock tick so the chat polls, until `done` holds.
  static bool WaitFor(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      TestTicks(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  TestTempDir temp_{"chat"};
  std::string dir_;
  DoorContext ctx_;
};

// One node's whole visit: its entry, its message, another node's line, a
// missing file, a huge one, and its leave line, each seen in the file and
// on the local screen.
TEST_F(ChatDir, AVisitThroughTheChatFile) {
  std::thread chat([this] { NodeChat(ctx_); });

  ASSERT_TRUE(WaitFor([] { return Read("swapfile.~2H") == "\x1b[35m+New\r\n\r\n"; })) << Read("swapfile.~2H");
  ASSERT_TRUE(WaitFor([] { return ScreenShows("+New"); })) << "its own entry line";

  TestPushKeys({'h', 'i', '\r'});
  ASSERT_TRUE(WaitFor([] { return Read("swapfile.~2H") == "New\x1b[0;1;32m: hi\x1b[33m\r\n"; }))
      << Read("swapfile.~2H");
  ASSERT_TRUE(WaitFor([] { return ScreenShows("New: hi"); }));

  AnotherNodeWrites("Other\x1b[0;1;32m: hello\x1b[33m");
  ASSERT_TRUE(WaitFor([] { return ScreenShows("Other: hello"); }));

  // A missing file and a huge one without a line end: the chat goes on.
  std::filesystem::remove("swapfile.~2H");
  TestTicks(3);
  Write("swapfile.~2H", std::string(1 << 20, 'w'));
  ASSERT_TRUE(WaitFor([] { return ScreenShows(std::string(80, 'w')); }));
  AnotherNodeWrites("Other\x1b[0;1;32m: still here\x1b[33m");
  ASSERT_TRUE(WaitFor([] { return ScreenShows("Other: still here"); }));

  TestPushKeys({'a', 8, '/', 'x'});
  ASSERT_TRUE(WaitFor([] { return Read("swapfile.~2H") == "\x1b[36m-New\r\n"; }))
      << "the leave line is in the file during the wait";
  chat.join();
  EXPECT_FALSE(std::filesystem::exists("swapfile.~2H"));
  EXPECT_EQ(ctx_.lastKey, 'x');
  EXPECT_EQ(ScreenRow(1), "/x");
}

// A line from another node with sequences in its name and text: the chat
// shows them as stand-ins, so the screen is not cleared and the line before
// it stays; a control byte typed here is echoed as a stand-in too, and goes
// into the file as it is.
TEST_F(ChatDir, SequencesInALineReachNoScreen) {
  std::thread chat([this] { NodeChat(ctx_); });
  ASSERT_TRUE(WaitFor([] { return ScreenShows("+New"); }));
  AnotherNodeWrites("\x1b]0;x\x07" "Eve\x1b[0;1;32m: \x1b[2J\x0c" "boo\x1b[33m");
  EXPECT_TRUE(WaitFor([] { return ScreenShows("?]0;x?Eve: ?[2J?boo"); }));
  EXPECT_TRUE(ScreenShows("+New")) << "the screen was cleared";
  TestPushKeys({'a', 7, 'b'});
  EXPECT_TRUE(WaitFor([] { return ScreenRow(1) == "a?b"; })) << ScreenRow(1);
  TestPushKeys({'\r'});
  EXPECT_TRUE(WaitFor([] { return Read("swapfile.~2H") == "New\x1b[0;1;32m: a\x07" "b\x1b[33m\r\n"; }))
      << Read("swapfile.~2H");
  TestPushKeys({'/', 'x'});
  chat.join();
}

// The sysop's keys in the chat act as at every wait: F3 switches the local
// echo, a cursor key is dropped whole (neither its 0 nor its scan code is
// typed), and ';', '<' and '=' typed at the keyboard are text.
TEST_F(ChatDir, TheSysopsKeysActAndOtherKeysAreTyped) {
  // In the buffer before the chat reads: the test pushes a function key's
  // two codes one at a time, where the keyboard pushes them as one.
  const bool echo = localEcho;
  TestPushKeys({0, 0x48, 'a', 0, 0x50, ';', '<', '=', 0, 0x3D, '\r'});  // Up, a, Down, ; < =, F3, Enter
  std::thread chat([this] { NodeChat(ctx_); });
  EXPECT_TRUE(WaitFor([] { return Read("swapfile.~2H") == "New\x1b[0;1;32m: a;<=\x1b[33m\r\n"; }))
      << Read("swapfile.~2H");
  EXPECT_NE(localEcho, echo) << "F3 did not switch the echo";
  TestPushKeys({'/', 'x'});
  chat.join();
  localEcho = echo;
}

// "/x" leaves only as the whole line, without Enter: after another
// character it is text, and the keys after it stay unread when it leaves.
TEST_F(ChatDir, SlashXLeavesOnlyAtTheStartOfTheLine) {
  TestPushKeys({'a', '/', 'x', 8, 8, 8, '/', 'x', 'z'});
  NodeChat(ctx_);
  EXPECT_EQ(ctx_.lastKey, 'x');
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'z');
  EXPECT_FALSE(std::filesystem::exists("swapfile.~2H"));
}

// What another local user might plant under the chat file's name: each is
// refused with a local message, nothing is written through it, and the
// user is back at the menu at once.
TEST_F(ChatDir, APlantedChatFileIsRefused) {
  struct Plant {
    const char* what;
    std::function<void()> make;
  };
  const Plant plants[] = {
      {"a symbolic link", [] { std::filesystem::create_symlink("victim", "swapfile.~2H"); }},
      {"a dangling symbolic link", [] { std::filesystem::create_symlink("nowhere", "swapfile.~2H"); }},
      {"a hard link", [] { std::filesystem::create_hard_link("victim", "swapfile.~2H"); }},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("swapfile.~2H", 0666), 0); }},
      {"a directory", [] { std::filesystem::create_directory("swapfile.~2H"); }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    std::error_code ec;
    std::filesystem::remove_all("swapfile.~2H", ec);
    std::filesystem::remove("nowhere", ec);
    Write("victim", "secret\r\n");
    TestResetVideo();
    p.make();

    NodeChat(ctx_);

    EXPECT_EQ(Read("victim"), "secret\r\n");
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status("swapfile.~2H")));
    EXPECT_TRUE(ScreenShows("chat refused")) << ScreenRow(1);
    EXPECT_EQ(ctx_.lastKey, '!');
  }
}

// A link put in the file's place while the chat runs: the next poll refuses
// it, and the chat ends without writing through it.
TEST_F(ChatDir, ALinkPlantedDuringTheChatEndsIt) {
  Write("victim", "secret\r\n");
  std::thread chat([this] { NodeChat(ctx_); });
  ASSERT_TRUE(WaitFor([] { return Read("swapfile.~2H") == "\x1b[35m+New\r\n\r\n"; }));
  std::filesystem::create_symlink("victim", "swapfile.planted");
  std::filesystem::rename("swapfile.planted", "swapfile.~2H");
  bool refused = WaitFor([] { return ScreenShows("chat refused"); });
  if (!refused) TestPushKeys({'/', 'x'});
  chat.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(Read("victim"), "secret\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink("swapfile.~2H"));
  EXPECT_EQ(ctx_.lastKey, 0);
}

TEST_F(ChatDir, ThePollDoesNotFollowALink) {
  Write("victim", "secret\r\n");
  std::filesystem::create_symlink("victim", "swapfile.~2H");
  TextFile f;
  EXPECT_EQ(SharedOpenRead(f, PS("swapfile.~2H")), SharedRefused);
  EXPECT_EQ(SharedOpenRead(f, PS("absent")), SharedMissing);
}

TEST_F(ChatDir, TheCreatedFileIsForOwnerAndGroupOnly) {
  for (mode_t mask : {0000, 0022, 0027, 0077}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove("swapfile.~2H");
    mode_t old = umask(mask);
    TextFile f;
    int r = SharedCreate(f, PS("swapfile.~2H"));
    umask(old);
    ASSERT_EQ(r, SharedOk);
    TextWriteLine(f, "x");
    TextClose(f);
    struct stat st{};
    ASSERT_EQ(stat("swapfile.~2H", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
    EXPECT_EQ(Read("swapfile.~2H"), "x\r\n");
  }
}

TEST_F(ChatDir, CreatingEmptiesAnExistingFile) {
  Write("swapfile.~2H", "an old line that is longer\r\n");
  TextFile f;
  ASSERT_EQ(SharedCreate(f, PS("swapfile.~2H")), SharedOk);
  TextWriteLine(f, "new");
  TextClose(f);
  EXPECT_EQ(Read("swapfile.~2H"), "new\r\n");
}

// ---- a new line is a new file, renamed over the old ------------------------

// A node on this machine or another that reads the file while a line is
// written finds the old line or the new one, whole: the new line is written
// into a file beside it and renamed over the name. A reader that opened the
// file before still reads the old line; a write the disk fails leaves the
// old line and nothing beside it.
TEST_F(ChatDir, ANewLineIsWrittenBesideAndRenamedOver) {
  const auto names = [] {
    std::vector<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(".")) n.push_back(e.path().filename().string());
    return n;
  };
  Write("swapfile.~2H", "an old line that is longer\r\n");
  struct stat before{};
  ASSERT_EQ(stat("swapfile.~2H", &before), 0);
  std::ifstream reader("swapfile.~2H", std::ios::binary);  // a poll in progress
  TextFile f;
  const mode_t old = umask(0027);
  const int written = SharedRewrite(f, PS("swapfile.~2H"), "new\r\n");
  umask(old);
  ASSERT_EQ(written, SharedOk);
  EXPECT_EQ(SharedClose(f), SharedOk);
  EXPECT_EQ(Read("swapfile.~2H"), "new\r\n");
  std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "an old line that is longer\r\n") << "the old file was changed in place";
  struct stat after{};
  ASSERT_EQ(stat("swapfile.~2H", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"swapfile.~2H"});

  // The first close is the look at the old file; the second, the new
  // file's, reports a late write error.
  struct Fault {
    sys::Call call;
    int n, err;
  };
  for (const Fault& c : {Fault{sys::Call::Write, 1, ENOSPC}, Fault{sys::Call::Close, 2, EIO},
                         Fault{sys::Call::Rename, 1, EROFS}}) {
    SCOPED_TRACE(c.err);
    sys::TestFailCall(c.call, c.n, c.err);
    EXPECT_EQ(SharedRewrite(f, PS("swapfile.~2H"), "a line the disk refuses\r\n"), SharedFailed);
    sys::TestClearFaults();
    EXPECT_EQ(Read("swapfile.~2H"), "new\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"swapfile.~2H"});
  }
}

// A stale handle (ESTALE) is what a network file system's client gives for
// a file that another client's new line has replaced: a poll that meets it
// changes nothing and the chat goes on; writing a line over it is no
// failure either.
TEST_F(ChatDir, AStaleHandleAtAPollChangesNothing) {
  Write("swapfile.~2H", "a line\r\n");
  for (sys::Call call : {sys::Call::Open, sys::Call::Fstat, sys::Call::Read}) {
    SCOPED_TRACE(static_cast<int>(call));
    PString line = PS("(kept)");
    sys::TestFailCall(call, 1, ESTALE);
    EXPECT_EQ(SharedReadFirstLine(PS("swapfile.~2H"), line), SharedMissing);
    sys::TestClearFaults();
    EXPECT_EQ(Std(line), "(kept)");
  }
  TextFile f;
  sys::TestFailCall(sys::Call::Open, 1, ESTALE);  // the look at the old file
  EXPECT_EQ(SharedRewrite(f, PS("swapfile.~2H"), "next\r\n"), SharedOk);
  sys::TestClearFaults();
  EXPECT_EQ(Read("swapfile.~2H"), "next\r\n");
}

// ---- the poll reads one line, and no more of the file ----------------------

struct FirstLineCase {
  const char* what;
  std::string contents;
  int result;
  std::string line;  // as read; "(kept)" for a line left unchanged
};

std::string Cycle(uint8_t from, uint8_t to, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s.push_back(static_cast<char>(from + i % (to - from + 1)));
  return s;
}

const FirstLineCase FirstLineCases[] = {
    {"a line with CR LF", "abc\r\nnext\r\n", SharedOk, "abc"},
    {"a line with LF alone", "abc\nnext\n", SharedOk, "abc"},
    // A first line that has not ended yet is none: its writer's bytes may
    // still be on their way.
    {"a line without its end is not yet one", "abc", SharedEmpty, "(kept)"},
    {"an empty first line", "\r\nnext\r\n", SharedOk, ""},
    {"Ctrl-Z ends the line and the file", "ab\x1a" "cd\r\n", SharedOk, "ab"},
    {"an empty file", "", SharedEmpty, "(kept)"},
    {"Ctrl-Z first", "\x1a" "abc\r\n", SharedEmpty, "(kept)"},
    {"a huge file without a line end", std::string(4 << 20, 'w'), SharedOk, std::string(255, 'w')},
    {"a long line is cut at 255", std::string(300, 'v') + "\r\n", SharedOk, std::string(255, 'v')},
    {"exactly 255 and its end", std::string(255, 'u') + "\r\n", SharedOk, std::string(255, 'u')},
    {"binary bytes up to a line end", std::string("\x01\x02\xff\x80\x1b[", 6) + "\rz", SharedOk,
     std::string("\x01\x02\xff\x80\x1b[", 6)},
    // NULs are bytes a network file system shows before they have come.
    {"a NUL in the line is not yet one", std::string(92, '\0') + "\r\n", SharedEmpty, "(kept)"},
    {"a NUL after some text", std::string("ab\0c\r\n", 6), SharedEmpty, "(kept)"},
    {"a NUL past the line end is not read", std::string("abc\r\n\0\0", 7), SharedOk, "abc"},
    {"binary bytes without one", Cycle(0x80, 0xFF, 1 << 16), SharedOk, Cycle(0x80, 0xFF, 255)},
};

TEST_F(ChatDir, TheFirstLineIsReadAndNothingPastIt) {
  for (const FirstLineCase& c : FirstLineCases) {
    SCOPED_TRACE(c.what);
    Write("swapfile.~2H", c.contents);
    PString line = PS("(kept)");
    sys::TestClearFaults();
    EXPECT_EQ(SharedReadFirstLine(PS("swapfile.~2H"), line), c.result);
    EXPECT_EQ(Std(line), c.line);
    // One read takes all a line can hold; a short file needs a second to
    // see its end. Reading the whole 4 MB line would take a thousand.
    EXPECT_LE(sys::TestCallCount(sys::Call::Read), 2);
    EXPECT_EQ(sys::TestCallCount(sys::Call::Open), sys::TestCallCount(sys::Call::Close)) << "closed again";
  }
  PString line = PS("(kept)");
  EXPECT_EQ(SharedReadFirstLine(PS("absent"), line), SharedMissing);
  EXPECT_EQ(Std(line), "(kept)");
}

// In the chat: while a huge file without a line end stands, every poll
// still makes a single read.
TEST_F(ChatDir, AHugeFileCostsOneReadAPoll) {
  std::thread chat([this] { NodeChat(ctx_); });
  ASSERT_TRUE(WaitFor([] { return ScreenShows("+New"); }));
  Write("swapfile.~2H", std::string(16 << 20, 'w'));
  ASSERT_TRUE(WaitFor([] { return ScreenShows(std::string(80, 'w')); }));

  sys::TestClearFaults();
  for (int i = 0; i < 20; ++i) {
    TestTicks(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int opens = sys::TestCallCount(sys::Call::Open);
  const int reads = sys::TestCallCount(sys::Call::Read);
  TestPushKeys({'/', 'x'});
  chat.join();
  EXPECT_GT(opens, 0) << "the chat polled";
  EXPECT_LE(reads, opens + 1) << "a poll read on through the file";
}

// An empty file changes nothing on the screen; a binary one shows its
// bytes up to the first line end or Ctrl-Z; the chat goes on after both.
TEST_F(ChatDir, AnEmptyOrBinaryChatFileDoesNotEndTheChat) {
  std::thread chat([this] { NodeChat(ctx_); });
  ASSERT_TRUE(WaitFor([] { return ScreenShows("+New"); }));
  AnotherNodeWrites("Other\x1b[0;1;32m: hello\x1b[33m");
  ASSERT_TRUE(WaitFor([] { return ScreenShows("Other: hello"); }));

  auto screen = [] {
    std::string all;
    for (int r = 1; r <= ScreenRows; ++r) all += ScreenRow(r) + "\n";
    return all;
  };
  const std::string before = screen();
  Write("swapfile.~2H", "");
  for (int i = 0; i < 10; ++i) {
    TestTicks(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(screen(), before) << "an empty file showed something";

  Write("swapfile.~2H", std::string("\x01\xB0\xB1\xB2" "bin\x1a" "after\r\n", 14));
  EXPECT_TRUE(WaitFor([] { return ScreenShows("\xB0\xB1\xB2" "bin"); })) << screen();
  EXPECT_FALSE(ScreenShows("after")) << "shown past the Ctrl-Z";

  AnotherNodeWrites("Other\x1b[0;1;32m: still here\x1b[33m");
  EXPECT_TRUE(WaitFor([] { return ScreenShows("Other: still here"); }));
  TestPushKeys({'/', 'x'});
  chat.join();
  EXPECT_EQ(ctx_.lastKey, 'x');
}

// ---- a chat file the door's user may not use ---------------------------------

// Another user's file kept to himself (a root-owned 0600 file planted in a
// sticky shared directory), or a directory the door may not write: the
// open or create fails with EACCES or EPERM. The chat is refused with a
// local message, at its start or at a poll in its middle, and the user is
// back at the menu: the call does not end in a run-time error.
TEST_F(ChatDir, AFileThisUserMayNotOpenIsRefused) {
  for (int err : {EACCES, EPERM}) {
    SCOPED_TRACE(err);
    {
      SCOPED_TRACE("creating the entry line");
      TestResetVideo();
      ctx_.lastKey = '!';
      sys::TestFailCall(sys::Call::Open, 1, err);
      NodeChat(ctx_);
      EXPECT_TRUE(sys::TestFaultFired());
      sys::TestClearFaults();
      EXPECT_TRUE(ScreenShows("may not be used by this node: chat refused")) << ScreenRow(1);
      EXPECT_EQ(ctx_.lastKey, '!');
      EXPECT_FALSE(std::filesystem::exists("swapfile.~2H"));
    }
    {
      SCOPED_TRACE("a poll in the chat");
      TestResetVideo();
      std::thread chat([this] { NodeChat(ctx_); });
      ASSERT_TRUE(WaitFor([] { return ScreenShows("+New"); }));
      sys::TestFailCall(sys::Call::Open, 1, err, true);
      bool refused = WaitFor([] { return ScreenShows("chat refused"); });
      sys::TestClearFaults();
      if (!refused) TestPushKeys({'/', 'x'});
      chat.join();
      EXPECT_TRUE(refused);
      EXPECT_EQ(ctx_.lastKey, 0);
      std::filesystem::remove("swapfile.~2H");
    }
  }
}

TEST_F(ChatDir, EmptyingAFileThatTakesNoWritesIsRefused) {
  Write("swapfile.~2H", "old\r\n");
  TextFile f;
  sys::TestFailCall(sys::Call::Ftruncate, 1, EPERM);  // append-only, immutable
  EXPECT_EQ(SharedCreate(f, PS("swapfile.~2H")), SharedDenied);
  sys::TestClearFaults();
  EXPECT_EQ(Read("swapfile.~2H"), "old\r\n");
}

// Another user's chat file in a sticky directory cannot be erased by this
// node: it is left, and the chat ends as usual.
TEST_F(ChatDir, AFileThatCannotBeErasedIsLeft) {
  TestPushKeys({'/', 'x'});
  sys::TestFailCall(sys::Call::Unlink, 1, EPERM);
  NodeChat(ctx_);
  EXPECT_TRUE(sys::TestFaultFired());
  sys::TestClearFaults();
  EXPECT_EQ(ctx_.lastKey, 'x');
  EXPECT_EQ(Read("swapfile.~2H"), "\x1b[36m-New\r\n");
}

// ---- a disk that fails the chat ---------------------------------------------

// A read-only or full disk, or a failing drive: whichever write or read of
// the chat file the system fails, the chat ends with a local message and
// the user is back at the menu. The call goes on (NodeChat returns).
TEST_F(ChatDir, AFileTheSystemFailsEndsTheChatNotTheCall) {
  struct FailCase {
    const char* what;
    sys::Call call;
    int err;
    bool inTheChat;  // armed once the chat runs, else before it starts
  };
  const FailCase cases[] = {
      {"a read-only disk at the entry line", sys::Call::Open, EROFS, false},
      {"a read-only disk that renames nothing", sys::Call::Rename, EROFS, false},
      {"a full disk at the entry line", sys::Call::Write, ENOSPC, false},
      {"a full quota at the entry line", sys::Call::Write, EDQUOT, false},
      {"a full disk at a message", sys::Call::Write, ENOSPC, true},
      {"a read-only disk in the chat", sys::Call::Open, EROFS, true},
      {"a failing drive at a poll", sys::Call::Read, EIO, true},
      {"a late write error at the close", sys::Call::Close, EIO, true},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("swapfile.~2H");
    TestResetVideo();
    TestClearKeys();
    ctx_.lastKey = '!';
    if (!c.inTheChat) {
      sys::TestFailCall(c.call, 1, c.err, true);
      NodeChat(ctx_);
      sys::TestClearFaults();
      EXPECT_EQ(ctx_.lastKey, '!');
    } else {
      std::thread chat([this] { NodeChat(ctx_); });
      ASSERT_TRUE(WaitFor([] { return ScreenShows("+New"); }));
      sys::TestFailCall(c.call, 1, c.err, true);
      TestPushKeys({'h', 'i', '\r'});
      const bool ended = WaitFor([] { return ScreenShows("cannot be used"); });
      sys::TestClearFaults();
      if (!ended) TestPushKeys({'/', 'x'});
      chat.join();
      EXPECT_TRUE(ended);
      EXPECT_EQ(ctx_.lastKey, 0);
    }
    EXPECT_TRUE(ScreenShows("Chat file swapfile.~2H cannot be used (")) << ScreenRow(1) << ScreenRow(2);
    EXPECT_TRUE(ScreenShows("): chat ends"));
  }
}

// ---- every way out writes the leave line -------------------------------------

// The call ends in the chat: the time is used up (exit code 2), the BBS
// sends SIGTERM (128 + the signal), or SIGHUP, the caller hanging up (0). The exit procedure writes the
// leave line; here the erase after it is made to fail, so the line stays
// in the file to be read.
TEST_F(ChatDir, EveryWayOutOfTheChatWritesTheLeaveLine) {
  struct WayOut {
    const char* what;
    void (*arm)();
    int exitCode;
  };
  const WayOut ways[] = {
      {"the time limit", [] { TimeLeftTicks.store(-1); }, 2},
      {"SIGTERM", [] { raise(SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", [] { raise(SIGHUP); }, 0},
      {"the sysop's F1", [] { TestPushKeys({0, 0x3B}); }, 3},
  };
  // The file the ending child leaves is read here, in this test's folder:
  // the child is a fork that shares it (the clock thread is stopped, so
  // the fork has every thread the chat needs), not a fresh process that
  // would make a folder of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const WayOut& w : ways) {
    SCOPED_TRACE(w.what);
    std::filesystem::remove("swapfile.~2H");
    EXPECT_EXIT(
        {
          TestCatchSignals();
          TimeLeftTicks.store(1092 * 60);
          sys::TestFailCall(sys::Call::Unlink, 1, EPERM, true);
          w.arm();
          NodeChat(ctx_);
          _exit(50);  // the chat went on
        },
        ::testing::ExitedWithCode(w.exitCode), "");
    EXPECT_EQ(Read("swapfile.~2H"), "\x1b[36m-New\r\n");
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TimeLeftTicks.store(1092 * 60);
}

}  // namespace
