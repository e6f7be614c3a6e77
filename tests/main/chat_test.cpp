#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "console/console.h"
#include "console/local_ansi.h"
#include "main/node_chat.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/video.h"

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
    {"another control character is typed", "ab", 1, "ab\x01", "\x01"},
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

std::string ScreenRow(int row) {
  std::string s;
  for (int c = 1; c <= ScreenCols; ++c) s.push_back(static_cast<char>(VideoCellAt(c, row).ch));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

bool ScreenShows(const std::string& text) {
  for (int r = 1; r <= ScreenRows; ++r)
    if (ScreenRow(r).find(text) != std::string::npos) return true;
  return false;
}

class ChatDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ghoulrun-chat-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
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
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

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

  std::string dir_;
  std::filesystem::path old_;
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

}  // namespace
