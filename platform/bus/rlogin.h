// The RLogin side of a caller's line: reading the hand-shake, the allow
// list of the boards that may connect, the decision on a call, and the
// answer to the peer. Pure parts are apart from the descriptors so that the
// tests can take them as tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/line_caller.h"

namespace machine {

// The four NUL-terminated fields of the hand-shake, in the order sent: an
// empty string, the client user name, the server user name, terminal/speed
// (the names of the standard order; a board that swaps them sends the
// password second and the user name third).
struct RloginHandshake {
  std::string field[4];
};

// A field longer than this is no user name, terminal or secret.
constexpr size_t RloginFieldMost = 1024;
// The whole hand-shake must arrive within this many milliseconds.
constexpr int RloginWaitMs = 10000;

enum class HandshakeRead { Complete, NotRlogin, TooLong, CutShort, TimedOut };

// Feeds hand-shake bytes one at a time: Complete after the fourth NUL,
// NotRlogin when the first byte is no NUL (a telnet client, a person),
// TooLong when a field passes RloginFieldMost; CutShort/TimedOut are for
// the reader of the descriptor. `more` is true while more bytes are wanted.
struct HandshakeParser {
  RloginHandshake got;
  int fieldIndex = 0;
  size_t taken = 0;
  // Returns false when the hand-shake has ended (`result` says how).
  bool Feed(uint8_t byte, HandshakeRead& result);
};

// Reads a hand-shake from `fd` one byte at a time (nothing past it is
// taken from the line), for at most RloginWaitMs, acting on signals.
HandshakeRead ReadHandshake(int fd, RloginHandshake& out);

// An address as 16 bytes: IPv4 as ::ffff:a.b.c.d, so both families share
// one order.
using Address = std::array<uint8_t, 16>;
bool ParseAddress(std::string_view text, Address& out);
bool IsLoopback(const Address& a);

// One board the server accepts: its tag, its addresses (a range, low to
// high inclusive), whether its hand-shake puts the password first, and the
// SHA-256 of its secret when it has one (the list never holds the secret).
struct AllowEntry {
  std::string tag;
  Address low{}, high{};
  bool passwordFirst = false;
  bool hasSecret = false;
  std::array<uint8_t, 32> secretDigest{};
  int line = 0;
};

// The allow list's text: one board a line, "TAG ADDRESS [order=...]
// [secret=sha256:HEX]", blank lines and lines from '#' ignored. ADDRESS is
// one address, ADDRESS/BITS or LOW-HIGH. False with "line N: why".
bool ParseAllowList(std::string_view text, std::vector<AllowEntry>& out, std::string& why);

// What the allow list makes of a call. `listGiven` false: the list is the
// loopback alone (tag LOCAL). `webTag` not empty: a call through the web
// page, whose board is that tag whichever entry let its address in.
struct RloginDecision {
  bool accepted = false;
  std::string reason;          // for the log; never holds a secret
  std::string answer;          // the one line a refused peer is sent
  LineCallerT caller;
};
RloginDecision DecideCall(const RloginHandshake& handshake, const Address& peer, const std::string& peerText,
                          bool listGiven, const std::vector<AllowEntry>& list, const std::string& webTag,
                          bool utf8Line);

// The whole answer on an opened line: the peer found (the socket's, else
// websocketd's REMOTE_ADDR, else the door's own pipe or terminal, which is
// local), the hand-shake read, the settings' allow list asked, the one NUL
// or the one refusal line sent, LineCaller filled and the call logged.
// False with `why` for the log when the call is refused.
bool AnswerRlogin(int inFd, int outFd, bool utf8Line, std::string& why);

}  // namespace machine
