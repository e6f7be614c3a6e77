// The BIOS keyboard, fed from the sysop's terminal in raw mode. A key with a
// character code reads as that code; a key without one (function and
// cursor keys) reads as 0 and then its PC scan code (F1 3Bh ... F10 44h,
// Home 47h, Up 48h, PgUp 49h, Left 4Bh, Right 4Dh, End 4Fh, Down 50h,
// PgDn 51h, Ins 52h, Del 53h; Ctrl-@ 03h). Backspace arrives as 08h.
// Escape sequences the keyboard does not know are dropped whole.
#pragma once

#include <cstdint>

bool KeyPressed();
uint8_t ReadKey();  // waits (releasing the time slice) until a code is there
// Whether anyone can type at this node: a sysop's terminal is there (the
// tests' machine counts as one: its keys are pushed by the test).
bool LocalKeyboardPresent();

// One whole key, its two codes taken together: a key with a character code
// answers that code, a key without one ExtendedKey + its scan code, also
// when a ReadKey before took only its 0. Waits as ReadKey does.
constexpr uint16_t ExtendedKey = 0x100;
uint16_t ReadWholeKey();
// The whole key ReadWholeKey would answer next, left in the buffer; 0 when
// no key is waiting.
uint16_t PeekWholeKey();

// How many keys have been typed so far (a count that only grows, wrapping
// at 2^32), whether or not they were read or fitted in the buffer.
uint32_t KeysTyped();
