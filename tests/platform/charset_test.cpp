// A caller's line in UTF-8: the translation pair, the line's character set
// as it finds out the caller's terminal, and real fd lines that use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tools/cp437.h"
#include "platform/bus/line_charset.h"

namespace {

using machine::Charset;
using machine::LineCharset;

// The string is built byte by byte because it includes byte 0, which would end a C string literal
// early. The result is exactly 256 bytes long, in value order.
std::string AllBytes() {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  return all;
}

TEST(Utf8Translation, EveryByteRoundTripsAndOnlyTheUpperHalfChanges) {
  const std::string all = AllBytes();
  // Translating all bytes in one string also checks neighbours: the UTF-8 of one byte must not run
  // into that of the next on the way back.
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string wire = Cp437ToUtf8(one);
    EXPECT_EQ(Utf8ToCp437(wire), one) << b;
    if (b < 0x80)
      EXPECT_EQ(wire, one) << "control codes and ASCII pass as they are: " << b;
    else
      EXPECT_EQ(wire, std::string(Cp437Utf8(static_cast<uint8_t>(b)))) << b;
  }
  // The door's own sequences are untouched among its graphics.
  EXPECT_EQ(Cp437ToUtf8("\x1b[1;37;44m\xdb\xdf\x1b[24;1H\xfe"),
            "\x1b[1;37;44m\u2588\u2580\x1b[24;1H\u25a0");
}

// The rows pin down two different rules. A well-formed character with no CP437 byte is dropped, so
// "a", the euro sign, "b" give "ab". A malformed sequence passes through byte for byte, and
// decoding picks up again at the next byte that can start a character: in e2 e2 96 91 the first e2
// goes out raw and the rest becomes b0.
TEST(Utf8Translation, DecoderTable) {
  const struct {
    const char* name;
    // A hex escape takes in every hex digit after it, so text placed behind one must start with
    // another letter, as the x and y in these rows do.
    std::string in;
    std::string out;
  } rows[] = {
      {"block glyphs", "\u2591\u2592\u2593\u2588", "\xb0\xb1\xb2\xdb"},
      {"Latin letters", "caf\u00e9 \u00c7", "caf\x82 \x80"},
      {"no-break space", "\u00a0", "\xff"},
      {"a character CP437 lacks is no key", "a\u20acb\U0001F600c", "abc"},
      {"a glyph of a control code is no key", "\u263a", ""},
      {"stray continuation byte", "\x80x", "\x80x"},
      {"overlong slash", "\xc0\xaf", "\xc0\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\xe0\x80\xaf"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"F5 and up", "\xf5\xfe\xff", "\xf5\xfe\xff"},
      {"cut short by ASCII", "\xe2\x96y", "\xe2\x96y"},
      {"cut short by a new lead", "\xe2\xe2\x96\x91", "\xe2\xb0"},
      {"unfinished at the end", "ok\xe2\x96", "ok\xe2\x96"},
      {"a CP437 caller's raw bytes pass", "\xdb\xdf", "\xdb\xdf"},
  };
  for (const auto& row : rows) EXPECT_EQ(Utf8ToCp437(row.in), row.out) << row.name;
}

// The text is 3 + 1 + 2 + 3 = 9 bytes, so the cuts run from 0 to 9, including those inside a
// character and at both ends. The decoder keeps an unfinished character between calls and appends
// to `out` only what it has settled.
TEST(Utf8Translation, ACharacterSplitBetweenReadsDecodesTheSame) {
  const std::string text = "\u2588x\u00e9\u2591";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8ToCp437Decoder d;
    std::string out;
    for (size_t i = 0; i < cut; ++i) d.Feed(static_cast<uint8_t>(text[i]), out);
    for (size_t i = cut; i < text.size(); ++i) d.Feed(static_cast<uint8_t>(text[i]), out);
    EXPECT_FALSE(d.Pending());
    EXPECT_EQ(out, "\xdbx\x82\xb0") << cut;
  }
}

// ---- the line's character set ---------------------------------------------

struct Line {
  LineCharset set;
  // Deadline() gives 0 when nothing is waiting, so the clock starts above zero to keep a real
  // deadline distinct from that.
  uint64_t now = 1000;
  explicit Line(Charset mode) : set(mode) {}

  // Sends all it can; the bytes that wait stay in `pending`.
  std::string pending;
  // Bytes not taken stay in front of later ones, so order is kept and Send("") simply tries the
  // waiting bytes again. A piece of an escape sequence that the set holds itself counts as taken
  // and is not in `pending`; it comes out through a later Send or Wait.
  std::string Send(const std::string& bytes) {
    pending += bytes;
    std::vector<uint8_t> wire;
    size_t taken = set.Outgoing(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), now, wire);
    pending.erase(0, taken);
    return std::string(wire.begin(), wire.end());
  }
  // Unlike Outgoing, Incoming reports no count: it takes all its input, and whatever it holds back
  // is kept inside the set.
  std::string Receive(const std::string& bytes) {
    std::vector<uint8_t> door;
    set.Incoming(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, door);
    return std::string(door.begin(), door.end());
  }
  // Time passes; what it lets go of, sent then received.
  std::string Wait(uint64_t ms) {
    // The clock moves before Tick, so a wait of exactly the remaining time does expire. A result
    // of "|" means nothing was let go in either direction.
    now += ms;
    std::vector<uint8_t> wire, door;
    set.Tick(now, wire, door);
    return std::string(wire.begin(), wire.end()) + "|" + std::string(door.begin(), door.end());
  }
};

const std::string Question = "\n\n\n\n\r\x1b[6n Ghoulrun needs ANSI emulation.";
// The probe goes in just before the door's cursor request: a return to column 1, then the three
// bytes of one box-drawing character. UTF-8 draws one glyph and leaves the cursor in column 2;
// CP437 draws three and leaves it in column 4. The return after the request lets the door's text
// overwrite the probe.
const std::string Probed = "\n\n\n\n\r\r\xe2\x94\x80\x1b[6n\r Ghoulrun needs ANSI emulation.";

TEST(LineCharset, FixedSetsTranslateOrPassWithoutAProbe) {
  Line cp437(Charset::Cp437);
  EXPECT_EQ(cp437.Send(Question + "\xdb"), Question + "\xdb");
  EXPECT_EQ(cp437.Receive("\x1b[5;1Ry\xe2\x96\x91"), "\x1b[5;1Ry\xe2\x96\x91");
  EXPECT_EQ(cp437.set.Deadline(), 0u);

  Line utf8(Charset::Utf8);
  EXPECT_EQ(utf8.Send(Question + "\xdb"), Question + "\u2588");
  EXPECT_EQ(utf8.Receive("\x1b[5;1Ry\xe2\x96\x91"), "\x1b[5;1Ry\xb0");
}

// The report's column after the probe: one column drawn is UTF-8, three
// CP437; whatever else comes back cannot tell and is CP437.
TEST(LineCharset, AutoProbesAtTheDoorsRequestAndReadsTheReportsColumn) {
  const struct {
    const char* report;
    Charset found;
    const char* graphics;
  } rows[] = {
      {"\x1b[5;2R", Charset::Utf8, "\u2588"},
      {"\x1b[24;3R", Charset::Utf8, "\u2588"},  // box drawing drawn double width
      {"\x1b[5;4R", Charset::Cp437, "\xdb"},
      {"\x1b[5;1R", Charset::Cp437, "\xdb"},
      {"\x1b[5;80R", Charset::Cp437, "\xdb"},
      {"\x1b[;2R", Charset::Utf8, "\u2588"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.report);
    Line line(Charset::Auto);
    EXPECT_EQ(line.Send(Question), Probed);
    EXPECT_EQ(line.set.Current(), Charset::Auto);
    // The graphics wait for the answer; plain text does not.
    EXPECT_EQ(line.Send(" Do you have it?\xdb"), " Do you have it?");
    EXPECT_EQ(line.pending, "\xdb");
    // The report reaches the door whole: it waits for its R.
    EXPECT_EQ(line.Receive(std::string(row.report) + "y"), std::string(row.report) + "y");
    EXPECT_EQ(line.set.Current(), row.found);
    // An empty Send offers the waiting byte again, now encoded in the set just found.
    EXPECT_EQ(line.Send(""), row.graphics);
    EXPECT_EQ(line.set.Deadline(), 0u);
  }
}

// The probe must precede the request, so a cut inside the request means its first part cannot go
// out yet. With cut 7 the first piece ends in ESC [, which has to wait until the rest shows
// whether it is a request.
TEST(LineCharset, AutoRequestSplitBetweenSendsIsProbedTheSame) {
  for (size_t cut = 1; cut < Question.size(); ++cut) {
    Line line(Charset::Auto);
    std::string wire = line.Send(Question.substr(0, cut));
    wire += line.Send(Question.substr(cut));
    EXPECT_EQ(wire, Probed) << cut;
  }
}

TEST(LineCharset, AutoFallsBackToCp437WhenItCannotTell) {
  {
    SCOPED_TRACE("no report within the wait");
    Line line(Charset::Auto);
    line.Send(Question);
    EXPECT_EQ(line.Send("\xdb"), "");
    EXPECT_EQ(line.set.Deadline(), line.now + LineCharset::ProbeWaitMs);
    EXPECT_EQ(line.Wait(LineCharset::ProbeWaitMs - 1), "|");
    EXPECT_EQ(line.set.Current(), Charset::Auto);
    // The decision falls on the last millisecond. Nothing is let go here, because the graphic
    // waits in `pending` and not in the set; the next Send takes it.
    EXPECT_EQ(line.Wait(1), "|");
    EXPECT_EQ(line.set.Current(), Charset::Cp437);
    EXPECT_EQ(line.Send(""), "\xdb");
    // A late report passes to the door as it is.
    EXPECT_EQ(line.Receive("\x1b[5;2R\xe2\x96\x91"), "\x1b[5;2R\xe2\x96\x91");
  }
  {
    SCOPED_TRACE("graphics before any question");
    Line line(Charset::Auto);
    EXPECT_EQ(line.Send("\x1b[2J\xdb"), "\x1b[2J\xdb");
    EXPECT_EQ(line.set.Current(), Charset::Cp437);
    EXPECT_EQ(line.Send(Question), Question) << "no probe once the set is known";
  }
  {
    SCOPED_TRACE("keys typed before the report");
    Line line(Charset::Auto);
    line.Send(Question);
    // When the door asked, the report is the door's too, so its bytes pass at once while the set
    // reads along. The column is put together across both reads: "5;" and then "4R" give column 4.
    EXPECT_EQ(line.Receive("\x1b[Ax\x1b[5;"), "\x1b[Ax\x1b[5;");
    EXPECT_EQ(line.Receive("4R"), "4R");
    EXPECT_EQ(line.set.Current(), Charset::Cp437);
  }
}

// An auto line asks on its own when the call starts, so that a call whose
// door never asks (a drop file that vouches for ANSI) is found out too; the
// report to that request never reaches the door.
TEST(LineCharset, AutoAsksWhenTheCallStartsAndKeepsItsOwnReport) {
  // BeginCall comes before any other traffic on the line, and its output is returned apart from
  // `pending`.
  auto Begin = [](Line& line) {
    std::vector<uint8_t> wire;
    line.set.BeginCall(line.now, wire);
    return std::string(wire.begin(), wire.end());
  };
  {
    SCOPED_TRACE("a UTF-8 terminal, no question from the door");
    Line line(Charset::Auto);
    EXPECT_EQ(Begin(line), LineCharset::CallProbe);
    EXPECT_EQ(line.Send("\x1b[2J\xdb"), "\x1b[2J");  // the graphics wait
    EXPECT_EQ(line.Receive("\x1b[1;2R"), "") << "the line's own report reached the door";
    EXPECT_EQ(line.set.Current(), Charset::Utf8);
    EXPECT_EQ(line.Send(""), "\u2588");
    EXPECT_EQ(line.Receive("\x1b[5;9Rq"), "\x1b[5;9Rq") << "a report after the decision is the door's";
  }
  {
    SCOPED_TRACE("the door asks while the line's request is out");
    Line line(Charset::Auto);
    Begin(line);
    EXPECT_EQ(line.Send(Question), Question) << "a second probe";
    // Reports come back in the order of the requests. The first answers the line's own and is
    // kept, its column 4 deciding CP437; the second is the door's and passes whole.
    EXPECT_EQ(line.Receive("\x1b[1;4R\x1b[5;33R"), "\x1b[5;33R");
    EXPECT_EQ(line.set.Current(), Charset::Cp437);
  }
  {
    SCOPED_TRACE("keys before the report, and a start of one that is none");
    Line line(Charset::Auto);
    Begin(line);
    EXPECT_EQ(line.Receive("x\x1b[A"), "x\x1b[A");
    // These bytes could be the start of the line's own report, so they are held, while ESC [ A
    // above was let through once its last letter ruled that out.
    EXPECT_EQ(line.Receive("\x1b[1;"), "");
    EXPECT_EQ(line.Receive("2R"), "");
    EXPECT_EQ(line.set.Current(), Charset::Utf8);
  }
  {
    SCOPED_TRACE("no answer: CP437, and what was held goes to the door");
    Line line(Charset::Auto);
    Begin(line);
    EXPECT_EQ(line.Receive("\x1b["), "");
    // The held bytes come out after the bar, on the door's side, so a key sequence that only
    // looked like a report is not lost.
    EXPECT_EQ(line.Wait(LineCharset::ProbeWaitMs), "|\x1b[");
    EXPECT_EQ(line.set.Current(), Charset::Cp437);
  }
  {
    SCOPED_TRACE("only an auto line asks");
    Line cp437(Charset::Cp437), utf8(Charset::Utf8);
    EXPECT_EQ(Begin(cp437), "");
    EXPECT_EQ(Begin(utf8), "");
  }
}

TEST(LineCharset, PiecesHeldBackAreLetGoInTime) {
  Line line(Charset::Auto);
  // ESC [ might become the door's cursor request, so it is held while the "a" before it goes out.
  EXPECT_EQ(line.Send("a\x1b["), "a");
  EXPECT_EQ(line.Wait(LineCharset::PieceWaitMs - 1), "|");
  EXPECT_EQ(line.Wait(1), "\x1b[|");
  // The held ESC [ has already gone out, so the terminal still gets ESC [ 2 J in order.
  EXPECT_EQ(line.Send("2J"), "2J");

  Line utf8(Charset::Utf8);
  EXPECT_EQ(utf8.Receive("k\xe2\x96"), "k");
  // An unfinished character is given to the door as raw bytes once the wait is over, and the
  // deadline is cleared with it.
  EXPECT_EQ(utf8.Wait(LineCharset::PieceWaitMs), "|\xe2\x96");
  EXPECT_EQ(utf8.set.Deadline(), 0u);
}

}  // namespace
