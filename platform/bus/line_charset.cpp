// The character set of a caller's line: UTF-8 translation both ways and
// finding out the caller's terminal from its cursor-position report.
#include "platform/bus/line_charset.h"

namespace machine {
namespace {

constexpr char Request[] = "\x1b[6n";
constexpr size_t RequestLength = sizeof Request - 1;

void Append(std::vector<uint8_t>& to, const char* text) {
  while (*text) to.push_back(static_cast<uint8_t>(*text++));
}

}  // namespace

LineCharset::LineCharset(Charset m) : mode(m) {}

Charset LineCharset::FromProbeColumn(int column) {
  return column == 2 || column == 3 ? Charset::Utf8 : Charset::Cp437;
}

void LineCharset::Decide(Charset found) {
  mode = found;
  probing = false;
  ownProbe = false;
  reportState = 0;
}

void LineCharset::BeginCall(uint64_t nowMs, std::vector<uint8_t>& wire) {
  if (mode != Charset::Auto || probing) return;
  Append(wire, CallProbe);
  probing = true;
  ownProbe = true;
  probeDeadline = nowMs + ProbeWaitMs;
}

void LineCharset::ReleaseHeld(std::vector<uint8_t>& wire) {
  wire.insert(wire.end(), held.begin(), held.end());
  held.clear();
}

size_t LineCharset::Outgoing(const uint8_t* bytes, size_t count, uint64_t nowMs,
                             std::vector<uint8_t>& wire) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (mode == Charset::Cp437) {
      wire.push_back(b);
      continue;
    }
    if (mode == Charset::Utf8) {
      if (b < 0x80) {
        wire.push_back(b);
      } else {
        std::string_view glyph = Cp437Utf8(b);
        wire.insert(wire.end(), glyph.begin(), glyph.end());
      }
      continue;
    }
    // Auto, not known yet.
    if (probing) {
      if (b >= 0x80) return i;  // waits for the answer
      wire.push_back(b);
      continue;
    }
    if (b == static_cast<uint8_t>(Request[held.size()])) {
      if (held.empty()) heldSince = nowMs;
      held.push_back(static_cast<char>(b));
      if (held.size() < RequestLength) continue;
      held.clear();
      Append(wire, ProbeBefore);
      Append(wire, Request);
      Append(wire, ProbeAfter);
      probing = true;
      probeDeadline = nowMs + ProbeWaitMs;
      continue;
    }
    ReleaseHeld(wire);
    if (b == static_cast<uint8_t>(Request[0])) {
      heldSince = nowMs;
      held.push_back(static_cast<char>(b));
      continue;
    }
    if (b >= 0x80) {
      // Graphics before any question: nothing can tell any more.
      Decide(Charset::Cp437);
    }
    wire.push_back(b);
  }
  return count;
}

void LineCharset::Incoming(const uint8_t* bytes, size_t count, uint64_t nowMs,
                           std::vector<uint8_t>& door) {
  std::string decoded;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (mode == Charset::Utf8) {
      decoder.Feed(b, decoded);
      continue;
    }
    if (probing) {
      // The report passes to the door, which waits for its R; its column
      // is read on the way. The report to the line's own request is held
      // and dropped; what turns out to be no report goes on to the door.
      bool inReport = true;
      if (b == 0x1B) {
        if (ownProbe) decoded += report, report.clear();
        reportState = 1;
      } else if (reportState == 1) {
        reportState = b == '[' ? 2 : 0;
        inReport = b == '[';
      } else if (reportState == 2 && b >= '0' && b <= '9') {
      } else if (reportState == 2 && b == ';') {
        reportState = 3;
        reportColumn = 0;
      } else if (reportState == 3 && b >= '0' && b <= '9') {
        if (reportColumn < 1000) reportColumn = reportColumn * 10 + (b - '0');
      } else if (reportState == 3 && b == 'R') {
        const bool own = ownProbe;
        Decide(FromProbeColumn(reportColumn));
        if (own) {
          report.clear();
        } else {
          decoded.push_back(static_cast<char>(b));
        }
        continue;
      } else {
        reportState = 0;
        inReport = false;
      }
      if (ownProbe) {
        if (inReport) {
          report.push_back(static_cast<char>(b));
          continue;
        }
        decoded += report;
        report.clear();
      }
    }
    decoded.push_back(static_cast<char>(b));
  }
  if (count != 0) lastInput = nowMs;
  door.insert(door.end(), decoded.begin(), decoded.end());
}

void LineCharset::Tick(uint64_t nowMs, std::vector<uint8_t>& wire, std::vector<uint8_t>& door) {
  if (probing && nowMs >= probeDeadline) {
    // No answer: what was held as the start of one was the caller's.
    door.insert(door.end(), report.begin(), report.end());
    report.clear();
    Decide(Charset::Cp437);
  }
  if (!held.empty() && nowMs >= heldSince + PieceWaitMs) ReleaseHeld(wire);
  if (decoder.Pending() && nowMs >= lastInput + PieceWaitMs) {
    std::string rest;
    decoder.Flush(rest);
    door.insert(door.end(), rest.begin(), rest.end());
  }
}

uint64_t LineCharset::Deadline() const {
  uint64_t due = 0;
  auto consider = [&due](uint64_t at) {
    if (due == 0 || at < due) due = at;
  };
  if (probing) consider(probeDeadline);
  if (!held.empty()) consider(heldSince + PieceWaitMs);
  if (decoder.Pending()) consider(lastInput + PieceWaitMs);
  return due;
}

}  // namespace machine
