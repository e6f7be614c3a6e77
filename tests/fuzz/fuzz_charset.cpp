// Fuzz target: the UTF-8 <-> CP437 translation of a caller's line. Every
// CP437 byte comes back from its UTF-8 form; the decoder gives the same
// bytes however the input is split and never more bytes than it was
// given; a line's character set sends the door's bytes as they are
// (cp437) or as their UTF-8 forms (utf8); and a line that is finding out
// (auto) sends every byte once it has decided, whatever the caller answers.
#include <string>
#include <vector>

#include "platform/tools/cp437.h"
#include "platform/bus/line_charset.h"
#include "tests/fuzz/fuzz_target.h"

using machine::Charset;
using machine::LineCharset;

namespace {

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // CP437 there and back.
  FUZZ_CHECK(Utf8ToCp437(Cp437ToUtf8(bytes)) == bytes, "a CP437 byte does not come back from UTF-8");

  // The decoder on the bytes as UTF-8, whole and in pieces.
  const std::string whole = Utf8ToCp437(bytes);
  FUZZ_CHECK(whole.size() <= bytes.size(), "more CP437 bytes than UTF-8 bytes");
  std::string pieces;
  Utf8ToCp437Decoder decoder;
  for (uint8_t b : bytes) decoder.Feed(b, pieces);
  decoder.Flush(pieces);
  FUZZ_CHECK(pieces == whole, "the decoding depends on where the bytes were split");

  // A line's character set on the door's side.
  {
    LineCharset cp437(Charset::Cp437);
    std::vector<uint8_t> wire;
    FUZZ_CHECK(cp437.Outgoing(data, size, 0, wire) == size, "a cp437 line held a byte back");
    FUZZ_CHECK(Str(wire) == bytes, "a cp437 line changed the door's bytes");
    LineCharset utf8(Charset::Utf8);
    wire.clear();
    FUZZ_CHECK(utf8.Outgoing(data, size, 0, wire) == size, "a utf8 line held a byte back");
    FUZZ_CHECK(Str(wire) == Cp437ToUtf8(bytes), "a utf8 line sent other than the UTF-8 forms");
    std::vector<uint8_t> door, ignored;
    utf8.Incoming(data, size, 0, door);
    utf8.Tick(1000000, ignored, door);
    FUZZ_CHECK(Str(door) == whole, "a utf8 line read the caller otherwise than the decoder");
  }

  // An auto line: the first half of the bytes is the door's (with its
  // cursor-position request in the middle), the second half the caller's
  // answer; time runs on until every byte of the door's is out.
  {
    LineCharset line(Charset::Auto);
    const size_t half = size / 2;
    std::string out = bytes.substr(0, half / 2) + "\x1b[6n" + bytes.substr(half / 2, half - half / 2);
    std::vector<uint8_t> wire, door;
    uint64_t now = 0;
    size_t sent = 0;
    bool answered = false;
    for (int round = 0; round < 100 && (sent < out.size() || line.Current() == Charset::Auto); ++round) {
      sent += line.Outgoing(reinterpret_cast<const uint8_t*>(out.data()) + sent, out.size() - sent, now, wire);
      if (!answered) {
        line.Incoming(data + half, size - half, now, door);
        answered = true;
      }
      now += 1000;
      line.Tick(now, wire, door);
    }
    FUZZ_CHECK(sent == out.size(), "an auto line never sent all of the door's bytes");
    FUZZ_CHECK(line.Current() != Charset::Auto, "an auto line never decided");
  }
  return 0;
}
