// A run of text gathered before it is sent in strings of at most 255, for
// the game's long drawings (the board).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

struct TextRun {
  PString text;
};
void RunAdd(TextRun& run, std::string_view s);
void RunAdd(TextRun& run, const PString& s);
void RunAdd(TextRun& run, uint8_t ch);
void RunFlush(TextRun& run);
