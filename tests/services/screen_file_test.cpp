// Sending a screen file: every byte but the pause, the pause and its key, a
// missing file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "services/call_guard.h"
#include "services/screen_file.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/devices/video.h"
#include "tests/local_screen.h"
#include "tests/temp_dir.h"

namespace {

std::string Row(int row) { return LocalRowTrimmed(row); }

// The screen files here hold plain text only, so the local screen shows
// exactly the bytes sent whether or not the ANSI interpreter takes them.
class ScreenFile : public ::testing::Test {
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
    TestResetVideo();
    dir = temp.path();
    temp.Enter();
  }
  void TearDown() override {
    temp.Leave();
    ExitProc = nullptr;
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // Shows the screen; a pause that should not be there would wait for
  // ever, so after a few seconds a key ends it and the test fails.
  bool ShowWithRescue(const char* name) {
    std::atomic<bool> done{false}, rescued{false};
    std::thread rescue([&] {
      for (int i = 0; i < 500 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done.load()) {
        rescued = true;
        TestPushKeys({'z'});
      }
    });
    ShowScreen(ctx, PS(name));
    done = true;
    rescue.join();
    return !rescued.load();
  }
  DoorContext ctx;
  TestTempDir temp{"screens"};
  std::string dir;
};

TEST_F(ScreenFile, MissingFileGivesTheThreeLinesAndReturns) {
  ctx.lastKey = 'I';
  ShowScreen(ctx, PS("GHOULINF"));
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "Error! GHOULINF is missing, please tell the SysOp.");
  EXPECT_EQ(Row(4), "If you know what this was supposed to say,");
  EXPECT_EQ(Row(5), "please continue normally.");
  EXPECT_EQ(WhereY(), 6);
  EXPECT_EQ(ctx.lastKey, 'I');
}

TEST_F(ScreenFile, SendsEveryByteButThePause) {
  Write("PLAIN.ANS", "Line one\r\nLine two\x01 done");
  std::thread key([] {
    while (VideoCellAt(8, 2).ch != 'o') std::this_thread::yield();
    TestPushKeys({'k'});
  });
  ShowScreen(ctx, PS("PLAIN"));
  key.join();
  EXPECT_EQ(Row(1), "Line one");
  EXPECT_EQ(Row(2), "Line two done");
  EXPECT_FALSE(KeyPressed()) << "the key that ended the pause is swallowed";
  EXPECT_EQ(ctx.lastKey, 0) << "the screen's last byte is no key";
}

TEST_F(ScreenFile, PauseAtTheEndLeavesItsKeyInLastKey) {
  Write("INFO.ANS", "Info\x01");
  std::thread key([] {
    while (VideoCellAt(4, 1).ch != 'o') std::this_thread::yield();
    TestPushKeys({'q'});
  });
  ShowScreen(ctx, PS("INFO"));
  key.join();
  EXPECT_EQ(Row(1), "Info");
  EXPECT_EQ(ctx.lastKey, 'Q') << "the call guard upper-cases the local key";
  EXPECT_FALSE(KeyPressed());
}

TEST_F(ScreenFile, AKeyStopsTheSendingAndStaysWaiting) {
  // Without the mend, lastKey would hold the "Q" just sent and the menu
  // would end the call.
  Write("MENU.ANS", "QUIT IS NOT A CHOICE");
  TestPushKeys({'p'});
  ShowScreen(ctx, PS("MENU"));
  EXPECT_EQ(Row(1), "Q");
  EXPECT_NE(ctx.lastKey, 'Q');
  EXPECT_EQ(ctx.lastKey, 0);
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'p');
}

TEST_F(ScreenFile, APauseFirstTakesTheWaitingKeyAndGoesOn) {
  Write("FIRST.ANS", "\x01" "after");
  TestPushKeys({'x'});
  ShowScreen(ctx, PS("FIRST"));
  EXPECT_EQ(Row(1), "after");
  EXPECT_FALSE(KeyPressed());
}

TEST_F(ScreenFile, EmptyFileSendsNothing) {
  Write("EMPTY.ANS", "");
  ctx.lastKey = 'I';
  EXPECT_TRUE(ShowWithRescue("EMPTY"));
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(ctx.lastKey, 'I');
}

// A screen drawn in the last minute may lie over the warning (a sysop's
// screen need not clear first): the call guard sends it again after the
// screen, once. A missing screen draws nothing over it.
TEST_F(ScreenFile, TheLastMinuteWarningComesAgainAfterAScreen) {
  auto warnings = [] {
    int n = 0;
    for (int row = 1; row <= ScreenRows; ++row) n += Row(row).find("1 minute left.") != std::string::npos;
    return n;
  };
  Write("NOCLEAR.ANS", "\x1b[20;1H" + std::string(70, '#'));
  TimeLeftTicks = 900;
  CheckCall(ctx);
  ASSERT_EQ(warnings(), 1);
  ShowScreen(ctx, PS("NOCLEAR"));
  ASSERT_EQ(warnings(), 0) << "the screen did not draw over the warning";
  CheckCall(ctx);
  EXPECT_EQ(warnings(), 1) << "not sent again after the screen";
  TestResetVideo();
  CheckCall(ctx);
  EXPECT_EQ(warnings(), 0) << "sent again without a new screen";
  ShowScreen(ctx, PS("MISSING"));
  TestResetVideo();
  CheckCall(ctx);
  EXPECT_EQ(warnings(), 0) << "sent again after a screen that was not there";
}

std::string Sauce(uint8_t comments) {
  std::string record = "SAUCE00";
  record += std::string("Tombstones").append(35 - 10, ' ');  // title
  record += std::string(20, ' ');                             // author
  record += std::string(20, ' ');                             // group
  record += "20261222";                                       // date
  record += std::string("\x10\x27\x00\x00", 4);               // file size
  record += std::string("\x01\x01", 2);                       // character, ANSI
  record += std::string("\x50\x00\x18\x00", 4);               // 80 x 24
  record += std::string(4, '\0');
  record += static_cast<char>(comments);
  record += std::string("\x01", 1);                           // flags: a 01h byte
  record += std::string(22, '\0');
  return record;
}

TEST_F(ScreenFile, SauceRecordIsNeitherSentNorReadAsPauses) {
  ASSERT_EQ(Sauce(0).size(), 128u);
  std::string comment = "COMNT" + std::string("Drawn for the crypt \x01 with care").append(64 - 31, ' ') +
                        std::string(64, '\x01');
  struct Case {
    const char* what;
    std::string bytes;
    std::string row1;
  };
  const Case cases[] = {
      {"record alone", "Grave" + Sauce(0), "Grave"},
      {"Ctrl-Z and record", "Grave\x1a" + Sauce(0), "Grave"},
      {"Ctrl-Z, two comment lines and record", "Grave\x1a" + comment + Sauce(2), "Grave"},
      {"comment count without a comment block", "Grave\x1a" + Sauce(3), "Grave"},
      {"only a record", Sauce(0), ""},
      {"a record not at the end is text", "A" + Sauce(0).substr(0, 20) + "B", "A" + Sauce(0).substr(0, 20) + "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestResetVideo();
    Write("SAUCED.ANS", c.bytes);
    EXPECT_TRUE(ShowWithRescue("SAUCED")) << "a byte of the record was read as a pause";
    std::string shown = c.row1.substr(0, 79);
    EXPECT_EQ(Row(1).substr(0, shown.size()), shown);
    EXPECT_EQ(WhereY(), 1);
    EXPECT_EQ(WhereX(), static_cast<int>(c.row1.size()) + 1);
  }
}

TEST_F(ScreenFile, CtrlZWithoutARecordIsSent) {
  Write("CTRLZ.ANS", "ab\x1a");
  ShowScreen(ctx, PS("CTRLZ"));
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(VideoCellAt(3, 1).ch, 0x1A);
}

// The sysop's keys act during a pause through the call guard. The keys are
// all waiting before the pause begins (the file starts with it), so the
// pause reads them in order: the F3 flips the echo, and only the 'k' after
// it ends the pause, which leaves its upper-cased form in lastKey.
TEST_F(ScreenFile, LocalF3DuringAPauseFlipsTheEchoAndDoesNotEndIt) {
  struct Case {
    const char* what;
    std::vector<unsigned char> f3;
  };
  const Case cases[] = {
      {"F3 (0, 3Dh)", {0, 0x3D}},
      {"'='", {'='}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClearKeys();
    localEcho = true;
    ctx.lastKey = 0;
    Write("PAUSE.ANS", "\x01");
    std::vector<unsigned char> keys = c.f3;
    keys.push_back('k');
    TestPushKeys(keys);
    ShowScreen(ctx, PS("PAUSE"));
    EXPECT_EQ(ctx.lastKey, 'K') << "the pause ended before the key after F3";
    EXPECT_FALSE(KeyPressed());
    EXPECT_FALSE(localEcho);
  }
  localEcho = true;
}

TEST_F(ScreenFile, LocalF1DuringAPauseEndsTheProgramWithExit3) {
  struct Case {
    const char* what;
    std::vector<unsigned char> f1;
  };
  const Case cases[] = {
      {"F1 (0, 3Bh)", {0, 0x3B}},
      {"';'", {';'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> keys = c.f1;
    EXPECT_EXIT(
        {
          Write("PAUSE.ANS", "Wait\x01" "after");
          // Pushed once the pause is reached: a key waiting while "Wait"
          // is sent would stop the sending before the pause.
          std::thread key([&keys] {
            while (VideoCellAt(4, 1).ch != 't') std::this_thread::yield();
            TestPushKeys(keys);
          });
          key.detach();
          ShowScreen(ctx, PS("PAUSE"));
          _exit(VideoCellAt(1, 1).ch == 'W' && VideoCellAt(5, 1).ch == 'a' ? 7 : 8);
        },
        ::testing::ExitedWithCode(3), "");
  }
}

}  // namespace
