// The top-ten high-score file, the ranking of a finished game, the list.
#pragma once

#include <cstdint>

#include "services/door_context.h"

void RankScore(DoorContext& ctx, int32_t score);
void ShowHighScores(DoorContext& ctx);

// The text that the ranking box shows for a place won (1 the best);
// nothing for a place of 10 or more.
PString PlaceText(int place);
