// The door's one character path: everything sent goes to the local screen
// (while localEcho is set) and to the caller (while a port is open); every
// key of the caller comes in through GetKey.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

extern bool localEcho;  // each character sent is also shown locally
extern bool localKeys;  // GetKey may read the local keyboard (no port open)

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
