// The sysop's chat with the caller: the chat key, the chat screen with both
// sides' lines and its word wrap, and the caller's time held while it lasts.
#pragma once

#include <cstdint>
#include <string>

#include "services/door_context.h"

// The chat key: F4, a key without a character code (0, then scan code
// 3Eh), so that nothing a sysop types as text opens the chat; a '>' (also
// 3Eh) is a character and never does.
constexpr uint8_t ChatKeyScan = 0x3E;

// Who typed a character on the chat screen.
enum class ChatSide : uint8_t { None, Sysop, Caller };

// The chat screen: the line being typed (at most ChatWidth characters, all
// of one side) and the row it stands on.
constexpr int ChatWidth = 79;
constexpr int ChatFirstRow = 3;
constexpr int ChatLastRow = 23;
struct ChatScreen {
  std::string line;
  ChatSide owner = ChatSide::None;
  int row = ChatFirstRow;
};

// The bytes that show the chat screen anew: cleared, the heading on row 1,
// the cursor at the start of the first chat row.
std::string ChatPage();
// One key typed by a side, as the bytes that show it on the chat screen.
// A printable character is added to the line in its side's colour; when
// the other side's line holds text, a new line begins first. A character
// past column 79 wraps the line's last word onto a new line (a blank
// there just begins one). Backspace takes back the side's own last
// character on its line; Enter begins a new line. After the last chat row
// the page begins anew. Other control characters show nothing.
std::string ChatKey(ChatScreen& screen, ChatSide side, uint8_t key);

// Whether the sysop's chat screen is open (the status line shows "Chat").
bool SysopChatOpen();

// Holds the chat: the caller's time and the game's play clock stand still
// while it lasts, the call guard's time limit and inactivity limit do not
// act, and the sysop's F1, F2 and F3 work as at every wait. It ends on the
// chat key or ESC from the sysop (nothing the caller sends ends it), or
// with the call when the carrier goes. The caller's screen is left to the
// chat's caller to draw again.
void SysopChat(DoorContext& ctx);
