// The door's text rules over a drop file held in memory, numbers with the
// blanks BBSes put after them, and the read of the whole file.
#include "dropfile/drop_text.h"

#include "platform/files.h"

namespace {

// Each read takes its text off the front of the shared view in DropText, so the order of calls
// decides which line a caller gets. Line reads and skips both go through TakeLineText, while
// DropReadNumberLine may cross several line ends to find its token. DropNumber and DropNumber32
// only convert text already taken out. The view points into the bytes given to DropTextOf, which
// must outlive it.
constexpr char CtrlZ = 0x1A;
constexpr char CarriageReturn = 13;
constexpr char LineFeed = 10;

bool EndsLine(char c) { return c == CarriageReturn || c == LineFeed; }
// Without the cast, a char above 127 would be negative where char is signed and would count as a
// delimiter.
bool Delimits(char c) { return static_cast<unsigned char>(c) <= ' '; }  // blank or control

void TakeLineEnd(DropText& text) {
  std::string_view& r = text.rest;
  if (r.empty()) return;
  if (r.front() == CarriageReturn) {
    r.remove_prefix(1);
    // CR LF is one end; leaving the LF would add an empty line after every such line.
    if (!r.empty() && r.front() == LineFeed) r.remove_prefix(1);
  } else if (r.front() == LineFeed) {
    r.remove_prefix(1);
  }
}

std::string_view TakeLineText(DropText& text) {
  std::string_view& r = text.rest;
  size_t end = 0;
  while (end < r.size() && !EndsLine(r[end])) ++end;
  std::string_view line = r.substr(0, end);
  r.remove_prefix(end);
  TakeLineEnd(text);
  return line;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

DropText DropTextOf(std::string_view bytes) {
  size_t end = bytes.find(CtrlZ);
  return DropText{end == std::string_view::npos ? bytes : bytes.substr(0, end)};
}

bool DropEof(const DropText& text) { return text.rest.empty(); }

PString DropReadLine(DropText& text) { return PS(TakeLineText(text)); }

void DropSkipLine(DropText& text) { TakeLineText(text); }

void DropSkipLines(DropText& text, int count) {
  for (int i = 0; i < count; ++i) DropSkipLine(text);
}

bool DropReadNumberLine(DropText& text, int32_t& value) {
  std::string_view& r = text.rest;
  while (!r.empty() && Delimits(r.front())) r.remove_prefix(1);
  value = 0;
  if (r.empty()) return true;  // past the end numbers read 0
  size_t end = 0;
  while (end < r.size() && !Delimits(r[end])) ++end;
  std::string_view token = r.substr(0, end);
  r.remove_prefix(end);
  // The token stops before its delimiter, so "12 min" CR LF "GR" gives 12 and leaves "GR" next.
  DropSkipLine(text);
  // The line is used up even when this returns false.
  return token.size() <= PStringMax && ValNumber(token, value);
}

bool DropNumber(std::string_view text, int64_t& value) {
  return ValNumber64(WithoutTrailingBlanks(text), value);
}

bool DropNumber32(std::string_view text, int32_t& value) {
  return ValNumber(WithoutTrailingBlanks(text), value);
}

namespace {
std::string dropFileRefusal;  // why the last DropFileBytes gave false
}  // namespace

bool DropFileBytes(const std::string& path, std::string& bytes) {
  ByteFile file;
  if (!ByteOpenRead(file, path)) {
    dropFileRefusal = OpenRefusal();
    return false;
  }
  bytes.clear();
  while (static_cast<int64_t>(bytes.size()) < DropFileLimit && !ByteEof(file))
    bytes.push_back(static_cast<char>(ByteRead(file)));
  const bool whole = ByteEof(file);
  ByteClose(file);
  if (!whole) {
    // Cut short, its lines would be read as others (a huge name line would
    // push the time left away): it is taken for none at all.
    dropFileRefusal = "longer than " + std::to_string(DropFileLimit) + " bytes, the most a drop file may have";
    bytes.clear();
    return false;
  }
  dropFileRefusal.clear();
  return true;
}

std::string DropFileRefusal() { return dropFileRefusal; }
