// The door's 255-byte string: building, concatenating, appending and reading
// it.
#include "platform/tools/pstring.h"

#include <algorithm>
#include <cstring>

PString PS(std::string_view text) {
  PString s;
  s.length = static_cast<uint8_t>(std::min<size_t>(text.size(), PStringMax));
  // An empty view may have no data at all: memcpy is never given null.
  if (s.length > 0) std::memcpy(s.chars, text.data(), s.length);
  return s;
}

PString operator+(const PString& a, std::string_view b) {
  PString s = a;
  size_t room = PStringMax - s.length;
  size_t n = std::min(room, b.size());
  if (n > 0) std::memcpy(s.chars + s.length, b.data(), n);
  s.length = static_cast<uint8_t>(s.length + n);
  return s;
}

PString operator+(const PString& a, const PString& b) { return a + View(b); }
PString operator+(std::string_view a, const PString& b) { return PS(a) + View(b); }

PString operator+(const PString& a, char ch) {
  PString s = a;
  Append(s, ch);
  return s;
}

bool operator==(const PString& a, const PString& b) { return View(a) == View(b); }
bool operator==(const PString& a, std::string_view b) { return View(a) == b; }

void Append(PString& s, char ch) {
  if (s.length < PStringMax) s.chars[s.length++] = ch;
}

std::string_view View(const PString& s) { return std::string_view(s.chars, s.length); }
std::string Std(const PString& s) { return std::string(View(s)); }

uint8_t CharAt(const PString& s, int position) {
  if (position < 1 || position > s.length) return 0;
  return static_cast<uint8_t>(s.chars[position - 1]);
}

PString IntStr(long long value) { return PS(std::to_string(value)); }

char UpCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }


