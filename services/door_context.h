// The record that RunDoor owns for the whole run and lends by reference to
// every screen, game, drop-file and high-score procedure.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

constexpr int BoardRows = 21;
constexpr int BoardCols = 75;

// 21 rows by 75 columns of cell codes, indices from 1 (see game/board.h for
// the codes and the checked accessor).
struct Board {
  uint8_t cells[BoardRows][BoardCols] = {};
};

struct DoorContext {
  Board board;               // the level's playing field
  uint8_t playerCol = 0;     // 1..75
  uint8_t playerRow = 0;     // 1..21
  uint8_t lastKey = 0;       // the shared key register
  uint8_t zombieCount = 0;   // zombies on the level
  bool slowLink = false;     // below 9600 baud: the game refuses to start
  PString firstName;         // DORINFO only
  PString lastName;          // DORINFO only
  PString bbsName;           // named by the goodbye text
  PString userName;          // the player's name
  bool ansiCursor = true;    // ANSI cursor sequences (true) or AVATAR codes
};
