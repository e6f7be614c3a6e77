// Start-up, the main menu and the goodbye.
#pragma once

#include "services/door_context.h"

void RunDoor(DoorContext& ctx);
// The menu's P: one game, its score ranked, then the game's wait for Enter.
void PlayAndRank(DoorContext& ctx);
bool DesqviewPresent();
bool InMenuKeys(uint8_t key);  // Enter, '!', 'H', 'I', 'P', 'Q'
// Before the menu is shown: discards up to two local key codes and all that
// the caller has sent so far; lastKey ends as 0.
void FlushMenuKeys(DoorContext& ctx);
