// Start-up and the menu: the menu keys, the usage message, the clock
// installed and restored, the menu's flush and the intro's wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/local_ansi.h"
#include "console/serial.h"
#include "main/run_door.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/bus/uart.h"
#include "platform/devices/video.h"
#include "tests/caller_port.h"
#include "tests/temp_dir.h"
#include "tests/threadsafe_death_tests.h"

namespace {

TEST(MenuKeys, OnlyEnterBangHIPAndQ) {
  for (int key = 0; key < 256; ++key) {
    bool wanted = key == 13 || key == '!' || key == 'H' || key == 'I' || key == 'P' || key == 'Q';
    EXPECT_EQ(InMenuKeys(static_cast<uint8_t>(key)), wanted) << "key " << key;
  }
}

TEST(Desqview, PlainDosAnswersNotPresent) {
  MachineStartForTest();
  EXPECT_FALSE(DesqviewPresent());
}

TEST(RunDoorStart, AParameterEndingInAnotherCharacterGivesTheUsageAndExit0) {
  struct Case {
    const char* param;
    const char* stderrPattern;
  };
  const Case cases[] = {
      {"foo.txt", "foo\\.txt not found!"},
      {"C:\\BBS\\NODE1\\", "NODE1. not found!"},
      {"/bbs/node1/", "/bbs/node1/ not found!"},
      {"DOOR.SY", "DOOR\\.SY not found!\n[^\n]*The first parameter should be"},
  };
  for (const Case& c : cases) {
    const char* param = c.param;
    SCOPED_TRACE(param);
    EXPECT_EXIT(
        {
          MachineStartForTest({param});
          static DoorContext ctx;
          RunDoor(ctx);
          Halt(99);
        },
        ::testing::ExitedWithCode(0),
        c.stderrPattern);
  }
}

TEST(RunDoorStart, TheClockIsInstalledBeforeTheDispatchAndRestoredAtExit) {
  EXPECT_EXIT(
      {
        MachineStartForTest({"foo.txt"});
        ExitProc = [] { _exit(GetIntVec(0x1C) == TickHandler ? 8 : 7); };
        static DoorContext ctx;
        RunDoor(ctx);
      },
      ::testing::ExitedWithCode(7), "not found!");
}

}  // namespace

namespace {

TEST(MenuFlush, DiscardsAllTheCallerSentAndTwoLocalCodes) {
  MachineStartForTest();
  ASSERT_NO_FATAL_FAILURE(testport::OpenCallerPort());

  DoorContext ctx;
  ctx.lastKey = 'P';
  TestLineReceive(1, "\x1b[A\x1b[Bq");  // two cursor keys and a q
  TestPushKeys({0, 0x48, 'x'});         // local Up, then x
  FlushMenuKeys(ctx);
  EXPECT_TRUE(ReceiveEmpty()) << "bytes of the caller were left for the menu";
  EXPECT_EQ(ctx.lastKey, 0);
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'x') << "more than two local codes were discarded";

  ClosePort();
  TestUnbindLines();
  ExitProc = nullptr;
}

}  // namespace

namespace {

// Local play waits about a second before the intro: the ticks here come
// only from the test, one at a time with room in between for the door to
// look at StepTicks, and the intro must not be on the screen before the
// 19th. The door then shows the menu and leaves it on a local 'q'.
TEST(LocalPlay, TheIntroWaitsFor19Ticks) {
  MachineStartForTest();
  LocalAnsiInit();
  ConsoleInit();
  TestTempDir dir("local", true);
  std::ofstream("GHOULINT.ANS", std::ios::binary) << "INTRO";
  std::ofstream("GHMENU.ANS", std::ios::binary) << "MENU";

  // Row 1 holds the local-play line; the intro follows on row 2.
  auto introShown = [] { return VideoCellAt(1, 2).ch == 'I'; };
  auto menuShown = [] { return VideoCellAt(9, 2).ch == 'U'; };
  std::atomic<int> ticksBeforeIntro{-1};
  std::thread clock([&] {
    int ticks = 0;
    for (; ticks < 19; ++ticks) {
      for (int i = 0; i < 20 && !introShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (introShown()) break;
      TestTicks(1);
    }
    for (int i = 0; i < 5000 && !introShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (introShown()) ticksBeforeIntro = ticks;
    for (int i = 0; i < 5000 && !menuShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TestPushKeys({'q'});
  });
  static DoorContext ctx;
  RunDoor(ctx);
  clock.join();

  EXPECT_EQ(ticksBeforeIntro.load(), 19) << "-1: the intro never came";
  EXPECT_GE(TimeLeftTicks.load(), 131040 - 1) << "local play has its 120 minutes";
  EXPECT_EQ(ctx.userName, PS("SysOp"));
  while (ExitProc != nullptr) {
    ExitProcedure next = ExitProc;
    ExitProc = nullptr;
    next();
  }
}

}  // namespace
