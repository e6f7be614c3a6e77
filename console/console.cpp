// STUB
#include "console/console.h"
bool localEcho = true;
bool localKeys = true;
void SendChar(uint8_t) {}
void SendString(const PString&) {}
uint8_t GetKey() { return 0; }
bool ReceiveEmpty() { return true; }
bool TransmitRoom() { return true; }
bool CarrierPresent() { return false; }
void LowerDtr() {}
void RaiseDtr() {}
void ConsoleInit() {}
void ConsoleExit() {}
