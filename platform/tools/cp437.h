// Code page 437 as the PC's character generator draws it: every byte has
// a glyph, the control codes 00h-1Fh and 7Fh included (00h is blank).
// Shared by the sysop's terminal (output in UTF-8) and its keyboard (UTF-8
// typed by the sysop back to CP437), and by a caller's line whose terminal
// speaks UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The same glyph as UTF-8 (one to three bytes).
std::string_view Cp437Utf8(uint8_t ch);
// The CP437 byte whose glyph is `cp`, for the bytes 80h-FFh; -1 for a code
// point that has none there. (00h-7Fh are typed as themselves.)
int Cp437FromCodePoint(char32_t cp);

// ---- a caller's terminal that speaks UTF-8 --------------------------------
// The door's bytes for such a terminal: every byte 80h-FFh becomes its
// glyph's UTF-8 form; 00h-7Fh (text, control codes and so every escape
// sequence and AVATAR code the door sends) pass as they are. Appended to
// `out`.
void Cp437ToUtf8(std::string_view in, std::string& out);
std::string Cp437ToUtf8(std::string_view in);

// The terminal's bytes back to CP437, one byte at a time, so that a
// character split between two reads decodes the same. A character that
// CP437 has among 80h-FFh becomes that byte, ASCII stays itself, any other
// character (one CP437 lacks) is dropped, and a byte that starts no valid
// UTF-8 character (a stray continuation byte, an overlong form, a
// surrogate, a lead byte cut short) passes as itself. Decoding what
// Cp437ToUtf8 made gives back every byte it was given.
class Utf8ToCp437Decoder {
 public:
  void Feed(uint8_t b, std::string& out);
  // Nothing more is coming for now: the bytes of an unfinished character
  // pass as themselves.
  void Flush(std::string& out);
  bool Pending() const { return count != 0; }

 private:
  uint8_t bytes[4] = {};
  int count = 0;   // bytes of the character so far
  int needed = 0;  // its whole length
  char32_t codePoint = 0;
};
// Feeds all of `in`, then flushes.
std::string Utf8ToCp437(std::string_view in);
