// The local ANSI interpreter: mirrors on the local screen what the caller's
// terminal is sent.
#pragma once

#include <cstdint>

enum class ParserStateT : uint8_t { Text, Escape, Params, Number, Quoted };

// What the interpreter holds between two characters: one record, set at
// LocalAnsiInit and changed only by LocalWrite.
struct LocalAnsiState {
  static constexpr int ParamSlots = 100;
  ParserStateT parserState = ParserStateT::Text;
  uint8_t params[ParamSlots] = {};  // the parameters of the sequence being read
  uint16_t paramCount = 0;   // parameters completed; the one being built
  uint8_t quoteChar = 0;     // the quote that opened a quoted parameter
  uint8_t savedCol = 1, savedRow = 1;  // the position "s" saved
};

bool LocalWrite(uint8_t ch);  // true: taken; false: the caller writes it
// The start: the interpreter's state as at program start, and the music's.
void LocalAnsiInit();
// The interpreter's state as it is now, to look at.
const LocalAnsiState& LocalAnsiStateNow();
