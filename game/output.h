// The game's way to the caller: every byte the game sends goes through
// GameChar / GameText, which hand it to the console (SendChar). A test can
// attach a record that receives each byte together with the console's echo
// flag at the moment it was sent, so that it can tell what reached the
// local screen from what went to the caller alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pstring.h"

struct SentByte {
  uint8_t ch = 0;
  bool echoed = false;  // the console's localEcho was set
};

// Set by tests only; nullptr in the door.
struct GameCapture {
  std::basic_string<uint8_t> bytes;
  std::basic_string<bool> echoed;
};
extern GameCapture* gameCapture;

void GameChar(uint8_t ch);
void GameText(const PString& s);
void GameText(std::string_view s);  // longer texts go out in pieces of 255

// A run of text gathered before it is sent in strings of at most 255.
struct TextRun {
  PString text;
};
void RunAdd(TextRun& run, std::string_view s);
void RunAdd(TextRun& run, uint8_t ch);
void RunFlush(TextRun& run);
