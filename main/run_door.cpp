// STUB
#include "main/run_door.h"
void RunDoor(DoorContext&) {}
bool DesqviewPresent() { return false; }
bool InMenuKeys(uint8_t) { return false; }
