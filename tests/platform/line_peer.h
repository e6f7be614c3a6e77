// What the line tests share: the door's side of COM1..4 reached through
// the UART registers with a bounded wait, the peer's side of a socket or
// pty, a loopback server, a pty pair, and a COM port bound to a socketpair.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/bus/ports.h"
#include "platform/bus/uart.h"

namespace linetest {

using Clock = std::chrono::steady_clock;
inline constexpr auto Patience = std::chrono::seconds(10);
inline const std::string NoCarrier = "\r\nNO CARRIER\r\n";

// Reads RBR while LSR shows data, until `count` bytes came or time is up.
inline std::string DoorReceive(size_t count, uint16_t base = 0x3F8) {
  std::string got;
  auto until = Clock::now() + Patience;
  while (got.size() < count && Clock::now() < until) {
    if (InPort(base + 5) & 0x01)
      got.push_back(static_cast<char>(InPort(base)));
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return got;
}

inline bool DoorSend(const std::string& bytes, uint16_t base = 0x3F8) {
  for (char c : bytes) {
    auto until = Clock::now() + Patience;
    while (!(InPort(base + 5) & 0x20)) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    OutPort(base, static_cast<uint8_t>(c));
  }
  return true;
}

// Waits until MSR & mask == want (the delta bits ignored).
inline bool WaitMsr(uint8_t mask, uint8_t want, uint16_t base = 0x3F8) {
  auto until = Clock::now() + Patience;
  while (Clock::now() < until) {
    if ((InPort(base + 6) & mask) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

inline std::string PeerRead(int fd, size_t count) {
  std::string got;
  auto until = Clock::now() + Patience;
  while (got.size() < count && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

inline void PeerWrite(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The peer sees the end of the connection.
inline bool PeerSeesEnd(int fd) {
  auto until = Clock::now() + Patience;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return true;
  }
  return false;
}

inline const std::vector<uint8_t> Offer = {255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0};
inline std::string OfferText() { return std::string(Offer.begin(), Offer.end()); }

// Every line test starts on a fresh test machine with no line bound.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    TestUnbindLines();
  }
  void TearDown() override { TestUnbindLines(); }
};

inline int LoopbackServer(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// The caller of a listen: line: a thread that rings the loopback port
// until the door answers (within Patience), then sends `greeting`; its
// socket lands in `client` (-1 when nobody answered). Join it once the
// line is bound.
inline std::thread CallWhenListening(int port, int& client, const std::string& greeting = "") {
  client = -1;
  return std::thread([port, &client, greeting] {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    auto until = Clock::now() + Patience;
    while (Clock::now() < until) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        if (!greeting.empty()) PeerWrite(fd, greeting);
        client = fd;
        return;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  bool Cooked() {
    termios t;
    tcgetattr(slave, &t);
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG) && (t.c_iflag & ICRNL) &&
           (t.c_oflag & OPOST);
  }
  bool Raw() {
    termios t;
    tcgetattr(slave, &t);
    return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (ICRNL | INLCR | IXON)) &&
           !(t.c_oflag & OPOST) && (t.c_cflag & CSIZE) == CS8;
  }
};

// COM1 bound to one end of a socketpair (fd:N, optionally ",telnet"); the
// test plays the caller on `peer`. `bound` is false when the binding was
// refused. Unbinds and closes both ends at the end.
struct SocketLine {
  int door = -1, peer = -1;
  bool bound = false;
  explicit SocketLine(const std::string& suffix = "", int com = 1) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    door = pair[0];
    peer = pair[1];
    bound = TestBindLine(com, "fd:" + std::to_string(door) + suffix);
  }
  ~SocketLine() {
    TestUnbindLines();
    if (door >= 0) close(door);
    if (peer >= 0) close(peer);
  }
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;
};

}  // namespace linetest
