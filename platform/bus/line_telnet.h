// The telnet rules of a socket line: what the door offers when the call
// starts, the filter that takes the protocol out of the caller's bytes, and
// the doubling of FFh in what the door sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace machine {

constexpr uint8_t TelnetIac = 255, TelnetDont = 254, TelnetDo = 253, TelnetWont = 252,
                  TelnetWill = 251, TelnetSb = 250, TelnetSe = 240;
constexpr uint8_t TelnetBinary = 0, TelnetEcho = 1, TelnetSga = 3;

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC WILL BINARY, IAC DO BINARY.
std::vector<uint8_t> TelnetOffer();

// Appends `byte` as it goes on the wire (FFh doubled).
void TelnetEscape(uint8_t byte, std::vector<uint8_t>& wire);

// One direction's filter state; bytes may arrive split anywhere.
class TelnetFilter {
 public:
  // Appends the caller's data bytes in `bytes` to `data` and any answer the
  // door owes the peer to `reply`: IAC IAC is one FFh; IAC WILL/WONT/DO/DONT x,
  // other two-byte commands and subnegotiations (IAC SB ... IAC SE) are
  // removed; CR NUL and CR LF are one CR. An option the door did not offer is
  // refused once (DO x: WONT x; WILL x: DONT x), so that no peer waits for an
  // answer and no negotiation loops.
  void Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
            std::vector<uint8_t>& reply);

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  State state = State::Data;
  uint8_t verb = 0;
  bool afterCr = false;
  bool refusedDo[256] = {};
  bool refusedWill[256] = {};
};

}  // namespace machine
