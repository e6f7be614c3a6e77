// Fuzz target: the decoder of the sysop's key bytes. The keys must not
// depend on where the bytes were split, an extended key is always two
// codes (0 and its scan code), and no byte makes more than one key.
#include <vector>

#include "platform/devices/devices_internal.h"
#include "platform/devices/keyboard.h"
#include "platform/tools/syscalls.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

uint64_t fakeNow = 0;
int64_t FakeNowNs() { return static_cast<int64_t>(fakeNow) * 1'000'000; }

// Feeds the bytes in pieces (a piece length of 0 means all at once), lets
// every sequence that is still open time out, and returns the keys.
std::vector<uint8_t> Decode(const uint8_t* data, size_t size, bool split) {
  machine::KeyboardClear();
  size_t at = 0;
  while (at < size) {
    size_t piece = split ? 1 + (data[at] % 5) : size - at;
    if (piece > size - at) piece = size - at;
    machine::KeyboardFeed(data + at, static_cast<int>(piece));
    at += piece;
  }
  fakeNow += 10000;  // longer than any wait for the rest of a sequence
  machine::KeyboardTimeout();
  machine::KeyboardTimeout();
  std::vector<uint8_t> keys;
  while (KeyPressed()) keys.push_back(ReadKey());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine();
  sys::TestClock(FakeNowNs);
  std::vector<uint8_t> whole = Decode(data, size, false);
  std::vector<uint8_t> pieces = Decode(data, size, true);
  FUZZ_CHECK(whole == pieces, "the keys depend on where the bytes were split");
  size_t keys = 0;
  for (size_t i = 0; i < whole.size(); ++i, ++keys) {
    if (whole[i] == 0) {
      FUZZ_CHECK(i + 1 < whole.size(), "an extended key without its scan code");
      FUZZ_CHECK(whole[i + 1] != 0, "an extended key whose scan code is 0");
      ++i;
    }
  }
  FUZZ_CHECK(keys <= size, "more keys than bytes");
  return 0;
}
