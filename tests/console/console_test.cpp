// The console without a port and with a scripted one: the echo, the local
// keys, GetKey, carrier loss, DTR, CTS flow and the drain at exit.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/serial.h"
#include "platform/dos/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/bus/uart.h"
#include "platform/devices/video.h"
#include "tests/local_screen.h"
#include "tests/caller_port.h"

namespace {


std::string Row(int row) { return LocalRow(row); }

bool ScreenBlank() {
  for (int row = 1; row <= ScreenRows; ++row)
    if (Row(row) != std::string(80, ' ')) return false;
  return true;
}

class ConsoleWithoutPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform runs threads of its own (the clock, the bus): death
    // tests start a fresh process instead of forking this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MachineStartForTest();
    ConsoleInit();
    TestResetVideo();
  }
  void TearDown() override {
    localEcho = true;
    localKeys = true;
    ExitProc = nullptr;
  }
};

TEST_F(ConsoleWithoutPort, StartsWithEchoAndLocalKeysOnAndNoPort) {
  localEcho = false;
  localKeys = false;
  ConsoleInit();
  EXPECT_TRUE(localEcho);
  EXPECT_TRUE(localKeys);
  EXPECT_FALSE(portOpen.load());
}

TEST_F(ConsoleWithoutPort, SendCharWithTheEchoOffHasNoEffect) {
  localEcho = false;
  SendChar('A');
  SendString(PS("a whole line\r\n"));
  EXPECT_TRUE(ScreenBlank());
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleWithoutPort, SendStringEchoesEveryCharacterInOrder) {
  SendString(PS(""));
  EXPECT_EQ(WhereX(), 1) << "the empty string sent something";

  std::string text;
  for (int i = 0; i < 255; ++i) text += static_cast<char>('a' + i % 26);
  SendString(PS(text));
  EXPECT_EQ(Row(1), text.substr(0, 80));
  EXPECT_EQ(Row(2), text.substr(80, 80));
  EXPECT_EQ(Row(3), text.substr(160, 80));
  EXPECT_EQ(Row(4).substr(0, 15), text.substr(240));
  EXPECT_EQ(WhereX(), 16);
  EXPECT_EQ(WhereY(), 4);
}

TEST_F(ConsoleWithoutPort, GetKeyReadsTheLocalKeyboardOnlyWhileLocalKeysIsSet) {
  TestPushKeys({'x', 0, 0x3B});
  localKeys = false;
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyPressed()) << "the key was taken";

  localKeys = true;
  EXPECT_EQ(GetKey(), 'x');
  EXPECT_EQ(GetKey(), 0);     // a function key: 0 ...
  EXPECT_EQ(GetKey(), 0x3B);  // ... then its scan code
  EXPECT_EQ(GetKey(), 0) << "nothing waiting";
}

TEST_F(ConsoleWithoutPort, PortSideAnswersWithoutAPort) {
  EXPECT_TRUE(ReceiveEmpty());
  EXPECT_TRUE(TransmitRoom());
  EXPECT_FALSE(CarrierPresent());
  LowerDtr();
  RaiseDtr();
  EXPECT_FALSE(portOpen.load());
  // A full transmit ring matters only while a port is open.
  TransmitRing.count = TransmitSlots;
  EXPECT_TRUE(TransmitRoom());
  SendChar('z');
  EXPECT_EQ(VideoCellAt(1, 1).ch, 'z');
  TransmitRing.count = 0;
}

bool earlierRan = false;

TEST_F(ConsoleWithoutPort, ExitHandsOverToTheExitProcedureBeforeIt) {
  earlierRan = false;
  ExitProc = [] { earlierRan = true; };
  ConsoleInit();
  EXPECT_EQ(ExitProc, ConsoleExit);
  ConsoleExit();  // no port: nothing to drain or close
  ASSERT_NE(ExitProc, nullptr);
  EXPECT_NE(ExitProc, ConsoleExit);
  ExitProc();
  EXPECT_TRUE(earlierRan);
}

}  // namespace

// ---- with a port open on a scripted line ------------------------------------

class ConsoleWithPort : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MachineStartForTest();
    TestResetVideo();
    ASSERT_NO_FATAL_FAILURE(testport::OpenCallerPort());
    SetBaud(38400);
  }
  void TearDown() override {
    ClosePort();
    TestUnbindLines();
    localEcho = true;
    localKeys = true;
    ExitProc = nullptr;
  }
};

TEST_F(ConsoleWithPort, SendStringReachesTheCallerAndTheLocalScreen) {
  SendString(PS("Hello, caller"));
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), "Hello, caller");
  EXPECT_EQ(Row(1).substr(0, 13), "Hello, caller");

  localEcho = false;
  SendString(PS("unseen"));
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), "unseen") << "the echo flag changed what the caller got";
  EXPECT_EQ(Row(1).substr(13, 6), "      ");
}

TEST_F(ConsoleWithPort, GetKeyTakesTheCallersBytesAndNeverTheLocalKeyboard) {
  TestPushKeys({'l'});
  localKeys = true;
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(ReceiveEmpty());
  TestLineReceive(1, "ab");
  EXPECT_FALSE(ReceiveEmpty());
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyPressed()) << "the local key was taken";
  EXPECT_TRUE(CarrierPresent());
}

TEST_F(ConsoleWithPort, ALostCarrierEndsTheCallAtTheNextByteTaken) {
  TestLineSetCarrier(1, false);
  EXPECT_FALSE(CarrierPresent());
  EXPECT_EQ(GetKey(), 0) << "an empty ring answers 0 whatever the carrier";
  EXPECT_EXIT(
      {
        TestLineReceive(1, "x");
        GetKey();
        Halt(99);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleWithPort, DtrFollowsLowerAndRaise) {
  EXPECT_TRUE(TestLineDtr(1));
  LowerDtr();
  EXPECT_FALSE(TestLineDtr(1));
  RaiseDtr();
  EXPECT_TRUE(TestLineDtr(1));
}

TEST_F(ConsoleWithPort, SixteenBytesQueueWhileCtsIsLowAndLeaveWhenItRises) {
  TestLineSetCts(1, false);
  for (int i = 0; i < 16; ++i) SendChar(static_cast<uint8_t>('A' + i));
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), "");
  EXPECT_FALSE(TransmitRoom());
  TestLineSetCts(1, true);
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), "ABCDEFGHIJKLMNOP");
}

// The two real-time bounds of the port side. A death test's child that
// does not end within the alarm is killed by SIGALRM, so a bound that never
// ends fails its case instead of hanging the run.
constexpr unsigned HangAlarmSeconds = 20;

TEST_F(ConsoleWithPort, ASendThatWaitsForRoomEndsTheCallWhenTheCarrierGoes) {
  TestLineSetCts(1, false);
  for (int i = 0; i < 16; ++i) SendChar('x');
  EXPECT_EXIT(
      {
        alarm(HangAlarmSeconds);
        stalledLineMs = 24ull * 3600 * 1000;  // only the carrier can end this wait
        std::thread hangup([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          TestLineSetCarrier(1, false);
        });
        hangup.detach();
        SendChar('!');  // waits: the ring is full and CTS is low
        _exit(99);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        alarm(HangAlarmSeconds);
        stalledLineMs = 24ull * 3600 * 1000;
        TestLineSetCarrier(1, false);  // gone before the send starts waiting
        SendChar('!');
        _exit(99);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleWithPort, ASendOnAStalledLineEndsTheCallAtItsBound) {
  TestLineSetCts(1, false);
  for (int i = 0; i < 16; ++i) SendChar('x');
  EXPECT_EXIT(
      {
        alarm(HangAlarmSeconds);
        stalledLineMs = 100;
        SendChar('!');  // the carrier holds, CTS stays low: nothing leaves
        _exit(99);
      },
      ::testing::ExitedWithCode(0), "");
  // So too while the clock runs and its watch names no tick for an hour:
  // the wait's sleep ends at the bound, not at the clock's next tick.
  EXPECT_EXIT(
      {
        alarm(HangAlarmSeconds);
        stalledLineMs = 100;
        SetIntVec(0x1C, [] {});
        SetTickWatch(GetIntVec(0x1C), [] { return 65535u; });
        TestStartClock();
        SendChar('!');
        _exit(99);
      },
      ::testing::ExitedWithCode(0), "");
  // While bytes keep leaving, however slowly, the bound does not run out.
  stalledLineMs = 100;
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop.load()) {
      TestLineSetCts(1, true);  // one byte leaves, CTS drops with the next
      TestLineSetCts(1, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  for (int i = 0; i < 24; ++i) SendChar('y');  // about 24 x 30 ms > 100 ms
  stop.store(true);
  trickle.join();
  EXPECT_TRUE(portOpen.load());
  stalledLineMs = 60000;
}

TEST_F(ConsoleWithPort, ExitDrainStopsAtItsLimit) {
  drainLimitMs = 100;
  TestLineSetCts(1, false);  // nothing can leave
  SendString(PS("bye"));
  uint64_t started = MillisecondsNow();
  ConsoleExit();
  uint64_t waited = MillisecondsNow() - started;
  drainLimitMs = 2000;
  EXPECT_FALSE(portOpen.load());
  EXPECT_GE(waited, 100u) << "the drain gave up before its limit";
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), "");
}

TEST_F(ConsoleWithPort, ExitDrainStopsWhenTheCarrierDrops) {
  TestLineSetCts(1, false);
  SendString(PS("bye"));
  EXPECT_EXIT(
      {
        alarm(HangAlarmSeconds);
        drainLimitMs = 24ull * 3600 * 1000;  // only the carrier can end this drain
        std::thread hangup([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          TestLineSetCarrier(1, false);
        });
        ConsoleExit();
        hangup.join();
        _exit(portOpen.load() ? 98 : 7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(ConsoleWithPort, ExitLetsTheQueuedGoodbyeOutBeforeClosing) {
  TestLineSetCts(1, false);
  SendString(PS("Returning..."));  // queued: CTS is low
  TestSettlePorts();
  std::string sent = TestLineSent(1);
  std::thread rise([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TestLineSetCts(1, true);
  });
  ConsoleExit();
  rise.join();
  TestSettlePorts();
  sent += TestLineSent(1);
  EXPECT_FALSE(portOpen.load());
  EXPECT_EQ(sent, "Returning...");
}

// With GHOULRUN_PACE=1 the last byte of the goodbye sits in THR for its ten
// bit times after the ring is empty: the exit must wait for it too.
TEST(ConsolePaced, ExitLetsTheLastPacedByteOut) {
  MachineStartForTest();
  ClosePort();
  TestUnbindLines();
  ConsoleInit();
  localEcho = false;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0]), true));
  uint16_t status = 99;
  OpenPort(1, status, 4, 0);
  ASSERT_EQ(status, 0);
  SetBaud(2400);  // about 4 ms a byte
  const std::string goodbye = "\r\n\n\n\nReturning to the BBS...";
  SendString(PS(goodbye));
  ConsoleExit();
  TestUnbindLines();  // the line writes out what the UART sent, then stops
  shutdown(pair[0], SHUT_RDWR);
  std::string got;
  char buf[256];
  for (;;) {
    ssize_t n = read(pair[1], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(pair[0]);
  close(pair[1]);
  localEcho = true;
  ExitProc = nullptr;
  EXPECT_EQ(got, goodbye);
}
