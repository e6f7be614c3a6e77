// The RLogin hand-shake, the allow list and the decision on a call, as
// tables; the hand-shake read from a real socket pair, whole, cut short
// and byte by byte.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/bus/rlogin.h"

using namespace machine;

namespace {

// Each field is closed by a NUL, so an empty first field leaves just the leading NUL. The NUL is
// added as a one-character string because adding the literal "\0" would add nothing: it is read as
// an empty C string.
std::string Hs(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  return a + std::string(1, '\0') + b + std::string(1, '\0') + c + std::string(1, '\0') + d + std::string(1, '\0');
}

// Builds the fields directly, without the parser, for the tests of the decision. Field 0 stays as
// constructed.
RloginHandshake Fields(const std::string& client, const std::string& server, const std::string& terminal) {
  RloginHandshake h;
  h.field[1] = client;
  h.field[2] = server;
  h.field[3] = terminal;
  return h;
}

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns one. A bad text marks the test as failed and gives back whatever the parse left in the
// address.
Address Addr(const char* text) {
  Address a{};
  EXPECT_TRUE(ParseAddress(text, a)) << text;
  return a;
}

// sha256("dove-secret"), as sha256sum gives it.
const char DoveDigest[] = "sha256:96fb054dc5f2a6bc667050337e3cd2c27281526e91cbc8b4fe21024dad4ec921";

}  // namespace

TEST(RloginHandshake, FedByteByByte) {
  // The rows on length sit on both sides of the limit: a field of RloginFieldMost bytes is taken
  // and the parser waits for more, while one byte over is refused at once, with no closing NUL
  // needed.
  struct Case {
    std::string bytes;
    HandshakeRead end;  // how it ends; TimedOut: it wants more bytes still
    std::string name;
  } cases[] = {
      {Hs("", "bob", "bob", "ansi-bbs/38400"), HandshakeRead::Complete, "bob"},
      {Hs("", "", "", ""), HandshakeRead::Complete, ""},
      {"telnet user\r\n", HandshakeRead::NotRlogin, ""},
      {std::string(1, '\0') + "bob" + std::string(1, '\0') + "bob", HandshakeRead::TimedOut, "bob"},
      {std::string(1, '\0') + std::string(RloginFieldMost, 'x') + std::string(1, '\0'), HandshakeRead::TimedOut,
       std::string(RloginFieldMost, 'x')},
      {std::string(1, '\0') + std::string(RloginFieldMost + 1, 'x'), HandshakeRead::TooLong, ""},
  };
  for (const Case& c : cases) {
    HandshakeParser p;
    // Stays at this value when the bytes run out before Feed returns false, which is how a row
    // that still wants more is recognised. NUL, bob, NUL, bob has two of the four NULs and ends
    // so.
    HandshakeRead end = HandshakeRead::TimedOut;
    size_t used = 0;
    for (; used < c.bytes.size(); ++used)
      if (!p.Feed(static_cast<uint8_t>(c.bytes[used]), end)) {
        // The break skips the loop's own increment, so the byte that ended the hand-shake is
        // counted here. A complete one must have used exactly all its bytes.
        ++used;
        break;
      }
    // The size is printed rather than the bytes, which hold NULs.
    EXPECT_EQ(end, c.end) << c.bytes.size();
    if (c.end == HandshakeRead::Complete) {
      EXPECT_EQ(used, c.bytes.size());
      EXPECT_EQ(p.got.field[1], c.name);
      EXPECT_EQ(p.got.field[0], "");
    }
  }
}

TEST(RloginHandshake, ReadFromASocketTakesNothingPastIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string sent = Hs("", "ann", "key", "xtrn=GHOUL/9600") + "P";
  // Slowly, byte by byte: the hand-shake is taken however it comes.
  std::thread peer([&] {
    // Stops two bytes short of the end; those two are sent together afterwards.
    for (size_t i = 0; i + 2 < sent.size(); ++i) {
      ASSERT_EQ(write(sv[0], &sent[i], 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The last NUL and the first key in one write.
    ASSERT_EQ(write(sv[0], sent.data() + sent.size() - 2, 2), 2);
  });
  RloginHandshake h;
  // The last NUL and the P can arrive together, so the reader must not take more than the
  // hand-shake: a P read ahead would be lost to whoever reads the socket next.
  EXPECT_EQ(ReadHandshake(sv[1], h), HandshakeRead::Complete);
  peer.join();
  EXPECT_EQ(h.field[1], "ann");
  EXPECT_EQ(h.field[3], "xtrn=GHOUL/9600");
  char rest = 0;
  pollfd p{sv[1], POLLIN, 0};
  // The wait is bounded, so a lost P fails the test after ten seconds where a bare read would
  // block for good.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(read(sv[1], &rest, 1), 1);
  EXPECT_EQ(rest, 'P');  // the first key after it is the line's

  // Cut short: the peer ends before the fourth NUL.
  const std::string cut = std::string(1, '\0') + "ann";
  ASSERT_EQ(write(sv[0], cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
  // The bytes already written can still be read; after them the reader meets the end of the stream
  // with one NUL seen out of four.
  close(sv[0]);
  EXPECT_EQ(ReadHandshake(sv[1], h), HandshakeRead::CutShort);
  close(sv[1]);
}

TEST(AllowList, ParsedLinesAndRefusals) {
  std::vector<AllowEntry> list;
  std::string why;
  ASSERT_TRUE(ParseAllowList("# boards\n"
                             "DOVE 192.0.2.7 secret=" + std::string(DoveDigest) + "\r\n"
                             "\n"
                             "FSX 198.51.100.0/24 order=password-first   # Synchronet\n"
                             "V6 2001:db8::/32\n"
                             "RANGE 203.0.113.10-203.0.113.20\n",
                             list, why))
      << why;
  // An ASSERT, because the checks below index into the list.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].tag, "DOVE");
  EXPECT_TRUE(list[0].hasSecret);
  EXPECT_EQ(list[0].line, 2);
  EXPECT_TRUE(list[1].passwordFirst);
  // Every form of address becomes a low and a high end, both included: /24 leaves the last byte
  // free, giving .0 to .255. The /32 of the IPv6 line fixes 2001:db8 and sets all later bits in
  // the high end.
  EXPECT_EQ(list[1].low, Addr("198.51.100.0"));
  EXPECT_EQ(list[1].high, Addr("198.51.100.255"));
  EXPECT_EQ(list[2].high, Addr("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"));
  EXPECT_EQ(list[3].low, Addr("203.0.113.10"));

  // why is the beginning of the message. The refused rows include a prefix beyond IPv4's 32 bits,
  // a range running backwards, one mixing IPv4 with IPv6, and a tag of 17 letters where 16 is the
  // most.
  struct Bad {
    const char* text;
    const char* why;
  } bad[] = {
      {"DOVE\n", "line 1: the tag must be followed by an address"},
      {"\nDOVE 192.0.2.300\n", "line 2: the tag must be followed by an address"},
      {"DOVE 192.0.2.0/33\n", "line 1: the tag must be followed by an address"},
      {"DOVE 192.0.2.9-192.0.2.1\n", "line 1: the tag must be followed by an address"},
      {"DOVE 192.0.2.1-2001:db8::1\n", "line 1: the tag must be followed by an address"},
      {"[DOVE] 192.0.2.1\n", "line 1: a board's tag is 1 to 16"},
      {"ABCDEFGHIJKLMNOPQ 192.0.2.1\n", "line 1: a board's tag is 1 to 16"},
      {"DOVE 192.0.2.1 secret=hunter2\n", "line 1: a secret is given once, as secret=sha256:HEX"},
      {"DOVE 192.0.2.1 secret=sha256:zz34e3f2ba2ab21cf9ce1cce1b5e19b4ba5a2ed4d82be2b7a327e5c0dfe8f2ec\n",
       "line 1: a secret is given once"},
      {"DOVE 192.0.2.1 order=swapped\n", "line 1: after the address come only"},
      {"DOVE 192.0.2.1 order=standard order=standard\n", "line 1: the order is given twice"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(ParseAllowList(b.text, list, why)) << b.text;
    // rfind from position 0 matches at the start alone, so the message must begin with the line
    // number and reason but may go on.
    EXPECT_EQ(why.rfind(b.why, 0), 0u) << b.text << " -> " << why;
    EXPECT_EQ(why.find("hunter2"), std::string::npos);  // a secret in the clear is never repeated
  }
}

TEST(AllowList, TheDecisionOnACall) {
  std::vector<AllowEntry> list;
  std::string why;
  ASSERT_TRUE(ParseAllowList("DOVE 192.0.2.7 secret=" + std::string(DoveDigest) + "\n"
                             "FSX 198.51.100.0/24 order=password-first\n"
                             "OPEN 203.0.113.10-203.0.113.20\n"
                             "V6 2001:db8::/32\n",
                             list, why));
  // The same parsed list is passed for every row, even with listGiven false. "No list: anyone
  // else" calls from DOVE's own address and must still be refused for not being loopback. The web
  // row calls from inside OPEN's range, yet its board is WEB: the web's tag goes before the
  // address.
  struct Case {
    const char* what;
    RloginHandshake handshake;
    const char* peer;
    bool listGiven;
    const char* webTag;
    bool accepted;
    const char* board;  // accepted: the board; refused: a piece of the reason
    const char* name;
  } cases[] = {
      {"no list: loopback", Fields("bob", "", "ansi"), "127.0.0.1", false, "", true, "LOCAL", "bob"},
      {"no list: loopback v6", Fields("bob", "", "ansi"), "::1", false, "", true, "LOCAL", "bob"},
      {"no list: anyone else", Fields("bob", "", "ansi"), "192.0.2.7", false, "", false, "no loopback", ""},
      {"listed with its secret", Fields("ann", "dove-secret", "ansi"), "192.0.2.7", true, "", true, "DOVE", "ann"},
      {"a wrong secret", Fields("ann", "dove-secreT", "ansi"), "192.0.2.7", true, "", false, "secret of [DOVE]", ""},
      {"the secret in the other field", Fields("dove-secret", "ann", "ansi"), "192.0.2.7", true, "", false,
       "secret of [DOVE]", ""},
      {"password first: the name is third", Fields("pw", "Zed", "xtrn=GHOUL"), "198.51.100.77", true, "", true, "FSX",
       "Zed"},
      {"in a range", Fields("cy", "", ""), "203.0.113.20", true, "", true, "OPEN", "cy"},
      {"past a range", Fields("cy", "", ""), "203.0.113.21", true, "", false, "on no line", ""},
      {"loopback with a list that lacks it", Fields("cy", "", ""), "127.0.0.1", true, "", false, "on no line", ""},
      {"v6 in a prefix", Fields("di", "", ""), "2001:db8:1::5", true, "", true, "V6", "di"},
      {"a typed tag is not the board", Fields("[DOVE]eve", "", ""), "203.0.113.12", true, "", true, "OPEN", "eve"},
      {"control bytes are dropped", Fields("m\x1b[2Ja\x07x\x7f", "", ""), "127.0.0.1", false, "", true, "LOCAL",
       "m[2Jax"},
      {"no name", Fields("", "", "ansi"), "127.0.0.1", false, "", false, "gave no user name", ""},
      {"only blanks and controls", Fields(" \x01\t ", "", ""), "127.0.0.1", false, "", false, "no user name", ""},
      {"only a typed tag", Fields("[X] ", "", ""), "127.0.0.1", false, "", false, "no user name", ""},
      {"a web call has the web's tag", Fields("wen", "", "xterm"), "203.0.113.15", true, "WEB", true, "WEB", "wen"},
  };
  for (const Case& c : cases) {
    // The peer is given twice, parsed for matching and as text. The last argument says whether the
    // name comes in UTF-8; here it does not.
    RloginDecision d = DecideCall(c.handshake, Addr(c.peer), c.peer, c.listGiven, list, c.webTag, false);
    EXPECT_EQ(d.accepted, c.accepted) << c.what << ": " << d.reason;
    if (c.accepted) {
      EXPECT_EQ(d.caller.board, c.board) << c.what;
      EXPECT_EQ(d.caller.name, c.name) << c.what;
      EXPECT_TRUE(d.caller.arrived) << c.what;
    } else {
      EXPECT_NE(d.reason.find(c.board), std::string::npos) << c.what << ": " << d.reason;
      // The first CR LF must be the last two characters, so the answer cannot hold a second line.
      EXPECT_EQ(d.answer.find("\r\n"), d.answer.size() - 2) << c.what;  // one line
      EXPECT_EQ(d.answer[0], '\x01') << c.what;
      EXPECT_FALSE(d.caller.arrived) << c.what;
    }
    // The search leaves out the last letter so that it finds both the right secret and the wrong
    // "dove-secreT".
    EXPECT_EQ(d.reason.find("dove-secre"), std::string::npos) << c.what;  // never the secret
  }
}

// The terminal is lowered in case and cut at the slash: "ANSI-BBS/38400" gives ansi-bbs and speed
// 38400. After xtrn= the rest is also kept as a code. Control bytes are dropped from it as they
// are from names, and a typed tag and the blanks around it are taken off the name.
TEST(AllowList, TerminalFieldAndNames) {
  struct Case {
    std::string terminal, name;
    bool utf8;
    const char* wantTerminal;
    const char* wantSpeed;
    const char* wantCode;
    std::string wantName;
  } cases[] = {
      {"ANSI-BBS/38400", "bob", false, "ansi-bbs", "38400", "", "bob"},
      {"xtrn=GHOUL", "bob", false, "xtrn=ghoul", "", "ghoul", "bob"},
      {"\x1b]0;x\x07/\x01", "bob", false, "]0;x", "", "", "bob"},
      {std::string(RloginFieldMost, 'q'), "bob", false, "", "", "", "bob"},
      {"ansi", "J\xc3\xb6rg", true, "ansi", "", "", "J\x94rg"},     // UTF-8 ö to CP437 94h
      {"ansi", "J\xc3\xb6rg", false, "ansi", "", "", "J\xc3\xb6rg"},  // a CP437 line keeps its bytes
      {"ansi", "  [FSX]  Kim ", false, "ansi", "", "", "Kim"},
  };
  for (const Case& c : cases) {
    // Loopback with no list is accepted, so every row gets as far as the caller's fields.
    RloginDecision d = DecideCall(Fields(c.name, "", c.terminal), Addr("127.0.0.1"), "127.0.0.1", false, {}, "",
                                  c.utf8);
    ASSERT_TRUE(d.accepted) << d.reason;
    // A very long terminal is not compared with the wanted text; it is held to the limit of 64
    // below.
    if (c.terminal.size() < 100) {
      EXPECT_EQ(d.caller.terminal, c.wantTerminal) << c.terminal;
    }
    EXPECT_LE(d.caller.terminal.size(), 64u);
    EXPECT_EQ(d.caller.speed, c.wantSpeed);
    EXPECT_EQ(d.caller.xtrnCode, c.wantCode);
    EXPECT_EQ(d.caller.name, c.wantName);
  }
  // The typed tag is removed from the name but kept here, apart from the board, which it does not
  // decide.
  RloginDecision tagged = DecideCall(Fields("[FSX]Kim", "", ""), Addr("::1"), "::1", false, {}, "", false);
  EXPECT_EQ(tagged.caller.typedTag, "FSX");
}

TEST(AllowList, AddressesAndLoopback) {
  Address a{};
  EXPECT_FALSE(ParseAddress("", a));
  // Only numeric addresses are taken; a host name is refused, even this one.
  EXPECT_FALSE(ParseAddress("localhost", a));
  EXPECT_FALSE(ParseAddress("1.2.3", a));
  EXPECT_TRUE(ParseAddress("[::1]", a));
  EXPECT_TRUE(IsLoopback(a));
  EXPECT_TRUE(IsLoopback(Addr("127.9.9.9")));
  EXPECT_TRUE(IsLoopback(Addr("::ffff:127.0.0.1")));
  EXPECT_FALSE(IsLoopback(Addr("128.0.0.1")));
  EXPECT_FALSE(IsLoopback(Addr("::2")));
  EXPECT_FALSE(IsLoopback(Addr("::")));
  // An IPv4 address mapped into IPv6 equals the plain one. A socket serving both families reports
  // IPv4 peers in the mapped form, and they must still match the IPv4 lines of the list.
  EXPECT_EQ(Addr("::ffff:192.0.2.7"), Addr("192.0.2.7"));
}
