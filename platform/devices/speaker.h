// The PC speaker and the millisecond wait, bound by GHOULRUN_SPEAKER to the
// kernel's PC-speaker input device, a WAV file, or nothing.
#pragma once

#include <cstdint>

void Sound(uint16_t hz);  // start a tone
void NoSound();           // stop it
void Delay(uint16_t ms);  // a real wait of ms milliseconds
bool SpeakerAudible();    // a real speaker or a WAV file is bound
// The bell of the local screen; false when no speaker is bound (the video
// BIOS then rings the sysop's terminal instead).
bool SpeakerBell();
