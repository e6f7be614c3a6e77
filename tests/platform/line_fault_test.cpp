// A caller's line whose system calls fail: the n-th read, write, poll or
// close of the connection fails through the system-call table, and the
// line does what a lost connection does: the call ends as a carrier loss
// ("NO CARRIER", DCD falls, what the door sends after is taken and dropped
// with CTS high), what came before the failure arrived whole, and nothing
// is left open. A failure that only says "try again" loses nothing. A
// failing set-up call (the descriptor check, the connect, bind and listen,
// a terminal's mode, the look at a device's path) is met as the system's
// own failure of it.
#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/line_fd.h"
#include "platform/tools/syscalls.h"
#include "tests/platform/line_peer.h"

namespace {

using namespace linetest;
using sys::Area;
using sys::Call;

int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

// One round of the call: the caller types a byte, the door echoes another.
// Each round is one read and one write on the line. Returns false when the
// round met the hang-up instead (the door got NO CARRIER's first byte, or
// the caller saw the end).
bool Round(int peer, int i, std::string& doorGot, std::string& peerGot) {
  const char typed = static_cast<char>('a' + i), echoed = static_cast<char>('A' + i);
  // The door may already have hung up (a failure at its first poll): the
  // caller's write then meets the closed connection.
  if (send(peer, &typed, 1, MSG_NOSIGNAL) != 1) return false;
  const std::string got = DoorReceive(1);
  if (got != std::string(1, typed)) {
    doorGot += got;
    return false;
  }
  doorGot += got;
  if (!DoorSend(std::string(1, echoed))) return false;
  const std::string back = PeerRead(peer, 1);
  peerGot += back;
  return back == std::string(1, echoed);
}

// After the hang-up: the rest of NO CARRIER, DCD low, the caller sees the
// end, and the door's next bytes are taken and dropped with CTS high.
void ExpectCarrierLost(int peer, std::string doorGot) {
  if (doorGot.empty() || doorGot.back() != '\r') doorGot.clear();
  else doorGot = "\r";
  doorGot += DoorReceive(NoCarrier.size() - doorGot.size());
  EXPECT_EQ(doorGot, NoCarrier);
  EXPECT_TRUE(WaitMsr(0x80, 0x00));
  EXPECT_TRUE(PeerSeesEnd(peer));
  EXPECT_TRUE(DoorSend("gone"));
  EXPECT_EQ(InPort(0x3FE) & 0x10, 0x10);
}

struct LostCase {
  const char* name;
  Call call;
  int n;
  int err;
  int rounds;  // whole rounds before the failure; -1: any number
};

class LineFault : public LineTest {
 protected:
  void TearDown() override {
    sys::TestClearFaults();
    LineTest::TearDown();
  }
};

// The n-th read or write of a socket (recv, send) or the n-th poll of the
// line thread fails: the call is lost, after exactly the rounds before it.
TEST_F(LineFault, AFailingCallOfTheConnectionIsACarrierLoss) {
  const LostCase cases[] = {
      {"first read", Call::Read, 1, EIO, 0},
      {"third read", Call::Read, 3, ECONNRESET, 2},
      {"first write", Call::Write, 1, EPIPE, 0},
      {"fourth write", Call::Write, 4, EIO, 3},
      {"first poll", Call::Poll, 1, ENOMEM, 0},
      {"fifth poll", Call::Poll, 5, EINVAL, -1},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    sys::TestFailCall(Area::Line, c.call, c.n, c.err);
    SocketLine line;
    ASSERT_TRUE(line.bound);
    std::string doorGot, peerGot, expectDoor, expectPeer;
    int rounds = 0;
    while (rounds < 8 && Round(line.peer, rounds, doorGot, peerGot)) {
      expectDoor += static_cast<char>('a' + rounds);
      expectPeer += static_cast<char>('A' + rounds);
      ++rounds;
    }
    EXPECT_TRUE(sys::TestFaultFired());
    if (c.rounds >= 0) {
      EXPECT_EQ(rounds, c.rounds);
    }
    EXPECT_LT(rounds, 8);
    // Nothing that came before the failure is lost or changed.
    EXPECT_EQ(doorGot.substr(0, expectDoor.size()), expectDoor);
    EXPECT_EQ(peerGot.substr(0, expectPeer.size()), expectPeer);
    ExpectCarrierLost(line.peer, doorGot.substr(expectDoor.size()));
    sys::TestClearFaults();
  }
}

// EAGAIN and EINTR say "not now": the call goes on and no byte is lost.
TEST_F(LineFault, ATryAgainLosesNothing) {
  const LostCase cases[] = {
      {"read EAGAIN", Call::Read, 2, EAGAIN, 0},
      {"read EINTR", Call::Read, 1, EINTR, 0},
      {"write EAGAIN", Call::Write, 1, EAGAIN, 0},
      {"write EINTR", Call::Write, 3, EINTR, 0},
      {"poll EINTR", Call::Poll, 2, EINTR, 0},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    sys::TestFailCall(Area::Line, c.call, c.n, c.err);
    SocketLine line;
    ASSERT_TRUE(line.bound);
    std::string doorGot, peerGot;
    int rounds = 0;
    while (rounds < 4 && Round(line.peer, rounds, doorGot, peerGot)) ++rounds;
    EXPECT_TRUE(sys::TestFaultFired());
    EXPECT_EQ(rounds, 4);
    EXPECT_EQ(doorGot, "abcd");
    EXPECT_EQ(peerGot, "ABCD");
    EXPECT_EQ(InPort(0x3FE) & 0x80, 0x80);  // the carrier stays
    sys::TestClearFaults();
  }
}

// The door's own connection (tcp:) is closed at a hang-up and at the door's
// end; a close that fails still ends the connection for the caller, and
// leaves no descriptor open.
TEST_F(LineFault, AFailingCloseStillEndsTheConnection) {
  for (bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "at the sysop's DTR drop" : "at the door's end");
    int port = 0;
    const int server = LoopbackServer(port);
    ASSERT_GE(server, 0);
    const int before = OpenDescriptors();
    ASSERT_TRUE(TestBindLine(1, "tcp:127.0.0.1:" + std::to_string(port)));
    const int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    sys::TestFailCall(Area::Line, Call::Close, 1, EIO);
    std::string doorGot, peerGot;
    EXPECT_TRUE(Round(peer, 0, doorGot, peerGot));
    if (hangUp) {
      OutPort(0x3FC, 0x0A);  // DTR off
      EXPECT_TRUE(PeerSeesEnd(peer));
      EXPECT_EQ(DoorReceive(NoCarrier.size()), NoCarrier);
      EXPECT_TRUE(WaitMsr(0x80, 0x00));
    } else {
      EXPECT_TRUE(DoorSend("bye"));
      TestUnbindLines();
      EXPECT_EQ(PeerRead(peer, 3), "bye");
      EXPECT_TRUE(PeerSeesEnd(peer));
    }
    TestUnbindLines();
    EXPECT_TRUE(sys::TestFaultFired());
    sys::TestClearFaults();
    close(peer);
    EXPECT_EQ(OpenDescriptors(), before);
    close(server);
  }
}

// A free loopback port, found by binding one and letting it go.
int FreePort() {
  int port = 0;
  const int fd = LoopbackServer(port);
  if (fd >= 0) close(fd);
  return port;
}

// A binding whose opening fails answers as a missing UART, with the
// system's reason as a real failure of that call gives it: the descriptor
// check of fd:N, the connect preamble of tcp:, the bind and listen of
// listen:; nothing is left open.
TEST_F(LineFault, AFailureWhileBindingIsAMissingUart) {
  enum class Kind { Fd, Tcp, Listen };
  struct Case {
    const char* name;
    Kind kind;
    Call call;
    int err;
    const char* why;  // after the binding and ": "; the errno's text when empty
  };
  const Case cases[] = {
      {"fd: descriptor check", Kind::Fd, Call::Fcntl, EBADF, nullptr},
      {"tcp: the connect's wait", Kind::Tcp, Call::Poll, ENOMEM, "no answer"},
      {"tcp: the connect refused", Kind::Tcp, Call::Connect, ECONNREFUSED, ""},
      {"tcp: the connect failing", Kind::Tcp, Call::Connect, ENETUNREACH, ""},
      {"listen: the port taken", Kind::Listen, Call::Bind, EADDRINUSE, ""},
      {"listen: the bind refused", Kind::Listen, Call::Bind, EACCES, ""},
      {"listen: the listen failing", Kind::Listen, Call::Listen, EADDRINUSE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == Kind::Fd) {
      sys::TestFailCall(Area::Line, c.call, 1, c.err);
      SocketLine line;
      EXPECT_FALSE(line.bound);
      EXPECT_TRUE(sys::TestFaultFired());
      EXPECT_EQ(InPort(0x3F9), 0xFF);
      continue;
    }
    int port = 0;
    const int server = c.kind == Kind::Tcp ? LoopbackServer(port) : -1;
    if (c.kind == Kind::Listen) port = FreePort();
    ASSERT_NE(port, 0);
    const std::string binding = (c.kind == Kind::Tcp ? "tcp:127.0.0.1:" : "listen:127.0.0.1:") + std::to_string(port);
    const int before = OpenDescriptors();
    // A door that listens after all is called, so the test ends.
    std::atomic<bool> ended{false};
    std::thread caller([&] {
      while (!ended.load() && c.kind == Kind::Listen) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool in = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (in) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    sys::TestFailCall(Area::Line, c.call, 1, c.err);
    std::string why;
    EXPECT_FALSE(BindComLine(1, binding, why));
    ended.store(true);
    caller.join();
    EXPECT_TRUE(sys::TestFaultFired());
    EXPECT_EQ(why, *c.why ? std::string(c.why) : std::string(std::strerror(c.err)));
    EXPECT_EQ(ComLineProblem(1), binding + ": " + why);
    EXPECT_EQ(InPort(0x3F9), 0xFF);
    EXPECT_EQ(OpenDescriptors(), before);
    TestUnbindLines();
    sys::TestClearFaults();
    if (server >= 0) close(server);
  }
}

// The terminal mode of a line that is a terminal (an inherited fd:N or a
// device path) that cannot be set or put back is ignored, as the system's
// failure always was: the line is bound and runs in the mode the terminal
// has, and it stops all the same, leaving the mode as it is.
TEST_F(LineFault, AFailingTerminalModeLeavesTheLineInTheModeItHas) {
  struct Case {
    const char* name;
    bool device;  // the pty's path as a device binding; else fd:N
    int n;        // 1: the raw mode at the binding; 2: the mode put back at the stop
    bool rawWhileBound, rawAfter;
  };
  const Case cases[] = {
      {"fd: the raw mode", false, 1, false, false},
      {"fd: the mode put back", false, 2, true, true},
      {"device: the raw mode", true, 1, false, false},
      {"device: the mode put back", true, 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_TRUE(pty.Cooked());
    const int before = OpenDescriptors();
    sys::TestFailCall(Area::Line, Call::Tcsetattr, c.n, EIO);
    ASSERT_TRUE(TestBindLine(1, c.device ? pty.path : "fd:" + std::to_string(pty.slave)));
    EXPECT_EQ(pty.Raw(), c.rawWhileBound);
    EXPECT_EQ(pty.Cooked(), !c.rawWhileBound);
    EXPECT_TRUE(DoorSend("x"));
    EXPECT_EQ(PeerRead(pty.master, 1), "x");
    TestUnbindLines();
    EXPECT_TRUE(sys::TestFaultFired());
    EXPECT_EQ(pty.Raw(), c.rawAfter);
    EXPECT_EQ(OpenDescriptors(), before);
    sys::TestClearFaults();
  }
}

// A terminal that cannot be looked at (the door's descriptor, the
// binding's descriptor or the device binding's path) is not known to be
// the terminal a binding names, as when the system's stat or fstat fails.
TEST_F(LineFault, AFailingLookAtATerminalIsNoSameTerminal) {
  struct Case {
    const char* name;
    bool device;  // the pty's path as the binding; else fd:N of it
    Call call;
    int n;
  };
  const Case cases[] = {
      {"device: the door's descriptor", true, Call::Fstat, 1},
      {"device: the path", true, Call::Stat, 1},
      {"fd: the door's descriptor", false, Call::Fstat, 1},
      {"fd: the binding's descriptor", false, Call::Fstat, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const std::string binding = c.device ? pty.path : "fd:" + std::to_string(other);
    EXPECT_TRUE(machine::SameTerminalAsBinding(pty.slave, binding));
    sys::TestFailCall(Area::Line, c.call, c.n, EACCES);
    EXPECT_FALSE(machine::SameTerminalAsBinding(pty.slave, binding));
    EXPECT_TRUE(sys::TestFaultFired());
    EXPECT_TRUE(machine::SameTerminalAsBinding(pty.slave, binding));
    sys::TestClearFaults();
    close(other);
  }
}

// Each area counts its own calls: a failure armed for the files never
// reaches the line, and the line's calls leave the files' counts alone.
TEST_F(LineFault, TheAreasCountApart) {
  sys::TestFailCall(Area::Files, Call::Read, 1, EIO, true);
  SocketLine line;
  ASSERT_TRUE(line.bound);
  std::string doorGot, peerGot;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Round(line.peer, i, doorGot, peerGot));
  EXPECT_FALSE(sys::TestFaultFired());
  EXPECT_EQ(sys::TestCallCount(Call::Read), 0);
  EXPECT_GE(sys::TestCallCount(Area::Line, Call::Read), 3);
  EXPECT_GE(sys::TestCallCount(Area::Line, Call::Write), 3);
}

}  // namespace
