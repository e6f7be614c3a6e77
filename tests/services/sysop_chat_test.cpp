// The sysop's chat: the chat screen as a table of keys typed by both sides
// and the rows they leave on the local screen; and the chat as the call
// guard holds it with a caller on a scripted line: the chat key, the
// caller's time and the play clock held, what ends it, a flooding caller.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/serial.h"
#include "services/call_guard.h"
#include "services/sysop_chat.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/bus/uart.h"
#include "platform/devices/video.h"
#include "tests/caller_port.h"
#include "tests/local_screen.h"

namespace {

constexpr uint8_t BrightYellow = 0x0E, BrightCyan = 0x0B;

// ---- the chat screen ---------------------------------------------------------

struct Typed {
  ChatSide side;
  std::string keys;
};

struct ScreenCase {
  const char* what;
  std::vector<Typed> typed;
  std::map<int, std::string> rows;  // row -> its text, trailing blanks cut
  std::map<int, uint8_t> attrs;     // row -> the attribute of its first cell
};

std::string Times(int n, char c) { return std::string(static_cast<size_t>(n), c); }

std::vector<Typed> Lines(int n) {
  std::vector<Typed> typed;
  for (int i = 1; i <= n; ++i) typed.push_back({ChatSide::Sysop, "line " + std::to_string(i) + "\r"});
  return typed;
}

std::vector<Typed> LastRowFilled() {
  std::vector<Typed> typed = Lines(20);
  typed.push_back({ChatSide::Sysop, "line 21"});
  return typed;
}

class ChatScreenTable : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    ConsoleInit();
    localKeys = false;
    localEcho = true;
  }
};

TEST_F(ChatScreenTable, KeysOfBothSidesLeaveTheseRows) {
  const Typed lastOfPage{ChatSide::Caller, "after the page"};
  std::vector<Typed> fullPage = Lines(21);
  fullPage.push_back(lastOfPage);
  const ScreenCase cases[] = {
      {"each side's lines in its colour",
       {{ChatSide::Sysop, "Hello"}, {ChatSide::Sysop, "\r"}, {ChatSide::Caller, "Hi there"}},
       {{1, " Chat with the SysOp"}, {3, "Hello"}, {4, "Hi there"}},
       {{3, BrightYellow}, {4, BrightCyan}}},
      {"the other side's text begins a new line",
       {{ChatSide::Sysop, "ab"}, {ChatSide::Caller, "cd"}, {ChatSide::Sysop, "e"}},
       {{3, "ab"}, {4, "cd"}, {5, "e"}},
       {{3, BrightYellow}, {4, BrightCyan}, {5, BrightYellow}}},
      {"a word past column 79 moves to the next line whole",
       {{ChatSide::Caller, Times(70, 'a') + " " + Times(10, 'b') + " c"}},
       {{3, Times(70, 'a')}, {4, Times(10, 'b') + " c"}},
       {{4, BrightCyan}}},
      {"a word longer than the line breaks at column 79",
       {{ChatSide::Sysop, Times(85, 'x')}},
       {{3, Times(79, 'x')}, {4, Times(6, 'x')}},
       {}},
      {"a blank at the wrap begins the next line and is dropped",
       {{ChatSide::Sysop, Times(79, 'a') + " b"}},
       {{3, Times(79, 'a')}, {4, "b"}},
       {}},
      {"backspace takes back the side's own last character only",
       {{ChatSide::Sysop, "abc\b"}, {ChatSide::Caller, "\b\x7f"}, {ChatSide::Sysop, "\bX"}},
       {{3, "aX"}, {4, ""}},
       {}},
      {"backspace on an empty line does nothing, Enter leaves an empty row",
       {{ChatSide::Sysop, "\b\ra\r\rb"}},
       {{3, ""}, {4, "a"}, {5, ""}, {6, "b"}},
       {}},
      {"control characters show nothing",
       {{ChatSide::Caller, "a\x01\x07\x0c\x1b" "b"}},
       {{3, "ab"}, {4, ""}},
       {}},
      {"the page begins anew after the last chat row", fullPage,
       {{1, " Chat with the SysOp"}, {3, "after the page"}, {4, ""}, {23, ""}},
       {{3, BrightCyan}}},
      {"the last chat row is row 23", LastRowFilled(),
       {{3, "line 1"}, {23, "line 21"}, {24, ""}},
       {}},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestResetVideo();
    ChatScreen screen;
    SendString(PS(ChatPage()));
    for (const Typed& t : c.typed)
      for (char k : t.keys) SendString(PS(ChatKey(screen, t.side, static_cast<uint8_t>(k))));
    for (const auto& [row, text] : c.rows) EXPECT_EQ(LocalRowTrimmed(row), text) << "row " << row;
    for (const auto& [row, attr] : c.attrs)
      EXPECT_EQ(VideoCellAt(1, row).attr, attr) << "row " << row;
  }
}

// ---- the chat held by the call guard ----------------------------------------

const std::vector<unsigned char> ChatKeyCodes = {0, ChatKeyScan};

class HeldChat : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    ASSERT_NO_FATAL_FAILURE(testport::OpenCallerPort());
    localEcho = true;
    ctx = DoorContext{};
    ctx.userName = PS("Joe Caller");
    TimeLeftTicks = 50000;
    GuardTicks = 0;
    InstallTickClock();
    TestClearKeys();
    AllowSysopChat();
    SysopChatHeld();
    TestLineSent(1);
  }
  void TearDown() override {
    TickClockExit();
    TestClearKeys();
    ClosePort();
    TestUnbindLines();
  }
  // What the caller was sent, once the bus has delivered it.
  std::string Sent() {
    TestSettlePorts();
    return TestLineSent(1);
  }
  DoorContext ctx;
};

TEST_F(HeldChat, BothSidesTalkAndTheSysopsEscEndsIt) {
  TestLineReceive(1, "hi\x1b[A!");  // the caller's cursor key is no text
  TestSettlePorts();
  std::vector<unsigned char> keys = ChatKeyCodes;
  for (char c : std::string("ok;<=>")) keys.push_back(static_cast<unsigned char>(c));  // F1..F3's characters are text
  keys.push_back(27);
  TestPushKeys(keys);
  ctx.lastKey = 'Q';
  CheckCall(ctx);

  const std::string sent = Sent();
  EXPECT_NE(sent.find(" Chat with the SysOp "), std::string::npos);
  EXPECT_NE(sent.find("\x1b[0;1;36mhi!"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\x1b[0;1;33mok;<=>"), std::string::npos) << sent;
  EXPECT_TRUE(SysopChatHeld());
  EXPECT_FALSE(SysopChatHeld()) << "told once";
  EXPECT_EQ(ctx.lastKey, 0) << "the wait goes on with no key";
  EXPECT_FALSE(SysopChatOpen());
}

TEST_F(HeldChat, TheChatKeyEndsItAsEscDoes) {
  std::vector<unsigned char> keys = ChatKeyCodes;
  keys.push_back('a');
  keys.insert(keys.end(), ChatKeyCodes.begin(), ChatKeyCodes.end());
  keys.push_back('z');  // after the chat: a key for the wait
  TestPushKeys(keys);
  CheckCall(ctx);
  EXPECT_TRUE(SysopChatHeld());
  EXPECT_NE(Sent().find("\x1b[0;1;33ma"), std::string::npos);
  EXPECT_TRUE(KeyPressed()) << "the key after the chat is left for the wait";
}

TEST_F(HeldChat, TheCallersTimeAndThePlayClockStandStill) {
  TimeLeftTicks = 5000;
  PlayTicks = 40;
  TestPushKeys(ChatKeyCodes);
  // While the chat is open, 300 ticks pass; then the sysop ends it.
  std::thread sysop([] {
    std::string seen;
    while (seen.find(" Chat with the SysOp ") == std::string::npos) {
      seen += TestLineSent(1);
      std::this_thread::yield();
    }
    TestTicks(300);
    TestPushKeys({27});
  });
  CheckCall(ctx);
  sysop.join();
  EXPECT_TRUE(SysopChatHeld());
  EXPECT_EQ(TimeLeftTicks.load(), 5000);
  EXPECT_EQ(PlayTicks.load(), 40);
}

TEST_F(HeldChat, ACallerFloodingTheLineDoesNotHoldOffTheSysop) {
  TestLineReceive(1, std::string(4000, 'x'));
  TestSettlePorts();
  std::vector<unsigned char> keys = ChatKeyCodes;
  keys.push_back(27);
  TestPushKeys(keys);
  CheckCall(ctx);
  EXPECT_TRUE(SysopChatHeld());
  // The ESC was read after the first handful of the caller's bytes.
  EXPECT_GT(ReceiveRing.count.load(), 3900);
}

TEST_F(HeldChat, NoChatWithoutAKeyWithoutACharacterCodeOrWithoutACaller) {
  struct Case {
    const char* what;
    bool port;
    std::vector<unsigned char> keys;
    uint8_t lastKey;  // what the wait is handed
  };
  const Case cases[] = {
      {"'>' shares the chat key's code and is a character", true, {'>'}, '>'},
      {"local play: nobody to chat with", false, ChatKeyCodes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.port) ClosePort();
    TestPushKeys(c.keys);
    TestPushKeys({27});  // were a chat opened, this would end it
    CheckCall(ctx);
    TestClearKeys();
    EXPECT_FALSE(SysopChatHeld());
    EXPECT_FALSE(SysopChatPending());
    EXPECT_EQ(ctx.lastKey, c.lastKey);
    EXPECT_EQ(Sent().find("Chat with the SysOp"), std::string::npos);
  }
}

TEST_F(HeldChat, AChatKeyAtAWaitThatCannotHoldItWaitsForTheNextCallGuard) {
  // At the waits that cannot hold a chat it is kept; the next call guard
  // that may holds it.
  TestPushKeys(ChatKeyCodes);
  EXPECT_EQ(TakeLocalKey(), 0) << "the node chat's key reader";
  EXPECT_TRUE(SysopChatPending());
  TestPushKeys({27});
  CheckCall(ctx);
  EXPECT_TRUE(SysopChatHeld());
  EXPECT_FALSE(SysopChatPending());
}

}  // namespace
