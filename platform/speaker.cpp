// STUB: replaced by the speaker work.
#include "platform/speaker.h"

#include <chrono>
#include <thread>

#include "platform/internal.h"

// Makes no sound: the tone calls do nothing, SpeakerAudible reports false, every setting passes as
// valid, and only Delay acts, blocking its calling thread.
void Sound(uint16_t) {}
void NoSound() {}
void Delay(uint16_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
bool SpeakerAudible() { return false; }
void SpeakerBell() {}

namespace machine {
bool SpeakerSettingValid(const std::string&, std::string&) { return true; }
void SpeakerStart() {}
void SpeakerStop() {}
}  // namespace machine
