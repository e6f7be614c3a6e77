// The decoder of the sysop's key bytes, as a table: every row is fed whole
// and also split in two at every position (a sequence that arrives across
// two reads), and must give the same codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/devices_internal.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/tools/syscalls.h"

namespace {

using Codes = std::vector<int>;

struct KeyCase {
  const char* name;
  std::string bytes;
  bool timeout;       // the reader's short wait runs out after `bytes`
  std::string after;  // bytes that come after that
  Codes want;
  uint64_t waitMs = 50;  // how long the wait was, from the last byte
};

// The decoder's clock for the wait of a late CSI or SS3, moved by the rows.
uint64_t testNowMs = 0;
int64_t TestNow() { return static_cast<int64_t>(testNowMs) * 1'000'000; }

std::vector<KeyCase> KeyCases() {
  const std::string E = "\x1b";
  return {
      {"plain bytes", "aZ1 \r", false, "", {'a', 'Z', '1', ' ', 13}},
      {"control codes pass", "\x03\x08\x09", false, "", {3, 8, 9}},
      // A lone 0 would make the key after it read as a scan code.
      {"NUL is Ctrl-@, an extended key", std::string("\x00" "a", 2), false, "", {0, 3, 'a'}},
      {"DEL is backspace", "\x7f", false, "", {8}},
      {"xterm F1-F4", E + "OP" + E + "OQ" + E + "OR" + E + "OS", false, "", {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E}},
      {"vt F1-F5", E + "[11~" + E + "[12~" + E + "[13~" + E + "[14~" + E + "[15~", false, "",
       {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E, 0, 0x3F}},
      {"vt F6-F10", E + "[17~" + E + "[18~" + E + "[19~" + E + "[20~" + E + "[21~", false, "",
       {0, 0x40, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44}},
      {"linux console F1-F5", E + "[[A" + E + "[[B" + E + "[[C" + E + "[[D" + E + "[[E", false, "",
       {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E, 0, 0x3F}},
      {"CSI arrows", E + "[A" + E + "[B" + E + "[C" + E + "[D", false, "", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
      {"SS3 arrows", E + "OA" + E + "OB" + E + "OC" + E + "OD", false, "", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
      {"Home End", E + "[H" + E + "[F" + E + "OH" + E + "OF", false, "", {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
      {"tilde Home End (vt, rxvt)", E + "[1~" + E + "[4~" + E + "[7~" + E + "[8~", false, "",
       {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
      {"Ins Del PgUp PgDn", E + "[2~" + E + "[3~" + E + "[5~" + E + "[6~", false, "",
       {0, 0x52, 0, 0x53, 0, 0x49, 0, 0x51}},
      {"Ctrl-Up dropped whole", E + "[1;5A" + "x", false, "", {'x'}},
      {"Shift-F1 dropped whole", E + "[1;2P" + E + "O2P" + "y", false, "", {'y'}},
      {"modified tilde key dropped", E + "[5;3~" + "z", false, "", {'z'}},
      {"cursor-position report dropped", E + "[12;40R" + "k", false, "", {'k'}},
      {"device attributes dropped", E + "[?1;2c", false, "", {}},
      {"focus reports dropped", E + "[I" + E + "[O" + "f", false, "", {'f'}},
      {"F11 F12 dropped", E + "[23~" + E + "[24~", false, "", {}},
      {"bracketed paste passes the text", E + "[200~" + "hi!" + E + "[201~", false, "", {'h', 'i', '!'}},
      {"OSC up to BEL dropped", E + "]11;rgb:0000/0000/0000\a" + "q", false, "", {'q'}},
      {"OSC up to ST dropped", E + "]10;rgb:ffff/ffff/ffff" + E + "\\" + "w", false, "", {'w'}},
      {"DCS dropped", E + "P1$r0m" + E + "\\" + "d", false, "", {'d'}},
      {"Alt-key dropped whole", E + "x" + "y", false, "", {'y'}},
      {"rxvt Shift-key ends at $", E + "[2$" + "a", false, "", {'a'}},
      {"unknown SS3 dropped", E + "Oq" + "b", false, "", {'b'}},
      {"lone ESC after the wait", E, true, "", {27}},
      {"ESC ESC is Escape then a sequence", E + E + "[A", false, "", {27, 0, 0x48}},
      {"Escape then a later bracket is two keys", E, true, "[A", {27, '[', 'A'}},
      // A CSI or SS3 cut by the wait: its late rest is dropped with its
      // final; the ';' of a late Ctrl-Up would otherwise be the sysop's F1.
      {"a late Ctrl-Up is dropped whole", E + "[1", true, ";5A" "x", {'x'}},
      {"a late CSI final is dropped", E + "[1;", true, "A", {}},
      {"a late tilde key is dropped", E + "[2", true, "4~" "x", {'x'}},
      {"a late linux-console F-key is dropped", E + "[[", true, "A", {}},
      {"a late SS3 key is dropped", E + "O", true, "P" "y", {'y'}},
      {"a late modified SS3 key is dropped", E + "O5", true, "P", {}},
      {"a control byte still ends a late CSI and counts", E + "[1", true, "\r", {13}},
      {"ESC still opens a new sequence in a late CSI", E + "[1", true, E + "[A", {0, 0x48}},
      {"after a second a cut CSI is given up", E + "[1", true, ";5A", {';', '5', 'A'}, 1000},
      {"a lone ESC is Escape after the short wait still", E, true, "x", {27, 'x'}},
      {"a control byte ends a sequence and counts", E + "[1\r", false, "", {13}},
      {"ESC inside a CSI starts a new one", E + "[1" + E + "[B", false, "", {0, 0x50}},
      {"UTF-8 typed by the sysop becomes CP437", "\xc3\xa9\xe2\x96\x91\xc2\xa3", false, "", {0x82, 0xB0, 0x9C}},
      {"UTF-8 without a CP437 glyph is no key", "\xe2\x82\xac" "\xf0\x9f\x98\x80" "e", false, "", {'e'}},
      {"a broken UTF-8 byte passes as itself", "\xc3" "a", false, "", {0xC3, 'a'}},
      {"a cut UTF-8 byte after the wait passes", "\xc3", true, "", {0xC3}},
      {"high bytes outside UTF-8 pass", "\x80\xff", false, "", {0x80, 0xFF}},
  };
}

Codes Drain() {
  Codes got;
  while (KeyPressed()) got.push_back(ReadKey());
  return got;
}

void FeedString(const std::string& s) {
  machine::KeyboardFeed(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    machine::KeyboardClear();
    testNowMs = 100000;
    sys::TestClock(TestNow);
  }
  void TearDown() override {
    machine::KeyboardClear();
    sys::TestClock(nullptr);
  }
};

TEST_F(KeyboardTest, DecodesWholeAndSplitFeeds) {
  for (const KeyCase& kc : KeyCases()) {
    for (size_t split = 0; split <= kc.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(kc.name) + ", split at " + std::to_string(split));
      machine::KeyboardClear();
      FeedString(kc.bytes.substr(0, split));
      FeedString(kc.bytes.substr(split));
      if (kc.timeout) {
        EXPECT_TRUE(machine::KeyboardDecoderPending());
        testNowMs += kc.waitMs;
        machine::KeyboardTimeout();
      }
      FeedString(kc.after);
      EXPECT_EQ(Drain(), kc.want);
    }
  }
}

TEST_F(KeyboardTest, ByteByByteIsTheSame) {
  for (const KeyCase& kc : KeyCases()) {
    SCOPED_TRACE(kc.name);
    machine::KeyboardClear();
    for (char b : kc.bytes) FeedString(std::string(1, b));
    if (kc.timeout) {
      testNowMs += kc.waitMs;
      machine::KeyboardTimeout();
    }
    FeedString(kc.after);
    EXPECT_EQ(Drain(), kc.want);
  }
}

TEST_F(KeyboardTest, NothingPendingOutsideASequence) {
  FeedString("abc");
  EXPECT_FALSE(machine::KeyboardDecoderPending());
  FeedString("\x1b[");
  EXPECT_TRUE(machine::KeyboardDecoderPending());
  FeedString("A");
  EXPECT_FALSE(machine::KeyboardDecoderPending());
  EXPECT_EQ(Drain(), (Codes{'a', 'b', 'c', 0, 0x48}));
  // A wait running out with nothing begun adds nothing.
  machine::KeyboardTimeout();
  EXPECT_FALSE(KeyPressed());
}

// The reader calls the timeout at every 50 ms of silence while a sequence
// is pending: a cut CSI stays pending, and drops its rest, until a second
// after it opened; then the next bytes are keys again.
TEST_F(KeyboardTest, ACutCsiStaysPendingForASecond) {
  FeedString("\x1b[1");
  for (int wait = 1; wait < 20; ++wait) {
    testNowMs += 50;
    machine::KeyboardTimeout();
    ASSERT_TRUE(machine::KeyboardDecoderPending()) << "after " << wait * 50 << " ms";
  }
  FeedString(";5");  // late parameter bytes keep it open
  testNowMs += 49;
  machine::KeyboardTimeout();
  EXPECT_TRUE(machine::KeyboardDecoderPending());
  testNowMs += 1;  // a second since the ESC [
  machine::KeyboardTimeout();
  EXPECT_FALSE(machine::KeyboardDecoderPending());
  FeedString("A");
  EXPECT_EQ(Drain(), Codes{'A'});
  // A lone ESC is not kept waiting so long.
  FeedString("\x1b");
  testNowMs += 50;
  machine::KeyboardTimeout();
  EXPECT_FALSE(machine::KeyboardDecoderPending());
  EXPECT_EQ(Drain(), Codes{27});
}

TEST_F(KeyboardTest, KeysComeOutInOrderAndPushAddsOne) {
  TestPushKeys({'x', 0, 0x3B});
  machine::KeyboardPush('y');
  EXPECT_EQ(Drain(), (Codes{'x', 0, 0x3B, 'y'}));
}

TEST_F(KeyboardTest, AFullBufferDropsWholeKeys) {
  // Fill to one short of the limit, then a function key cannot fit whole
  // and is dropped whole: a lone 0 would turn the next key into a scan code.
  for (int i = 0; i < 1023; ++i) machine::KeyboardPush('k');
  FeedString("\x1bOP");
  FeedString("z");
  Codes got = Drain();
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_EQ(got.back(), 'z');
  EXPECT_EQ(got[1022], 'k');
}

// Whole keys: the two codes of a key without a character code come as one
// (ExtendedKey + scan code), also when a ReadKey took its 0 before; the
// keys around it keep their codes, whatever their value.
TEST_F(KeyboardTest, WholeKeysKeepTheTwoCodesOfAKeyTogether) {
  FeedString("q\x1b[B" "P\x1b[6~" "H");  // q, Down, P, PgDn, H
  EXPECT_EQ(ReadWholeKey(), 'q');
  EXPECT_EQ(ReadWholeKey(), ExtendedKey + 0x50);
  EXPECT_EQ(ReadWholeKey(), 'P');
  EXPECT_EQ(ReadKey(), 0) << "the first code of PgDn";
  EXPECT_EQ(ReadWholeKey(), ExtendedKey + 0x51) << "its scan code is not a 'Q'";
  EXPECT_EQ(ReadWholeKey(), 'H');
  EXPECT_FALSE(KeyPressed());
  // A scan code that a ReadKey took in turn leaves nothing behind.
  FeedString("\x1bOPx");
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 0x3B);
  EXPECT_EQ(ReadWholeKey(), 'x');
  // A lone 0 put in by hand is a key without a scan code.
  TestPushKeys({0});
  EXPECT_EQ(ReadWholeKey(), ExtendedKey);
  EXPECT_FALSE(KeyPressed());
}

TEST_F(KeyboardTest, EveryKeyIsCountedEvenWhenTheBufferIsFull) {
  uint32_t before = KeysTyped();
  FeedString("ab\x1b[A");
  EXPECT_EQ(KeysTyped() - before, 3u);
  for (int i = 0; i < 1100; ++i) machine::KeyboardPush('k');
  EXPECT_EQ(KeysTyped() - before, 1103u);
}

TEST_F(KeyboardTest, ClearEmptiesBufferAndDecoder) {
  FeedString("ab\x1b[1");
  machine::KeyboardClear();
  EXPECT_FALSE(KeyPressed());
  EXPECT_FALSE(machine::KeyboardDecoderPending());
  // Nor does a half-read key survive it.
  FeedString("\x1b[A");
  EXPECT_EQ(ReadKey(), 0);
  machine::KeyboardClear();
  FeedString("~~");  // not the end of the dropped sequence
  EXPECT_EQ(ReadWholeKey(), '~') << "read as the scan code of the cleared key";
  EXPECT_EQ(Drain(), Codes{'~'});
}

}  // namespace
