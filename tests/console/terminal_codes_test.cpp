// The codes sent to a caller's terminal, by name, and sending to the caller
// alone.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/terminal_codes.h"
#include "platform/machine/machine.h"
#include "platform/devices/video.h"
#include "tests/local_screen.h"

namespace {

// One builder's result beside the exact bytes expected of it; what only labels a failure.
struct CodeCase {
  const char* what;
  PString codes;
  std::string bytes;
};

TEST(TerminalCodes, EachNamedCodeIsTheBytesACallersTerminalReads) {
  // Both goto builders take the row first. AnsiGoto(24, 75) spells the numbers as decimal digits,
  // while AvatarGoto(24, 80) puts each into one raw byte, 18h and 50h.
  const CodeCase cases[] = {
      {"goto, one digit each", AnsiGoto(2, 9), "\x1b[2;9H"},
      {"goto, two digits each", AnsiGoto(24, 75), "\x1b[24;75H"},
      {"home", AnsiHome(), "\x1b[H"},
      {"clear screen", AnsiClearScreen(), "\x1b[2J"},
      {"clear to line end", AnsiClearToLineEnd(), "\x1b[K"},
      {"up", AnsiUp(), "\x1b[A"},
      {"down", AnsiDown(), "\x1b[B"},
      {"right", AnsiRight(12), "\x1b[12C"},
      {"left", AnsiLeft(8), "\x1b[8D"},
      {"save", AnsiSavePosition(), "\x1b[s"},
      {"restore", AnsiRestorePosition(), "\x1b[u"},
      {"position request", AnsiAskPosition(), "\x1b[6n"},
      {"one attribute", AnsiColour({0}), "\x1b[0m"},
      {"attributes in order", AnsiColour({1, 37, 44}), "\x1b[1;37;44m"},
      {"attributes as text", AnsiColour("32"), "\x1b[32m"},
      {"AVATAR up", AvatarUp(), "\x16\x03"},
      {"AVATAR down", AvatarDown(), "\x16\x04"},
      // Coordinates as single bytes: 10 and 13 are not a line end here.
      {"AVATAR goto", AvatarGoto(10, 13), std::string("\x16\x08\x0a\x0d", 4)},
      {"AVATAR goto, far corner", AvatarGoto(24, 80), std::string("\x16\x08\x18\x50", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(Std(c.codes), c.bytes) << c.what;
}

class CallerOnly : public ::testing::Test {
 protected:
  SendRecord record;
  void SetUp() override {
    MachineStartForTest();
    ConsoleInit();
    TestResetVideo();
    // Hooked up last, so the record holds only what the test itself sends.
    sendRecord = &record;
  }
  void TearDown() override {
    // The record is a member of the fixture and dies with it, so the global pointer must not
    // outlive the test.
    sendRecord = nullptr;
    // The echo test ends on its "echo off" pass; without this the next test would inherit that
    // setting.
    localEcho = true;
  }
};

TEST_F(CallerOnly, BytesGoOutWithoutTheEchoWhichIsThenAsItWas) {
  for (bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echo on" : "echo off");
    // Emptied in place: sendRecord still points here, and each pass sees only its own bytes.
    record = SendRecord{};
    localEcho = echo;
    SendCallerOnly(PS("xy"));
    SendBell();
    EXPECT_EQ(localEcho, echo);
    EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()), "xy\a");
    // Holds in the "echo on" pass too: the echo is off while the bytes go out and is put back
    // afterwards.
    for (bool echoed : record.echoed) EXPECT_FALSE(echoed);
    EXPECT_EQ(LocalRowTrimmed(1), "");
  }
}

TEST_F(CallerOnly, CursorMovesSpeakTheCallersLanguage) {
  localEcho = true;
  SendCursorTo(true, 3, 7);
  SendCursorUp(true);
  SendCursorDown(true);
  EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()), "\x1b[3;7H\x1b[A\x1b[B");
  for (bool echoed : record.echoed) EXPECT_TRUE(echoed) << "the local interpreter must follow ANSI moves";

  record = SendRecord{};
  // With AVATAR the codes are not echoed, yet the local cursor must still follow: row 3, up to 2,
  // then twice down to 4, with the column staying at 7.
  SendCursorTo(false, 3, 7);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 3);
  SendCursorUp(false);
  EXPECT_EQ(WhereY(), 2);
  SendCursorDown(false);
  SendCursorDown(false);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 4);
  // Ten bytes: four for the goto and two for each of the three moves.
  EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()), std::string("\x16\x08\x03\x07\x16\x03\x16\x04\x16\x04", 10));
  for (bool echoed : record.echoed) EXPECT_FALSE(echoed) << "an AVATAR code reached the local screen";
  EXPECT_TRUE(localEcho);
}

}  // namespace
