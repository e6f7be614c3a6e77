// STUB
#include "game/game.h"
bool MissileStep(DoorContext&, GameState&) { return false; }
