// Start-up, the main menu and the goodbye.
#pragma once

#include "main/door_context.h"

void RunDoor(DoorContext& ctx);
bool DesqviewPresent();
bool InMenuKeys(uint8_t key);  // Enter, '!', 'H', 'I', 'P', 'Q'
