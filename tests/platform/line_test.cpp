// The line bindings over real peers (a socketpair, a loopback TCP server, a
// telnet client of listen:, a pty pair for a device path and for stdio) and
// the telnet filter as a table. The door's side is reached through the UART
// registers alone, polled with a bounded wait, as the foreground would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_internal.h"
#include "platform/bus/line_caller.h"
#include "platform/bus/line_charset.h"
#include "platform/bus/line_fd.h"
#include "platform/bus/line_telnet.h"
#include "platform/bus/ports.h"
#include "platform/bus/uart.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/tools/syscalls.h"
#include "tests/platform/line_peer.h"

namespace {

using namespace linetest;

// ---- the telnet filter ----------------------------------------------------

struct TelnetCase {
  const char* name;
  std::string input;
  std::string data;
  std::string reply;
};

TEST(TelnetFilter, Table) {
  using namespace std::string_literals;
  const TelnetCase cases[] = {
      {"plain bytes pass", "abc"s, "abc"s, ""s},
      {"IAC IAC is one FF", "a\xff\xff" "b"s, "a\xff" "b"s, ""s},
      {"WILL of an option not offered is refused once", "\xff\xfb\x18x\xff\xfb\x18"s, "x"s,
       "\xff\xfe\x18"s},
      {"WILL BINARY agrees, no answer", "\xff\xfb\x00y"s, "y"s, ""s},
      {"DO of what was offered, no answer", "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00"s, ""s, ""s},
      {"DO of an option not offered is refused once", "\xff\xfd\x1f\xff\xfd\x1f"s, ""s,
       "\xff\xfc\x1f"s},
      {"WONT and DONT are removed", "\xff\xfc\x01\xff\xfe\x03z"s, "z"s, ""s},
      {"subnegotiation removed", "a\xff\xfa\x18\x00xterm\xff\xf0" "b"s, "ab"s, ""s},
      {"IAC IAC inside a subnegotiation does not end it", "\xff\xfa\x01\xff\xff\xf0\xff\xf0" "c"s,
       "c"s, ""s},
      {"two-byte commands removed", "\xff\xf1\xff\xf9\xff\xf3q"s, "q"s, ""s},
      {"CR NUL is one CR", "a\r\0b"s, "a\rb"s, ""s},
      {"CR LF is one CR", "a\r\nb"s, "a\rb"s, ""s},
      {"CR CR LF is two CRs", "\r\r\n"s, "\r\r"s, ""s},
      {"LF alone stays", "\n\n"s, "\n\n"s, ""s},
      {"garbage and escapes pass", "\x1b[6n\x01\x80\xfe"s, "\x1b[6n\x01\x80\xfe"s, ""s},
  };
  for (const TelnetCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool split : {false, true}) {
      machine::TelnetFilter filter;
      std::vector<uint8_t> data, reply;
      const auto* bytes = reinterpret_cast<const uint8_t*>(c.input.data());
      if (split) {
        for (size_t i = 0; i < c.input.size(); ++i) filter.Feed(bytes + i, 1, data, reply);
      } else {
        filter.Feed(bytes, c.input.size(), data, reply);
      }
      EXPECT_EQ(std::string(data.begin(), data.end()), c.data) << (split ? "byte by byte" : "whole");
      EXPECT_EQ(std::string(reply.begin(), reply.end()), c.reply) << (split ? "byte by byte" : "whole");
    }
  }
}

TEST(TelnetFilter, OutputDoublesFF) {
  std::vector<uint8_t> wire;
  for (uint8_t b : {0x41, 0xFF, 0x00, 0xFF}) machine::TelnetEscape(b, wire);
  EXPECT_EQ(wire, (std::vector<uint8_t>{0x41, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
}

// ---- syntax ------------------------------------------------------------------

TEST(BindingSyntax, Table) {
  const struct {
    const char* value;
    bool valid;
  } rows[] = {
      {"", true},                   {"stdio", true},         {"/dev/ttyS0", true},
      {"/dev/pts/3", true},         {"fd:0", true},          {"fd:7,telnet", true},
      {"tcp:127.0.0.1:2323", true}, {"tcp:bbs.lan:23,telnet", true},
      {"tcp:[::1]:23", true},       {"listen:2323", true},   {"listen:0.0.0.0:23", true},
      {"listen:[::1]:2323", true},  {"listen:2323,telnet", true},
      {"stdio,telnet", false},      {"fd:", false},          {"fd:x", false},
      {"fd:-1", false},             {"tcp:host", false},     {"tcp::23", false},
      {"tcp:host:0", false},        {"tcp:host:65536", false}, {"listen:", false},
      {"listen:port", false},       {"ttyS0", false},        {"/dev/ttyS0,telnet", false},
      {"STDIO", false},             {"udp:1.2.3.4:5", false},
      // character sets, after the telnet option or before it
      {"listen:2323,utf8", true},   {"listen:2323,cp437", true}, {"fd:5,telnet,utf8", true},
      {"fd:5,utf8,telnet", true},   {"stdio,utf8", true},    {"/dev/ttyS0,auto", true},
      {"tcp:bbs.lan:23,auto", true}, {"stdio,utf8,telnet", false}, {"fd:5,utf8,cp437", false},
      {"fd:5,utf8,utf8", false},    {"fd:5,telnet,telnet", false}, {"fd:5,latin1", false},
      {"fd:5,UTF8", false},         {",utf8", false},        {"utf8", false},
      // RLogin: on the lines that answer a call, never with telnet
      {"stdio,rlogin", true},       {"stdio,utf8,rlogin", true}, {"stdio,rlogin,utf8", true},
      {"fd:3,rlogin", true},        {"listen:513,rlogin", true}, {"listen:513,rlogin,cp437", true},
      {"tcp:bbs.lan:513,rlogin", false}, {"/dev/ttyS0,rlogin", false}, {"fd:3,rlogin,telnet", false},
      {"listen:513,telnet,rlogin", false}, {"stdio,rlogin,rlogin", false}, {"stdio,RLOGIN", false},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_EQ(machine::ComBindingValid(row.value, error), row.valid) << row.value;
    if (!row.valid) {
      EXPECT_NE(error.find("listen:[HOST:]PORT"), std::string::npos) << row.value;
    }
  }
}

// ---- bindings over real peers ---------------------------------------------

TEST_F(LineTest, UnopenableBindingAnswersAsMissingUart) {
  int closed = dup(0);
  close(closed);
  EXPECT_FALSE(TestBindLine(1, "fd:" + std::to_string(closed)));
  EXPECT_FALSE(TestBindLine(2, "/nonexistent/ttyS9"));
  EXPECT_FALSE(TestBindLine(3, "/dev/null"));  // not a terminal
  for (uint16_t base : {0x3F8, 0x2F8, 0x3E8}) {
    OutPort(base + 1, 0);
    EXPECT_EQ(InPort(base + 1), 0xFF) << std::hex << base;
  }
}

TEST_F(LineTest, FdSocketCarriesBothWaysAndHangsUp) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0])));
  EXPECT_TRUE(WaitMsr(0xB0, 0xB0));  // DCD, DSR, CTS
  PeerWrite(pair[1], "hi\xff\r\n");
  EXPECT_EQ(DoorReceive(5), "hi\xff\r\n");  // no telnet: bytes as they are
  EXPECT_TRUE(DoorSend("ok\xff"));
  EXPECT_EQ(PeerRead(pair[1], 3), "ok\xff");
  close(pair[1]);
  EXPECT_EQ(DoorReceive(NoCarrier.size()), NoCarrier);
  EXPECT_TRUE(WaitMsr(0x80, 0x00));
  EXPECT_TRUE(DoorSend("gone"));  // a line that is gone takes and drops bytes
  TestUnbindLines();
  close(pair[0]);
}

TEST_F(LineTest, FdRloginAnswersTheHandshakeThenCarriesPlainBytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The hand-shake and the first key come in one write, before the line.
  PeerWrite(pair[1], std::string("\0ann\0ann\0ansi-bbs/38400\0P\xff", 26));
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0]) + ",rlogin"));
  EXPECT_TRUE(LineCaller.arrived);
  EXPECT_EQ(LineCaller.name, "ann");
  EXPECT_EQ(LineCaller.board, "LOCAL");
  EXPECT_EQ(PeerRead(pair[1], 1), std::string(1, '\0'));  // the one NUL, no telnet offer
  EXPECT_EQ(DoorReceive(2), "P\xff");
  EXPECT_TRUE(DoorSend("ok\xff"));
  EXPECT_EQ(PeerRead(pair[1], 3), "ok\xff");  // FFh not doubled
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);

  // A telnet client's bytes are no hand-shake: one line, then the end.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  PeerWrite(pair[1], "\xff\xfd\x01login\r\n");
  EXPECT_FALSE(TestBindLine(1, "fd:" + std::to_string(pair[0]) + ",rlogin"));
  EXPECT_FALSE(LineCaller.arrived);
  EXPECT_EQ(PeerRead(pair[1], 100), "\x01Ghoulrun: no RLogin hand-shake.\r\n");
  EXPECT_TRUE(PeerSeesEnd(pair[1]));
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

TEST_F(LineTest, FdTelnetOffersFiltersAndEscapes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0]) + ",telnet"));
  EXPECT_EQ(PeerRead(pair[1], Offer.size()), OfferText());
  PeerWrite(pair[1], "\xff\xfd\x01" "a\xff\xff\r\n\xff\xfa\x18\x01\xff\xf0" "b");
  EXPECT_EQ(DoorReceive(4), "a\xff\rb");
  EXPECT_TRUE(DoorSend("\xffz"));
  EXPECT_EQ(PeerRead(pair[1], 3), "\xff\xffz");
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

// A caller's terminal in UTF-8: the CP437 graphics go out as their
// glyphs, the caller's characters come back as CP437; with ,auto the line
// finds out from the report that answers the door's request.
TEST_F(LineTest, FdCharsetsTranslateAndAutoFindsOutFromTheReport) {
  {
    SCOPED_TRACE("utf8 over telnet");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0]) + ",telnet,utf8"));
    EXPECT_EQ(PeerRead(pair[1], Offer.size()), OfferText());
    EXPECT_TRUE(DoorSend("\xdb\x1b[0m\xff"));
    EXPECT_EQ(PeerRead(pair[1], 9), "\u2588\x1b[0m\u00a0");
    PeerWrite(pair[1], "\xe2\x96\x91\xff\xffy");
    EXPECT_EQ(DoorReceive(3), "\xb0\xffy");
    TestUnbindLines();
    close(pair[0]);
    close(pair[1]);
  }
  {
    SCOPED_TRACE("auto");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0]) + ",auto"));
    // The line asks on its own when the call starts.
    const std::string callProbe = machine::LineCharset::CallProbe;
    EXPECT_EQ(PeerRead(pair[1], callProbe.size()), callProbe);
    // The door's own request then goes on as it is; its graphics wait.
    const std::string question = "\r\x1b[6n Ghoulrun";
    EXPECT_TRUE(DoorSend(question + "\xdb"));
    EXPECT_EQ(PeerRead(pair[1], question.size()), question);
    // The line's report comes first and stays with the line; the door's
    // reaches the door.
    PeerWrite(pair[1], "\x1b[5;2R\x1b[5;12R");
    EXPECT_EQ(DoorReceive(7), "\x1b[5;12R");
    EXPECT_EQ(PeerRead(pair[1], 3), "\u2588");
    TestUnbindLines();
    close(pair[0]);
    close(pair[1]);
  }
}

TEST_F(LineTest, FloodOfInputLosesNoByte) {
  // More than 10 s of 115200 bit/s, sent as fast as the peer can.
  constexpr size_t Total = 1200000;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0])));
  std::thread peer([&] {
    std::string chunk(4096, 0);
    for (size_t sent = 0; sent < Total; sent += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((sent + i) * 7 % 251);
      size_t off = 0;
      while (off < chunk.size()) {
        ssize_t n = write(pair[1], chunk.data() + off, chunk.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    }
  });
  size_t got = 0, wrong = 0;
  auto until = Clock::now() + std::chrono::seconds(60);
  while (got < Total && Clock::now() < until) {
    if (InPort(0x3FD) & 1) {
      uint8_t b = InPort(0x3F8);
      if (b != static_cast<uint8_t>(got * 7 % 251)) ++wrong;
      ++got;
    } else {
      std::this_thread::yield();
    }
  }
  peer.join();
  EXPECT_EQ(got, Total);
  EXPECT_EQ(wrong, 0u);
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

// The door's goodbye reaches the caller although the door ends right after
// it, and an inherited connection goes back to the BBS still open.
TEST_F(LineTest, StopSendsWhatWasSentAndLeavesAnInheritedSocketOpen) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0])));
  std::string goodbye(3000, 'g');
  goodbye += "Returning to the BBS";
  std::string got;
  std::thread bbs([&] { got = PeerRead(pair[1], goodbye.size()); });
  ASSERT_TRUE(DoorSend(goodbye));
  TestUnbindLines();  // at once: most of it is still in the line
  bbs.join();
  EXPECT_EQ(got.size(), goodbye.size());
  EXPECT_TRUE(got == goodbye);
  PeerWrite(pair[0], "z");
  EXPECT_EQ(PeerRead(pair[1], 1), "z");
  close(pair[0]);
  close(pair[1]);
}

// The machine's threads say what they do in a sysop's thread list (top -H,
// ps -L): the clock, the UART bus and each bound line.
std::set<std::string> ThreadNames() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST_F(LineTest, ThreadsCarryNamesThatSayWhatTheyDo) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  TestStartClock();
  ASSERT_TRUE(TestBindLine(2, "fd:" + std::to_string(pair[0])));
  OutPort(0x2F8 + 1, 0x00);
  DoorSend("n", 0x2F8);  // wakes the bus
  EXPECT_EQ(PeerRead(pair[1], 1), "n");
  // Each thread names itself as it starts: wait for them, bounded.
  std::set<std::string> names = ThreadNames();
  for (auto until = Clock::now() + Patience;
       (names.count("gr-clock") == 0 || names.count("gr-com2-line") == 0) && Clock::now() < until;
       names = ThreadNames())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TestStopClock();
  EXPECT_EQ(names.count("gr-clock"), 1u);
  EXPECT_EQ(names.count("gr-com2-line"), 1u);
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

// GHOULRUN_PACE: at 50 bit/s a byte holds THR for 200 ms, so right after
// the write THR is still full; unpaced it is empty at once.
TEST_F(LineTest, PacedThrHoldsTheByteForItsBitTimes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0]), paced));
    OutPort(0x3FB, 0x83);
    OutPort(0x3F8, 0x00);  // divisor 2304: 50 bit/s
    OutPort(0x3F9, 0x09);
    OutPort(0x3FB, 0x03);
    OutPort(0x3F8, 'p');
    EXPECT_EQ(InPort(0x3FD) & 0x60, paced ? 0x00 : 0x60);
    EXPECT_EQ(PeerRead(pair[1], 1), "p");
    EXPECT_TRUE(DoorSend("q"));
    EXPECT_EQ(PeerRead(pair[1], 1), "q");
  }
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

// ---- who writes the door's bytes ----------------------------------------------

// Waits until the line's thread has made no poll call for a while: it
// sleeps in poll. Counts start again.
bool LineThreadAsleep() {
  for (auto until = Clock::now() + Patience; Clock::now() < until;) {
    sys::TestClearFaults();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (sys::TestCallCount(sys::Area::Line, sys::Call::Poll) == 0) return true;
  }
  return false;
}

// The answer to a byte received is written by the thread that sends it, at
// once: the line's thread, asleep in poll, is not woken for it. The rest of
// the answer waits for that thread to wait (Idle), and goes in one write.
TEST_F(LineTest, TheDoorsThreadWritesItsAnswerItself) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0])));
  OutPort(0x3F9, 0x00);
  PeerWrite(pair[1], "k");
  ASSERT_EQ(DoorReceive(1), "k");
  ASSERT_TRUE(LineThreadAsleep());
  OutPort(0x3F8, 'a');
  EXPECT_EQ(PeerRead(pair[1], 1), "a");
  EXPECT_EQ(sys::TestCallCount(sys::Area::Line, sys::Call::Write), 1);
  EXPECT_EQ(sys::TestCallCount(sys::Area::Line, sys::Call::Poll), 0) << "the line's thread woke";
  EXPECT_TRUE(DoorSend("nswer"));
  Idle();
  EXPECT_EQ(PeerRead(pair[1], 5), "nswer");
  EXPECT_EQ(sys::TestCallCount(sys::Area::Line, sys::Call::Write), 2);
  sys::TestClearFaults();
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

// Bytes the door's thread sent and then neither waited nor sent more after
// still reach the caller: the bus hands them to the line's thread.
TEST_F(LineTest, OwedBytesGoOutWhileTheDoorIsBusyElsewhere) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0])));
  EXPECT_TRUE(DoorSend("busy"));
  EXPECT_EQ(PeerRead(pair[1], 4), "busy");
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

// A paced stream sent as the door sends (THR refilled as it empties, Idle
// otherwise) takes at least the time its speed needs, and goes out in
// steps that each carry many bytes in one write, not a write per byte.
TEST_F(LineTest, APacedStreamGoesOutInStepsOfManyBytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(TestBindLine(1, "fd:" + std::to_string(pair[0]), true));
  OutPort(0x3FB, 0x83);
  OutPort(0x3F8, 6);  // 19200 bit/s: 1920 bytes a second
  OutPort(0x3F9, 0);
  OutPort(0x3FB, 0x03);
  OutPort(0x3F9, 0x00);
  std::string stream;
  for (int i = 0; i < 2400; ++i) stream.push_back(static_cast<char>('a' + i % 26));
  std::string got;
  std::thread reader([&] { got = PeerRead(pair[1], stream.size()); });
  sys::TestClearFaults();
  const auto start = Clock::now();
  for (size_t i = 0; i < stream.size();) {
    if (InPort(0x3FD) & 0x20)
      OutPort(0x3F8, static_cast<uint8_t>(stream[i++]));
    else
      IdleForRoom(0);  // a wait for room to send more, as the driver's
  }
  while ((InPort(0x3FD) & 0x40) == 0) Idle();  // the last byte's bit times
  Idle();
  reader.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int writes = sys::TestCallCount(sys::Area::Line, sys::Call::Write);
  EXPECT_EQ(got, stream);
  EXPECT_GE(seconds, 0.99 * 2400 / 1920.0) << "faster than the line's speed";
  EXPECT_LT(writes, 2400 / 10) << "a write for every few bytes";
  sys::TestClearFaults();
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

TEST_F(LineTest, TcpConnectsAndDtrDropHangsUp) {
  int port = 0;
  int server = LoopbackServer(port);
  ASSERT_GE(server, 0);
  ASSERT_TRUE(TestBindLine(1, "tcp:127.0.0.1:" + std::to_string(port)));
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  PeerWrite(peer, "menu?");
  EXPECT_EQ(DoorReceive(5), "menu?");
  EXPECT_TRUE(DoorSend("P"));
  EXPECT_EQ(PeerRead(peer, 1), "P");
  OutPort(0x3FC, 0x0A);  // DTR off
  EXPECT_TRUE(PeerSeesEnd(peer));
  EXPECT_EQ(DoorReceive(NoCarrier.size()), NoCarrier);
  EXPECT_TRUE(WaitMsr(0x80, 0x00));
  close(peer);
  close(server);
}

TEST_F(LineTest, TcpWithNobodyListeningIsMissing) {
  int port = 0;
  int server = LoopbackServer(port);
  close(server);  // the port is free again: connections are refused
  EXPECT_FALSE(TestBindLine(1, "tcp:127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(InPort(0x3F9), 0xFF);
}

// listen: answers the first caller before the door goes on (so the door
// starts with a carrier, as after a BBS hands a call over), speaks telnet,
// and lets nobody else in.
TEST_F(LineTest, ListenWaitsForOneTelnetCaller) {
  int port = 0;
  int probe = LoopbackServer(port);
  close(probe);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int client = -1;
  std::thread caller = CallWhenListening(port, client);
  bool bound = TestBindLine(2, "listen:" + std::to_string(port));
  caller.join();
  ASSERT_TRUE(bound);
  ASSERT_GE(client, 0);
  EXPECT_EQ(InPort(0x2FE) & 0x80, 0x80);
  EXPECT_EQ(PeerRead(client, Offer.size()), OfferText());
  // A listen: line finds out the caller's character set: its own probe,
  // answered by a CP437 terminal (the report stays with the line).
  const std::string callProbe = machine::LineCharset::CallProbe;
  EXPECT_EQ(PeerRead(client, callProbe.size()), callProbe);
  PeerWrite(client, "\x1b[1;4R");
  PeerWrite(client, std::string("x\xff\xff\r\0", 5));
  EXPECT_EQ(DoorReceive(3, 0x2F8), std::string("x\xff\r"));
  EXPECT_TRUE(DoorSend("\xff", 0x2F8));
  EXPECT_EQ(PeerRead(client, 2), "\xff\xff");
  int second = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(second);
  close(client);
  EXPECT_EQ(DoorReceive(NoCarrier.size(), 0x2F8), NoCarrier);
  EXPECT_TRUE(WaitMsr(0x80, 0x00, 0x2F8));
}

// An RLogin listen: line: no telnet offer, no character-set probe unless
// asked; the hand-shake, its NUL, then the bytes as they are.
TEST_F(LineTest, ListenRloginAnswersOneCallerWithoutTelnet) {
  int port = 0;
  int probe = LoopbackServer(port);
  close(probe);
  int client = -1;
  std::thread caller = CallWhenListening(port, client, std::string("\0bo\0bo\0vt100/9600\0", 18));
  bool bound = TestBindLine(2, "listen:" + std::to_string(port) + ",rlogin,cp437");
  caller.join();
  ASSERT_TRUE(bound);
  ASSERT_GE(client, 0);
  EXPECT_EQ(LineCaller.name, "bo");
  EXPECT_EQ(LineCaller.terminal, "vt100");
  EXPECT_EQ(LineCaller.peer, "127.0.0.1");
  EXPECT_EQ(PeerRead(client, 1), std::string(1, '\0'));
  PeerWrite(client, "x\xff");
  EXPECT_EQ(DoorReceive(2, 0x2F8), "x\xff");
  EXPECT_TRUE(DoorSend("\xff", 0x2F8));
  EXPECT_EQ(PeerRead(client, 1), "\xff");
  close(client);
  EXPECT_EQ(DoorReceive(NoCarrier.size(), 0x2F8), NoCarrier);
}

TEST_F(LineTest, DevicePathPtyIsRawFollowsTheDivisorAndHangsUp) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  ASSERT_TRUE(pty.Cooked());
  ASSERT_TRUE(TestBindLine(1, pty.path));
  EXPECT_TRUE(pty.Raw());
  // 1200 bit/s: divisor 96.
  OutPort(0x3FB, 0x83);
  OutPort(0x3F8, 96);
  OutPort(0x3F9, 0);
  OutPort(0x3FB, 0x03);
  termios t;
  tcgetattr(pty.slave, &t);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
  EXPECT_TRUE(WaitMsr(0x90, 0x90));  // a pty: DCD while the other side is open, CTS always
  PeerWrite(pty.master, "a\r\n\x03\x1a");
  EXPECT_EQ(DoorReceive(5), "a\r\n\x03\x1a");
  EXPECT_TRUE(DoorSend("b\n"));
  EXPECT_EQ(PeerRead(pty.master, 2), "b\n");
  TestUnbindLines();
  EXPECT_TRUE(pty.Cooked());  // the mode as it was found
}

TEST_F(LineTest, DevicePtyMasterClosedIsNoCarrier) {
  Pty pty;
  ASSERT_TRUE(TestBindLine(1, pty.path));
  close(pty.master);
  pty.master = -1;
  EXPECT_EQ(DoorReceive(NoCarrier.size()), NoCarrier);
  EXPECT_TRUE(WaitMsr(0x80, 0x00));
}

// stdio on a pty in cooked mode, as a BBS hands it over: raw while bound,
// restored afterwards, SIGHUP taken as the hang-up.
TEST_F(LineTest, StdioPtyRawRestoredAndSighupHangsUp) {
  Pty pty;
  ASSERT_TRUE(pty.Cooked());
  fflush(stdout);
  int savedIn = dup(0), savedOut = dup(1);
  dup2(pty.slave, 0);
  dup2(pty.slave, 1);
  bool bound = TestBindLine(1, "stdio");
  bool raw = pty.Raw();
  PeerWrite(pty.master, "k\r");
  std::string got = DoorReceive(2);
  bool sent = DoorSend("x\n");
  std::string peer = PeerRead(pty.master, 2);
  Pty other;
  bool callerLine = machine::SameTerminalAsBinding(pty.slave, "stdio");
  bool otherLine = machine::SameTerminalAsBinding(other.slave, "stdio");
  bool devicePath = machine::SameTerminalAsBinding(pty.slave, pty.path);
  machine::LineHangupSignal();
  std::string hangup = DoorReceive(NoCarrier.size());
  bool dcdLow = WaitMsr(0x80, 0x00);
  TestUnbindLines();
  bool cooked = pty.Cooked();
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  EXPECT_TRUE(bound);
  EXPECT_TRUE(raw);
  EXPECT_EQ(got, "k\r");
  EXPECT_TRUE(sent);
  EXPECT_EQ(peer, "x\n");
  EXPECT_TRUE(callerLine);  // the local screen must not go there
  EXPECT_FALSE(otherLine);
  EXPECT_TRUE(devicePath);
  EXPECT_EQ(hangup, NoCarrier);
  EXPECT_TRUE(dcdLow);
  EXPECT_TRUE(cooked);
}

}  // namespace
