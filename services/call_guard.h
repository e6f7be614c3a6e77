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

// ---- the sysop's chat (services/sysop_chat.h) ------------------------------
// The chat key (F4) opens the sysop's chat at the call guard while a caller
// is on the line; without a caller's line (local play) it does nothing, as
// every other key without a character code. Until AllowSysopChat (the call
// is set up: the terminal's questions are answered) and at the waits that
// do not run the call guard, a chat key is kept pending and the next call
// guard holds the chat.
void AllowSysopChat();
bool SysopChatPending();
// True once after a call guard held a chat: the wait that called it draws
// the caller's screen again (the menu, the game's board) or ends (a screen
// file's pause, the high-score list's prompt), with lastKey 0.
bool SysopChatHeld();
// Holds a pending chat now, for a wait about to draw its own screen anew
// (the menu before it sends its screen); true if one was held.
bool ServePendingChat(DoorContext& ctx);
// Takes a chat key waiting at the local keyboard (true), if a caller is on
// the line; any other key is left waiting.
bool TakeChatKey();
// One local code as ReadKey reads it, for the waits that read the local
// keyboard themselves; a chat key is taken whole and kept pending, and
// answers 0.
uint8_t ReadLocalCode();
// The sysop's F1, F2 and F3 by scan code (or the characters that share
// them), as the call guard acts on them; false for any other code.
bool SysopFunctionKey(uint8_t code);
// The status line drawn now.
void RedrawStatusLine(DoorContext& ctx);
// The status line is drawn again once GuardTicks is above this: about once
// a second. StatusLineDue says it is so (the chat, which draws it itself,
// asks it too); the clock wakes the door for that tick while someone sees
// the local screen.
constexpr uint16_t StatusEveryTicks = 18;
bool StatusLineDue();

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
