// The door's one character path: everything sent goes to the local screen
// (while localEcho is set) and to the caller (while a port is open); every
// key of the caller comes in through GetKey.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pstring.h"

extern bool localEcho;  // each character sent is also shown locally
extern bool localKeys;  // GetKey may read the local keyboard (no port open)

// The two real-time bounds of the port side, in milliseconds (tests set
// them short). SendChar ends the call (exit code 0) when no byte has left
// for stalledLineMs while it waits for room; ConsoleExit lets the queued
// output drain for at most drainLimitMs before the port closes.
extern uint64_t stalledLineMs;
extern uint64_t drainLimitMs;

// A record of every byte SendChar takes, with the echo flag at that moment,
// so that a test can tell what reached the local screen from what went to
// the caller alone. Attached by tests only; nullptr in the door.
struct SendRecord {
  std::basic_string<uint8_t> bytes;
  std::basic_string<bool> echoed;
};
extern SendRecord* sendRecord;
// How many clears of the caller's screen (ESC [ 2 J) have been sent so far;
// the call guard sends its last-minute warning again after one.
extern uint32_t screenClearsSent;

void SendChar(uint8_t ch);
void SendString(const PString& s);
uint8_t GetKey();
bool ReceiveEmpty();
bool TransmitRoom();
bool CarrierPresent();
void LowerDtr();
void RaiseDtr();
void ConsoleInit();
void ConsoleExit();
