// The call guard: the last-minute warning, the time limit, the inactivity
// limit, the sysop's function keys and the status line.
#pragma once

#include <cstdint>

#include "services/door_context.h"
#include "platform/pstring.h"

// What CheckCall does with a cursor key typed at the local keyboard. At the
// waits it is dropped; in the game it moves the player as the caller's
// cursor key does, by the letter that ends the caller's sequence (ESC [ A):
// 'A' up, 'B' down, 'C' right, 'D' left.
enum class LocalCursorKeys { Dropped, Move };

void CheckCall(DoorContext& ctx, LocalCursorKeys cursorKeys = LocalCursorKeys::Dropped);

// The status line's time: minutes ":" seconds.
PString StatusTimeText(int32_t ticks);

// For the waits that read keys without the call guard (the game's pause and
// its waits for Enter): ends the call as the call guard and GetKey would,
// with exit code 0 when a port is open and the carrier is gone, 2 when the
// time is used up, and 0 when the caller has been idle too long. Takes no
// local key.
void CheckLineAndTime();

// For the waits that read the local keyboard themselves (the chat): one
// whole local key, if one is waiting. The sysop's F1, F2 and F3 act as at
// the call guard and answer 0; any other key without a character code
// (cursor keys, PgDn, ...) is dropped and answers 0; a key with a
// character code answers that code as typed (';' is a semicolon here).
// Answers 0 when no key is waiting.
uint8_t TakeLocalKey();

// The screen under the last-minute warning was drawn anew (a screen file
// was sent): the next call guard sends the warning again. A clear of the
// caller's screen sent through the console does the same by itself.
void WarningOverdrawn();

// The inactivity limit in clock ticks, 0 for none (the default). A caller
// who sends nothing (and a sysop who types nothing) for that long, at any
// wait, is warned a minute before and then told goodbye, and the call ends
// with exit code 0.
void SetIdleLimitTicks(int32_t ticks);

// The texts the caller reads, for the tests (the idle warning is written on
// row 21, the caller's cursor saved before and put back after).
extern const char TimeUpText[];
extern const char IdleWarningText[];
extern const char IdleGoodbyeText[];
