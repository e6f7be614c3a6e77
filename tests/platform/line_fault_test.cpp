// A caller's line whose system calls fail: the n-th read, write, poll or
// close of the connection (or its descriptor check, or the connect
// preamble) fails through the system-call table, and the line does what a
// lost connection does: the call ends as a carrier loss ("NO CARRIER",
// DCD falls, what the door sends after is taken and dropped with CTS
// high), what came before the failure arrived whole, and nothing is left
// open. A failure that only says "try again" loses nothing.
#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A binding whose opening fails answers as a missing UART: the descriptor
// check of fd:N, the connect preamble's wait of tcp:.
TEST_F(LineFault, AFailureWhileBindingIsAMissingUart) {
  {
    SCOPED_TRACE("fd: descriptor check");
    sys::TestFailCall(Area::Line, Call::Fcntl, 1, EBADF);
    SocketLine line;
    EXPECT_FALSE(line.bound);
    EXPECT_EQ(InPort(0x3F9), 0xFF);
  }
  {
    SCOPED_TRACE("tcp: connect wait");
    int port = 0;
    const int server = LoopbackServer(port);
    ASSERT_GE(server, 0);
    const int before = OpenDescriptors();
    sys::TestFailCall(Area::Line, Call::Poll, 1, ENOMEM);
    EXPECT_FALSE(TestBindLine(1, "tcp:127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(sys::TestFaultFired());
    EXPECT_EQ(InPort(0x3F9), 0xFF);
    EXPECT_EQ(OpenDescriptors(), before);
    close(server);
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
