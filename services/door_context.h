// The record that RunDoor owns for the whole run and lends by reference to
// every screen, game, drop-file and high-score procedure.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

struct DoorContext {
  uint8_t lastKey = 0;       // the shared key register
  bool slowLink = false;     // below 9600 baud: the game refuses to start
  PString firstName;         // DORINFO only
  PString lastName;          // DORINFO only
  PString bbsName;           // named by the goodbye text
  PString userName;          // the player's name
  bool ansiCursor = true;    // ANSI cursor sequences (true) or AVATAR codes
};
