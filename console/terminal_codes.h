// The caller's terminal language: every code the door sends to a caller
// (cursor position and moves, colour, clearing, save and restore, the
// position request, the bell) by name, the cursor moves that speak ANSI or
// AVATAR as the caller's terminal does, and the one way to send bytes to
// the caller alone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/pstring.h"

// ---- ANSI codes ------------------------------------------------------------
// Numbers go out in plain decimal, without leading zeros or blanks.
PString AnsiGoto(int row, int col);  // ESC [ row ; col H
PString AnsiHome();                  // ESC [ H
PString AnsiClearScreen();           // ESC [ 2J
PString AnsiClearToLineEnd();        // ESC [ K
PString AnsiUp();                    // ESC [ A
PString AnsiDown();                  // ESC [ B
PString AnsiRight(int columns);      // ESC [ n C
PString AnsiLeft(int columns);       // ESC [ n D
PString AnsiSavePosition();          // ESC [ s
PString AnsiRestorePosition();       // ESC [ u
PString AnsiAskPosition();           // ESC [ 6n, answered by ESC [ row ; col R
// Select graphic rendition: ESC [ a;b;... m, the attributes as numbers or
// as a text already joined ("32").
PString AnsiColour(std::initializer_list<int> attributes);
PString AnsiColour(std::string_view attributes);

// ---- AVATAR codes (AVT/0) --------------------------------------------------
PString AvatarUp();                    // ^V ^C
PString AvatarDown();                  // ^V ^D
PString AvatarGoto(int row, int col);  // ^V ^H row col, each one byte

constexpr uint8_t BellCode = 7;

// ---- sending -----------------------------------------------------------------
// Sends bytes to the caller only: the local echo is off while they go out
// and is then what it was before. The local screen never sees them.
void SendCallerOnly(const PString& bytes);
void SendCallerOnly(uint8_t ch);

// The caller's bell, which the sysop does not hear.
void SendBell();

// Cursor moves on both screens in the caller's cursor language: with ANSI
// the codes go out with the echo, so the local interpreter follows them;
// with AVATAR the codes go to the caller alone and the local screen's
// cursor is moved directly, since the local screen speaks ANSI only.
void SendCursorUp(bool ansiCursor);
void SendCursorDown(bool ansiCursor);
void SendCursorTo(bool ansiCursor, int row, int col);
