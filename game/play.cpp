// STUB
#include "game/game.h"
int32_t gameScore = 0;
void PlayGame(DoorContext&) {}
