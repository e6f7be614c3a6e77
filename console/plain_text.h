// Text that came from outside the door (a caller's name from a drop file, a
// line typed in the chat) on its way to the callers' terminals: every
// control byte in it is shown as a harmless stand-in, so such text can
// neither move a cursor, clear a screen, ring a bell nor start an escape
// sequence on anybody's terminal. Stored files keep their bytes as they are.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

// What a control byte is shown as: a question mark, one character for one,
// so the text keeps its length and the columns after it stay where they are.
constexpr char ControlStandIn = '?';

// The control bytes: 00h-1Fh and DEL (7Fh). Every other byte is a character
// of code page 437 and is shown as it is.
bool IsControlByte(uint8_t ch);

// `text` with each control byte replaced by the stand-in.
PString PlainText(const PString& text);
