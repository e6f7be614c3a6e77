// The local ANSI interpreter: mirrors on the local screen what the caller's
// terminal is sent.
#pragma once

#include <cstdint>

enum class ParserStateT : uint8_t { Text, Escape, Params, Number, Quoted };

extern ParserStateT ParserState;
extern uint8_t params[100];
extern uint16_t paramCount;
extern uint8_t quoteChar;
extern uint8_t savedCol, savedRow;
extern const uint8_t AnsiToPcColour[8];

bool LocalWrite(uint8_t ch);  // true: taken; false: the caller writes it
bool ExecuteSequence(uint8_t final);
void LocalAnsiInit();
