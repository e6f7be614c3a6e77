// STUB
#include "console/local_ansi.h"
ParserStateT ParserState = ParserStateT::Text;
uint8_t params[100];
uint16_t paramCount = 0;
uint8_t quoteChar = 0;
uint8_t savedCol = 1, savedRow = 1;
const uint8_t AnsiToPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
bool LocalWrite(uint8_t) { return false; }
bool ExecuteSequence(uint8_t) { return false; }
void LocalAnsiInit() {}
