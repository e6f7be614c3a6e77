// Code page 437 as the PC's character generator draws it: every byte has
// a glyph, the control codes 00h-1Fh and 7Fh included (00h is blank).
// Shared by the sysop's terminal (output in UTF-8) and its keyboard (UTF-8
// typed by the sysop back to CP437).
#pragma once

#include <cstdint>
#include <string_view>

// The Unicode code point of the glyph of a CP437 byte.
char32_t Cp437CodePoint(uint8_t ch);
// The same glyph as UTF-8 (one to three bytes).
std::string_view Cp437Utf8(uint8_t ch);
// The CP437 byte whose glyph is `cp`, for the bytes 80h-FFh; -1 for a code
// point that has none there. (00h-7Fh are typed as themselves.)
int Cp437FromCodePoint(char32_t cp);
