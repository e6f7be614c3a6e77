// Fuzz target: the telnet filter on the caller's bytes. The caller's data
// must not depend on where the bytes were split, the filter never makes
// data out of nothing, and its answers are refusals of one option each, at
// most once per option and verb.
#include <vector>

#include "platform/bus/line_telnet.h"
#include "tests/fuzz/fuzz_target.h"

using machine::TelnetFilter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> wholeData, wholeReply;
  TelnetFilter whole;
  whole.Feed(data, size, wholeData, wholeReply);
  FUZZ_CHECK(wholeData.size() <= size, "more data out than bytes in");

  // The same bytes in pieces whose lengths come from the bytes themselves.
  std::vector<uint8_t> splitData, splitReply;
  TelnetFilter split;
  size_t at = 0;
  while (at < size) {
    size_t piece = 1 + (data[at] % 7);
    if (piece > size - at) piece = size - at;
    split.Feed(data + at, piece, splitData, splitReply);
    at += piece;
  }
  FUZZ_CHECK(splitData == wholeData, "the data depends on where the bytes were split");
  FUZZ_CHECK(splitReply == wholeReply, "the answers depend on where the bytes were split");

  // Every answer is IAC WONT x or IAC DONT x, and none is sent twice.
  FUZZ_CHECK(wholeReply.size() % 3 == 0, "an answer that is not three bytes");
  bool seen[2][256] = {};
  for (size_t i = 0; i < wholeReply.size(); i += 3) {
    FUZZ_CHECK(wholeReply[i] == machine::TelnetIac, "an answer without IAC");
    uint8_t verb = wholeReply[i + 1];
    FUZZ_CHECK(verb == machine::TelnetWont || verb == machine::TelnetDont, "an answer that is not a refusal");
    bool& once = seen[verb == machine::TelnetWont][wholeReply[i + 2]];
    FUZZ_CHECK(!once, "an option refused twice");
    once = true;
  }
  return 0;
}
