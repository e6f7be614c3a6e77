// The line chat between the nodes through the shared chat file.
#pragma once

#include "services/door_context.h"

void NodeChat(DoorContext& ctx);

// The typing rules of the chat for one key (not Enter): the key is added to
// the input line unless it is 0, 8, 13, 22 or 27 or the line holds 79
// characters already; a backspace takes the last character off. Answers
// what is sent for the key: the character, "\b \b", or nothing.
PString ChatTypeKey(PString& inputLine, uint8_t key);
