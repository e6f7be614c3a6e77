// The caller's terminal of the line tests: tests/node/caller.js (an
// @xterm/headless emulator of 80x24) driven through its commands.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/script_peer.h"

namespace e2e {

// Turns the caller script's answers into values a test can compare: a command goes out, then its
// reply is read line by line. Raw bytes come back as base64, so that line ends and control bytes
// fit in one answer line. FreePort stands apart and picks a port for a door and its caller to
// share.
inline const std::string CallerScript = std::string(GHOULRUN_SOURCE_DIR) + "/tests/node/caller.js";

// The caller: the node script with its commands on a pipe.
struct Caller : ScriptPeer {
  bool Start(const std::vector<std::string>& args, int passFd = -1) {
    return ScriptPeer::Start(CallerScript, args, passFd);
  }
  bool WaitScreen(const std::string& text, int ms = 10000) { return Wait("wait", text, ms); }
  bool WaitRaw(const std::string& text, int ms = 10000) { return Wait("waitraw", text, ms); }
  std::string Screen() {
    Command("screen");
    std::string rows;
    for (;;) {
      std::string line = Answer();
      // An empty answer ends the reading too, with the rows so far.
      if (line == "END" || line.empty()) return rows;
      rows += line + "\n";
    }
  }
  std::string Raw() {
    Command("raw");
    std::string line = Answer();
    if (line.rfind("RAW ", 0) != 0) return "";
    return Base64Decode(line.substr(4));
  }
  static std::string Base64Decode(const std::string& in) {
    auto value = [](char c) -> int {
      if (c >= 'A' && c <= 'Z') return c - 'A';
      if (c >= 'a' && c <= 'z') return c - 'a' + 26;
      if (c >= '0' && c <= '9') return c - '0' + 52;
      if (c == '+') return 62;
      if (c == '/') return 63;
      return -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : in) {
      int v = value(c);
      // The padding '=' lands here and adds no bits.
      if (v < 0) continue;
      acc = (acc << 6) | v;
      bits += 6;
      // For "QQ==" the two 16s make acc 1040 with 12 bits; 1040 >> 4 is 65, 'A', and the 4 bits
      // left over are dropped.
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((acc >> bits) & 0xFF);
      }
    }
    return out;
  }
};

// A loopback TCP port that nobody listens on now.
inline int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0, left by the zeroed address, lets the system choose; getsockname then reads the choice.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

}  // namespace e2e
