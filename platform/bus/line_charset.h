// The character set of a caller's line: bytes as they are (CP437), CP437
// translated to and from UTF-8, or found out from the caller's terminal
// during the door's own question about ANSI.
//
// Finding out: when the door sends its cursor-position request (ESC [ 6 n)
// the line puts a box-drawing character in front of it, written in UTF-8
// at column 1 (one column on a UTF-8 terminal, three CP437 glyphs on any
// other), and a carriage return after it, so the door's own text that
// follows covers what the probe drew. The column of the report that the
// terminal sends back (which the door reads and drops as always) tells:
// 2 (or 3, where box drawing is drawn double width) is UTF-8, anything
// else CP437. No report within ProbeWaitMs, or a byte from 80h up sent
// before the request: CP437. Until it is known, a byte from 80h up waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tools/cp437.h"

namespace machine {

enum class Charset { Cp437, Utf8, Auto };

class LineCharset {
 public:
  static constexpr uint64_t ProbeWaitMs = 3000;
  // A lead byte of UTF-8 with nothing after it for this long passes as
  // itself; so does a piece of the door's request held back this long.
  static constexpr uint64_t PieceWaitMs = 50;
  // What goes in front of the door's request, and after it.
  static constexpr char ProbeBefore[] = "\r\xE2\x94\x80";
  static constexpr char ProbeAfter[] = "\r";
  // The line's own probe when the call starts: the same glyph and a
  // request of its own, then the glyph's columns blanked again.
  static constexpr char CallProbe[] = "\r\xE2\x94\x80\x1b[6n\r   \r";

  explicit LineCharset(Charset mode = Charset::Cp437);

  // The call starts (auto only, before the door's first byte): the line
  // asks on its own, so that a call whose door never asks (a drop file that
  // vouches for ANSI) is found out too. The report to this request is the
  // line's: it never reaches the door. A request of the door's while this
  // one is out goes on unprobed; its report, which comes second, is the
  // door's.
  void BeginCall(uint64_t nowMs, std::vector<uint8_t>& wire);

  // The door's bytes on their way to the caller: what goes on the wire is
  // appended to `wire`. Answers how many of `count` were taken: fewer
  // while a byte from 80h up waits for the answer.
  size_t Outgoing(const uint8_t* bytes, size_t count, uint64_t nowMs, std::vector<uint8_t>& wire);
  // The caller's bytes on their way to the door, appended to `door`.
  void Incoming(const uint8_t* bytes, size_t count, uint64_t nowMs, std::vector<uint8_t>& door);
  // Time has passed: a probe unanswered by its time decides for CP437, a
  // piece held too long is let go (request bytes to `wire`, UTF-8 bytes
  // to `door`).
  void Tick(uint64_t nowMs, std::vector<uint8_t>& wire, std::vector<uint8_t>& door);
  // When Tick has something to do (MonotonicMs); 0 when nothing is due.
  uint64_t Deadline() const;
  // True when the next byte the door sends would wait now.
  bool Holds(uint8_t next) const { return probing && next >= 0x80; }
  // Cp437 or Utf8 once known; Auto while it is being found out.
  Charset Current() const { return mode; }

  // The set a cursor-position report's column means, after the probe.
  static Charset FromProbeColumn(int column);

 private:
  void Decide(Charset found);
  void ReleaseHeld(std::vector<uint8_t>& wire);

  Charset mode;
  bool probing = false;  // the probe is out, its answer awaited
  bool ownProbe = false;  // the probe out is the line's own (BeginCall)
  std::string report;     // the line's own report, read so far
  uint64_t probeDeadline = 0;
  std::string held;      // the start of the door's request, held back
  uint64_t heldSince = 0;
  // The report being read: 0 none, 1 ESC, 2 ESC [ and row, 3 after ';'.
  int reportState = 0;
  int reportColumn = 0;
  Utf8ToCp437Decoder decoder;
  uint64_t lastInput = 0;
};

}  // namespace machine
