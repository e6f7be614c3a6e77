// The line chat between the nodes through the shared chat file.
#pragma once

#include "services/door_context.h"

void NodeChat(DoorContext& ctx);

// The typing rules of the chat for one key (not Enter): the key is added to
// the input line unless it is 0, 8, 13, 22 or 27 or the line holds 79
// characters already; a backspace takes the last character off. Answers
// what is sent for the key: the character (a control character as the
// stand-in "?"), "\b \b", or nothing.
PString ChatTypeKey(PString& inputLine, uint8_t key);

// A line of the chat file as the chat shows it: the chat's own colour
// sequences (the entry line's, the leave line's, a message's) as they
// stand, every other control byte as the stand-in "?", so that a name or a
// text from another node reaches no terminal as a sequence.
PString ChatShownLine(const PString& line);
