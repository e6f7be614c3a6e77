// A drop file's text held in memory and read by the door's text rules: the
// readers take the whole file first and then turn its lines into a record
// without touching anything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pstring.h"

// What is left to read of a drop file. A line ends at CR, CR LF or LF
// alone; a line is read up to 255 characters and the rest of it skipped; a
// Ctrl-Z or the end of the text ends the file, past which lines read empty
// and numbers 0.
struct DropText {
  std::string_view rest;  // cut at the first Ctrl-Z
};

DropText DropTextOf(std::string_view bytes);
bool DropEof(const DropText& text);
PString DropReadLine(DropText& text);
void DropSkipLine(DropText& text);
void DropSkipLines(DropText& text, int count);
// A line read as a number: blanks and control characters in front of it
// (line ends too) are skipped, the number runs up to the next blank or
// control character, and the rest of its line is skipped. False when that
// text is not a 32-bit decimal integer (the run-time error 106 of a
// reader that reads its number so); past the end the number is 0.
bool DropReadNumberLine(DropText& text, int32_t& value);

// A line's text as a number: a decimal integer with an optional sign and
// blanks before it. Blanks after the digits belong to no number and are
// ignored, as BBSes that pad their numbers write them ("38400 ").
bool DropNumber(std::string_view text, int64_t& value);
bool DropNumber32(std::string_view text, int32_t& value);

// Every byte of the drop file `path` (the whole path, however long); false
// when it cannot be opened or is longer than DropFileLimit (met as a
// missing one), with the reason in DropFileRefusal.
constexpr int64_t DropFileLimit = 1 << 20;
bool DropFileBytes(const std::string& path, std::string& bytes);
std::string DropFileRefusal();
