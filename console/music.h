// ANSI music on the local speaker.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

extern bool musicMode;
extern PString musicText;

void StartMusic();
void CollectMusic(uint8_t ch);
void PlayMusic();
uint16_t MusicStep(uint8_t ch);
