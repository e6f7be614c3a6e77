// STUB
#include "console/music.h"
bool musicMode = false;
PString musicText;
void StartMusic() {}
void CollectMusic(uint8_t) {}
void PlayMusic() {}
uint16_t MusicStep(uint8_t) { return 0; }
