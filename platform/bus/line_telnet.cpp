// The telnet rules of a socket line: the offer, the filter of the caller's
// bytes, FFh doubled.
#include "platform/bus/line_telnet.h"

namespace machine {

// Feed stays silent on DO for these three options and on WILL BINARY, which are the peer's answers
// to this offer.
std::vector<uint8_t> TelnetOffer() {
  return {TelnetIac, TelnetWill, TelnetEcho, TelnetIac, TelnetWill, TelnetSga,
          TelnetIac, TelnetWill, TelnetBinary, TelnetIac, TelnetDo, TelnetBinary};
}

void TelnetEscape(uint8_t byte, std::vector<uint8_t>& wire) {
  wire.push_back(byte);
  if (byte == TelnetIac) wire.push_back(TelnetIac);
}

void TelnetFilter::Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
                        std::vector<uint8_t>& reply) {
  auto emit = [&](uint8_t b) {
    // The flag outlives the call, so a CR ending one read still swallows an LF starting the next.
    // One byte at most is dropped: CR LF LF yields CR LF.
    if (afterCr && (b == 0 || b == '\n')) {
      afterCr = false;
      return;
    }
    afterCr = b == '\r';
    data.push_back(b);
  };
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    switch (state) {
      case State::Data:
        if (b == TelnetIac)
          state = State::Iac;
        else
          emit(b);
        break;
      case State::Iac:
        if (b == TelnetIac) {
          emit(TelnetIac);
          state = State::Data;
        } else if (b >= TelnetWill) {
          // Here b is 251 to 254, as 255 was taken above. The verb is kept because the option byte
          // may come in a later call.
          verb = b;
          state = State::Option;
        } else if (b == TelnetSb) {
          state = State::Sub;
        } else {
          state = State::Data;  // NOP, GA, AYT, BRK, IP ...: removed
        }
        break;
      case State::Option: {
        bool offered = b == TelnetEcho || b == TelnetSga || b == TelnetBinary;
        // WONT and DONT match neither branch, so they draw no reply.
        if (verb == TelnetDo && !offered && !refusedDo[b]) {
          refusedDo[b] = true;
          reply.insert(reply.end(), {TelnetIac, TelnetWont, b});
        } else if (verb == TelnetWill && b != TelnetBinary && !refusedWill[b]) {
          refusedWill[b] = true;
          reply.insert(reply.end(), {TelnetIac, TelnetDont, b});
        }
        state = State::Data;
        break;
      }
      case State::Sub:
        if (b == TelnetIac) state = State::SubIac;
        break;
      case State::SubIac:
        // Any byte but SE resumes the subnegotiation: in FFh FFh F0h the F0h is skipped as content
        // and ends nothing.
        state = b == TelnetSe ? State::Data : State::Sub;
        break;
    }
  }
}

}  // namespace machine
