// The top-ten high-score file, the ranking of a finished game, the list.
#pragma once

#include <cstdint>

#include "main/door_context.h"

void RankScore(DoorContext& ctx, int32_t score);
void ShowHighScores(DoorContext& ctx);
