// STUB
#include "scores/scores.h"
void ShowHighScores(DoorContext&) {}
