// STUB
#include "game/game.h"
uint16_t killCount = 0;
void CursorUp(DoorContext&) {}
void CursorDown(DoorContext&) {}
void GotoCell(DoorContext&, uint8_t, uint8_t) {}
PString ElapsedText(uint16_t) { return PString{}; }
void AddKill() {}
