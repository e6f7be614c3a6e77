// STUB
#include "scores/scores.h"
void RankScore(DoorContext&, int32_t) {}
