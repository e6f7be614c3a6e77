// The RLogin side of a caller's line: the hand-shake read byte by byte
// within its time, the allow list of boards (addresses and ranges, a
// secret kept as its SHA-256 and compared in constant time), the decision
// on a call and the one NUL or the one refusal line sent back.
#include "platform/bus/rlogin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bus/line.h"
#include "platform/dos/dos_internal.h"
#include "platform/tools/cp437.h"
#include "platform/tools/log.h"
#include "platform/tools/settings.h"
#include "platform/tools/syscalls.h"

// Decides whether a caller reaching the door over RLogin may come in, and answers the peer
// accordingly. AnswerRlogin drives it all: it works out the peer's address, lets ReadHandshake
// feed a HandshakeParser until the fields are in, loads the allow list when one is set, and passes
// everything to DecideCall, which does no I/O of its own. Addresses are held as 16 bytes, IPv4 in
// its IPv6-mapped form, so one byte-wise comparison serves both families. LineCaller is the shared
// result: emptied at the start of each call and filled again only after acceptance.
LineCallerT LineCaller;

bool BindingBringsCaller(const std::string& binding) {
  // Looks for ",rlogin" as a whole option: "fd:5,rlogin" and "fd:5,rlogin,x" match, while
  // "fd:5,rloginx" does not and the search moves on. The 7 below is the length of ",rlogin".
  for (size_t at = binding.find(",rlogin"); at != std::string::npos; at = binding.find(",rlogin", at + 1)) {
    const size_t end = at + 7;
    if (end == binding.size() || binding[end] == ',') return true;
  }
  return false;
}

int SettingCallMinutes() { return machine::CurrentSettings().callMinutes; }

namespace machine {
namespace {

// The board tag of a loopback caller accepted while no allow list is set.
constexpr char LocalTag[] = "LOCAL";
// ParseAllowList's error text spells this limit out as 16, so the two must change together.
constexpr size_t TagMost = 16;
// Bounds peer-supplied text in the log, and also the typed tag, terminal and speed that are kept
// in LineCaller.
constexpr size_t LoggedMost = 64;

// The lines a refused peer is sent: RLogin's error byte, one line, CR LF.
const char RefusedAccess[] = "Ghoulrun: calls from here are not accepted.";
const char RefusedHandshake[] = "Ghoulrun: no RLogin hand-shake.";
const char RefusedName[] = "Ghoulrun: no user name was given.";
const char RefusedNow[] = "Ghoulrun: this server takes no calls now.";

std::string RefusalLine(const char* text) { return std::string("\x01") + text + "\r\n"; }

std::string Trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

// Changes ASCII letters only, whatever the locale, so bytes above 7Fh pass through untouched.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Outside text for the log and the door: no control byte survives.
std::string WithoutControls(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The cast matters where char is signed: a CP437 letter such as 81h would otherwise be
    // negative, fail the test against 20h and be dropped.
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b != 0x7F) out.push_back(c);
  }
  return out;
}

std::string Cut(std::string text, size_t most) {
  if (text.size() > most) text.resize(most);
  return text;
}

bool TagValid(std::string_view tag) {
  if (tag.empty() || tag.size() > TagMost) return false;
  for (char c : tag)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.'))
      return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::array<uint8_t, 32> Sha256(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  std::array<uint8_t, 32> digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  return digest;
}

// The addresses an allow-list entry names: ADDRESS, ADDRESS/BITS or LOW-HIGH.
bool ParseRange(const std::string& range, Address& low, Address& high) {
  if (size_t slash = range.find('/'); slash != std::string::npos) {
    Address base;
    if (!ParseAddress(range.substr(0, slash), base)) return false;
    const std::string bitsText = range.substr(slash + 1);
    // At most three digits get through, which also keeps the sum below from overflowing.
    if (bitsText.empty() || bitsText.size() > 3) return false;
    int bits = 0;
    for (char c : bitsText) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
    const bool v4 = range.find(':') == std::string::npos;
    if (bits > (v4 ? 32 : 128)) return false;
    // An IPv4 prefix counts from the start of the mapped form, whose first 96 bits are fixed: /24
    // becomes 120.
    if (v4) bits += 96;
    low = high = base;
    for (int bit = bits; bit < 128; ++bit) {
      const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
      low[static_cast<size_t>(bit / 8)] &= static_cast<uint8_t>(~mask);
      high[static_cast<size_t>(bit / 8)] |= mask;
    }
    return true;
  }
  if (size_t dash = range.find('-'); dash != std::string::npos) {
    if (!ParseAddress(range.substr(0, dash), low) || !ParseAddress(range.substr(dash + 1), high)) return false;
    const bool lowV4 = range.substr(0, dash).find(':') == std::string::npos;
    const bool highV4 = range.substr(dash + 1).find(':') == std::string::npos;
    // Both ends must be written in the same family and in rising order; equal ends are a range of
    // one address.
    return lowV4 == highV4 && low <= high;
  }
  if (!ParseAddress(range, low)) return false;
  high = low;
  return true;
}

std::string AddressText(const Address& a) {
  // The "?" remains as the text if inet_ntop fails.
  char text[INET6_ADDRSTRLEN] = "?";
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a.data(), mapped, 12) == 0)
    inet_ntop(AF_INET, a.data() + 12, text, sizeof text);
  else
    inet_ntop(AF_INET6, a.data(), text, sizeof text);
  return text;
}

// Writes the whole answer within a short time; the answer is small.
void SendAnswer(int fd, const std::string& bytes) {
  size_t done = 0;
  // Forty rounds of at most 50 ms waiting bound this to about two seconds, so a peer that stops
  // reading cannot hold the door. A partial write carries on from done, and a write error other
  // than EAGAIN or EINTR gives up.
  for (int round = 0; done < bytes.size() && round < 40; ++round) {
    pollfd p{fd, POLLOUT, 0};
    if (sys::Poll(sys::Area::Line, &p, 1, 50) <= 0) continue;
    ssize_t n = sys::Write(sys::Area::Line, fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
  }
}

}  // namespace

bool HandshakeParser::Feed(uint8_t byte, HandshakeRead& result) {
  // The first byte must be NUL; anything else shows at once that the peer is not speaking RLogin.
  if (taken++ == 0 && byte != 0) {
    result = HandshakeRead::NotRlogin;
    return false;
  }
  if (byte == 0) {
    // Each NUL closes a field, and the fourth ends the hand-shake. For NUL, "ann", NUL, "pw", NUL,
    // "ansi/9600", NUL, field 0 stays empty and fields 1 to 3 hold "ann", "pw" and "ansi/9600".
    // Returning before the index is used again keeps it within the four fields.
    if (++fieldIndex == 4) {
      result = HandshakeRead::Complete;
      return false;
    }
    return true;
  }
  std::string& field = got.field[fieldIndex];
  field.push_back(static_cast<char>(byte));
  // Checked after each byte, so a field never grows more than one byte past the limit before the
  // read ends.
  if (field.size() > RloginFieldMost) {
    result = HandshakeRead::TooLong;
    return false;
  }
  return true;
}

HandshakeRead ReadHandshake(int fd, RloginHandshake& out) {
  HandshakeParser parser;
  const uint64_t deadline = MonotonicMs() + RloginWaitMs;
  // Stands unless something else ends the loop: Feed leaves result alone while it wants more
  // bytes.
  HandshakeRead result = HandshakeRead::TimedOut;
  for (;;) {
    CheckPendingSignal();
    const uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 100 ms so that CheckPendingSignal runs regularly even when the
    // peer sends nothing.
    int ready = sys::Poll(sys::Area::Line, &p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 100)));
    if (ready < 0 && errno != EINTR) {
      result = HandshakeRead::CutShort;
      break;
    }
    if (ready <= 0) continue;
    uint8_t byte;
    // One byte at a time, so whatever the peer sends after the closing NUL stays unread in the
    // descriptor for the session that follows.
    ssize_t n = sys::Read(sys::Area::Line, fd, &byte, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // Zero means the peer closed its side; it counts as cut short, like a read error.
    if (n <= 0) {
      result = HandshakeRead::CutShort;
      break;
    }
    if (!parser.Feed(byte, result)) break;
  }
  out = parser.got;
  return result;
}

bool ParseAddress(std::string_view text, Address& out) {
  std::string s(text);
  // Accepts the bracketed form too, so "[::1]" reads the same as "::1".
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out = Address{};
    out[10] = out[11] = 0xFF;
    std::memcpy(out.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return true;
  }
  return false;
}

bool IsLoopback(const Address& a) {
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a.data(), mapped, 12) == 0) return a[12] == 127;
  for (size_t i = 0; i < 15; ++i)
    if (a[i] != 0) return false;
  return a[15] == 1;
}

bool ParseAllowList(std::string_view text, std::vector<AllowEntry>& out, std::string& why) {
  // Entries are appended in file order, which DecideCall depends on because the first fitting one
  // wins. The first bad line stops the parse with its number in why, leaving the earlier entries
  // in out, so the list is to be used only on true. Text with no entries succeeds and yields an
  // empty list.
  out.clear();
  int lineNumber = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    // A '#' starts a comment anywhere, even in the middle of a word. Lines left without words are
    // skipped but still counted, so the numbers in messages match the file.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.empty()) continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    AllowEntry e;
    e.line = lineNumber;
    if (!TagValid(words[0])) {
      why = where + "a board's tag is 1 to 16 letters, digits, '-', '_' or '.'";
      return false;
    }
    e.tag = words[0];
    if (words.size() < 2 || !ParseRange(words[1], e.low, e.high)) {
      why = where + "the tag must be followed by an address, ADDRESS/BITS or LOW-HIGH";
      return false;
    }
    // passwordFirst alone cannot tell "order=standard" from no order at all, so repeats are
    // tracked here; hasSecret does the same job for secrets.
    bool orderSeen = false;
    for (size_t w = 2; w < words.size(); ++w) {
      const std::string& word = words[w];
      if (word == "order=standard" || word == "order=password-first") {
        if (orderSeen) {
          why = where + "the order is given twice";
          return false;
        }
        orderSeen = true;
        e.passwordFirst = word == "order=password-first";
      } else if (word.rfind("secret=", 0) == 0) {
        const std::string value = word.substr(7);
        if (e.hasSecret || value.rfind("sha256:", 0) != 0 || value.size() != 7 + 64) {
          // Never echo the value: it may be a secret written in the clear.
          why = where + "a secret is given once, as secret=sha256:HEX (the 64 hex digits of sha256sum)";
          return false;
        }
        for (size_t i = 0; i < 32; ++i) {
          // The digits start after the 7 characters of "sha256:", two per byte and in either case:
          // "a7" gives 10 * 16 + 7 = 167.
          int hi = HexDigit(value[7 + 2 * i]), lo = HexDigit(value[8 + 2 * i]);
          if (hi < 0 || lo < 0) {
            why = where + "a secret is given once, as secret=sha256:HEX (the 64 hex digits of sha256sum)";
            return false;
          }
          e.secretDigest[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        e.hasSecret = true;
      } else {
        why = where + "after the address come only order=standard, order=password-first and secret=sha256:HEX";
        return false;
      }
    }
    out.push_back(e);
  }
  return true;
}

RloginDecision DecideCall(const RloginHandshake& handshake, const Address& peer, const std::string& peerText,
                          bool listGiven, const std::vector<AllowEntry>& list, const std::string& webTag,
                          bool utf8Line) {
  RloginDecision d;
  const AllowEntry* accepting = nullptr;
  // Declared outside the branch below because accepting may point to it until the end of the
  // function.
  AllowEntry loopback;
  std::string wrongSecretFor;
  // Loopback is let in by itself only while no list is set. With a list, even an empty one, a
  // local caller needs a fitting line like everyone else.
  if (!listGiven) {
    if (IsLoopback(peer)) {
      loopback.tag = LocalTag;
      accepting = &loopback;
    }
  } else {
    for (const AllowEntry& e : list) {
      // The arrays compare byte by byte from the most significant one, which is numeric address
      // order; both ends are included.
      if (peer < e.low || e.high < peer) continue;
      if (e.hasSecret) {
        // The order option swaps fields 1 and 2: the standard order has the user name in 1 and the
        // secret in 2, password-first the reverse. The name is picked below by the same rule.
        const std::string& secret = handshake.field[e.passwordFirst ? 1 : 2];
        const std::array<uint8_t, 32> digest = Sha256(secret);
        if (!memeql_sec(digest.data(), e.secretDigest.data(), digest.size())) {
          // A wrong secret does not end the search, since a later line may cover the same address
          // with another secret or none. The first such tag is kept for the log; the peer gets the
          // same refusal line in every case.
          if (wrongSecretFor.empty()) wrongSecretFor = e.tag;
          continue;
        }
      }
      accepting = &e;
      break;
    }
  }
  if (accepting == nullptr) {
    d.answer = RefusalLine(RefusedAccess);
    if (!listGiven)
      d.reason = peerText + " is no loopback address and no allow list is set";
    else if (!wrongSecretFor.empty())
      d.reason = peerText + " did not give the secret of [" + wrongSecretFor + "]";
    else
      d.reason = peerText + " is on no line of the allow list";
    return d;
  }

  LineCallerT& c = d.caller;
  c.peer = peerText;
  // A web tag, when set, replaces the tag of the accepting entry.
  c.board = webTag.empty() ? accepting->tag : webTag;
  std::string name = handshake.field[accepting->passwordFirst ? 2 : 1];
  // Conversion comes before the control filter, so the filter sees the bytes that will actually be
  // kept.
  if (utf8Line) name = Utf8ToCp437(name);
  name = Trimmed(WithoutControls(name));
  if (!name.empty() && name[0] == '[') {
    if (size_t close = name.find(']'); close != std::string::npos) {
      // From "[ABC] Jane Doe" this takes "ABC" as the typed tag and "Jane Doe" as the name. The
      // typed tag is only recorded and never changes c.board. Without a closing bracket the name
      // stays as it came, and a tag with nothing after it is refused as no name.
      c.typedTag = Cut(name.substr(1, close - 1), LoggedMost);
      name = Trimmed(name.substr(close + 1));
    }
  }
  if (name.empty()) {
    d.answer = RefusalLine(RefusedName);
    d.reason = peerText + " for [" + c.board + "] gave no user name";
    return d;
  }
  c.name = name;
  const std::string terminal = WithoutControls(handshake.field[3]);
  const size_t slash = terminal.find('/');
  // "ANSI/115200" gives terminal "ansi" and speed "115200"; without a slash the whole field is the
  // terminal and the speed is empty.
  c.terminal = Cut(Lower(terminal.substr(0, slash)), LoggedMost);
  c.speed = slash == std::string::npos ? "" : Cut(terminal.substr(slash + 1), LoggedMost);
  // Taken from the lowered and cut text, so "XTRN=Door1" yields the code "door1".
  if (c.terminal.rfind("xtrn=", 0) == 0) c.xtrnCode = c.terminal.substr(5);
  c.arrived = true;
  d.accepted = true;
  d.reason = peerText + " accepted for [" + c.board + "]";
  return d;
}

bool AnswerRlogin(int inFd, int outFd, bool utf8Line, std::string& why) {
  signal(SIGPIPE, SIG_IGN);  // a peer gone before the answer is no end of the door
  // Emptied first, so a refusal on any path below cannot leave an earlier caller's data behind.
  LineCaller = LineCallerT{};
  Address peer{};
  std::string peerText;
  std::string webTag;
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  if (getpeername(inFd, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
    if (at.ss_family == AF_INET) {
      peer = Address{};
      peer[10] = peer[11] = 0xFF;
      std::memcpy(peer.data() + 12, &reinterpret_cast<sockaddr_in*>(&at)->sin_addr, 4);
    } else if (at.ss_family == AF_INET6) {
      std::memcpy(peer.data(), &reinterpret_cast<sockaddr_in6*>(&at)->sin6_addr, 16);
    } else {
      ParseAddress("::1", peer);  // a Unix socket: a process of this machine
    }
    peerText = at.ss_family == AF_UNIX ? "local socket" : AddressText(peer);
  } else if (errno == ENOTSOCK) {
    // websocketd runs the door on pipes and names the browser's address;
    // without it the door's pipe or terminal is this machine's own.
    if (const char* remote = std::getenv("REMOTE_ADDR"); remote != nullptr) {
      webTag = CurrentSettings().webTag;
      // The value comes from the environment and ends up in the log, so it is cut and stripped of
      // control bytes; the address itself is parsed from the raw text.
      peerText = "web " + WithoutControls(Cut(remote, LoggedMost));
      if (!ParseAddress(remote, peer)) {
        why = "refused: " + peerText + " is no address";
        LogEventF("rlogin: %s", why.c_str());
        SendAnswer(outFd, RefusalLine(RefusedNow));
        return false;
      }
    } else {
      ParseAddress("::1", peer);
      peerText = "local";
    }
  } else {
    why = std::string("refused: the peer cannot be told: ") + std::strerror(errno);
    LogEventF("rlogin: %s", why.c_str());
    return false;
  }

  RloginHandshake handshake;
  const HandshakeRead read = ReadHandshake(inFd, handshake);
  if (read != HandshakeRead::Complete) {
    // Indexed by the numeric value of HandshakeRead, so the texts must stay in the order of its
    // enumerators.
    static const char* const reasons[] = {"", "sent no RLogin hand-shake", "sent a hand-shake field too long",
                                          "ended the hand-shake early", "did not finish the hand-shake in time"};
    why = "refused: " + peerText + " " + reasons[static_cast<int>(read)];
    LogEventF("rlogin: %s", why.c_str());
    SendAnswer(outFd, RefusalLine(RefusedHandshake));
    return false;
  }

  std::vector<AllowEntry> list;
  const std::string listPath = CurrentSettings().allowList;
  if (!listPath.empty()) {
    std::string text, problem;
    // O_NONBLOCK keeps the open from hanging on a FIFO and O_NOCTTY keeps a terminal from becoming
    // the controlling one; the regular-file test then turns both away.
    int fd = sys::Open(sys::Area::Files, listPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st{};
    if (fd < 0) {
      problem = std::strerror(errno);
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      problem = "not a regular file";
    } else {
      char buffer[4096];
      ssize_t n;
      while ((n = sys::Read(sys::Area::Files, fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
      if (n < 0) problem = std::strerror(errno);
    }
    if (fd >= 0) sys::Close(sys::Area::Files, fd);
    // Syntax errors land in problem beside the open and read errors, so an unusable list refuses
    // the call instead of falling back to the loopback rule.
    if (problem.empty()) ParseAllowList(text, list, problem);
    if (!problem.empty()) {
      why = "refused: " + peerText + ": the allow list " + listPath + " cannot be used: " + problem;
      LogEventF("rlogin: %s", why.c_str());
      SendAnswer(outFd, RefusalLine(RefusedNow));
      return false;
    }
  }

  RloginDecision d = DecideCall(handshake, peer, peerText, !listPath.empty(), list, webTag, utf8Line);
  if (!d.accepted) {
    why = "refused: " + d.reason;
    LogEventF("rlogin: %s", why.c_str());
    SendAnswer(outFd, d.answer);
    return false;
  }
  LineCaller = d.caller;
  const LineCallerT& c = LineCaller;
  // The strings built inside the arguments live until the whole call ends, so their c_str()
  // pointers stay valid for it. The name is shortened for the log only; LineCaller keeps it in
  // full.
  LogEventF("rlogin: %s: user %s%s, terminal %s%s%s%s", d.reason.c_str(), Cut(c.name, LoggedMost).c_str(),
            c.typedTag.empty() ? "" : (" (typed [" + c.typedTag + "])").c_str(),
            c.terminal.empty() ? "(none)" : c.terminal.c_str(), c.speed.empty() ? "" : "/",
            c.speed.c_str(), c.xtrnCode.empty() ? "" : (", door code " + c.xtrnCode).c_str());
  // Built by count because a "\0" literal would make an empty string and nothing would be sent.
  SendAnswer(outFd, std::string(1, '\0'));
  return true;
}

}  // namespace machine
