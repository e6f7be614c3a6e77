// Fuzz target: the recording's text of what the caller was sent. Whatever
// the door sends, the text is valid UTF-8 (a JSON string of the
// recording), does not depend on where the bytes were split, and, for an
// ANSI caller, is the bytes themselves in UTF-8 once the music is out.
#include <string>

#include "platform/tools/cp437.h"
#include "platform/files/recording.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += 1 + extra;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool avatar : {false, true}) {
    CastText whole(avatar), split(avatar);
    std::string wholeText, splitText;
    for (size_t i = 0; i < size; ++i) whole.Feed(data[i], wholeText);
    // Byte by byte with the output of each byte kept apart: the same text.
    for (size_t i = 0; i < size; ++i) {
      std::string piece;
      split.Feed(data[i], piece);
      splitText += piece;
    }
    FUZZ_CHECK(splitText == wholeText, "the text depends on where the bytes were split");
    FUZZ_CHECK(ValidUtf8(wholeText), "the recording's text is not UTF-8");
    if (!avatar) {
      // Without music (no CSI ending in M) and without an unfinished
      // escape at the end, an ANSI caller's text is the bytes in UTF-8.
      const std::string bytes(reinterpret_cast<const char*>(data), size);
      if (bytes.find('\x1b') == std::string::npos)
        FUZZ_CHECK(wholeText == Cp437ToUtf8(bytes), "plain text was changed");
    }
  }
  return 0;
}
