// STUB
#include "game/game.h"
void ZombieStep(DoorContext&, GameState&) {}
void ZombieFire(DoorContext&, GameState&, int, uint8_t) {}
