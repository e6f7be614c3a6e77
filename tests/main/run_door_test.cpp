#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
#include "console/serial.h"
#include "main/run_door.h"
#include "main/tick_clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/uart.h"

namespace {

// The platform runs threads of its own (the clock, the bus): death tests
// start a fresh process instead of forking this one.
const bool threadsafeDeathTests = [] {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return true;
}();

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
      {"DOOR.SY", "DOOR\\.SY not found!\nThe first parameter should be"},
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
  ClosePort();
  TestUnbindLines();
  ConsoleInit();
  localKeys = false;
  TestBindScriptedLine(1);
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);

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
