// What the devices (keyboard.cpp, video.cpp, speaker.cpp) offer the wings
// above them beyond the door's interfaces: the key decoder fed by the
// sysop's terminal and the monitor, the screen's reset, and the speaker's
// check, binding, start and stop. The door's code never includes this.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// ---- the keyboard and the video BIOS (keyboard.cpp, video.cpp) ----------
// Decodes bytes from the sysop's terminal into BIOS key codes.
void KeyboardFeed(const uint8_t* bytes, int count);
void KeyboardPush(uint8_t code);  // into the BIOS buffer; notifies
void KeyboardClear();
// A sequence begun but not finished by the bytes fed so far (the keyboard
// reader then waits only a short time for the rest).
bool KeyboardDecoderPending();
// Nothing more came: a lone ESC becomes the Escape key, an unfinished
// sequence is dropped.
void KeyboardTimeout();
// Cells blank in 07h, cursor at 1,1, TextAttr 07h (TestResetVideo).
void VideoReset();

// ---- the speaker (speaker.cpp) -------------------------------------------
// Checks the syntax of GHOULRUN_SPEAKER: "" (unset), none, evdev,
// evdev:PATH, wav:FILE.
bool SpeakerSettingValid(const std::string& value, std::string& error);
// Binds the speaker as the setting says (SpeakerStart does this from the
// settings; tests call it directly). `set`: the setting was given, so a
// device or file that cannot be opened is told in `error` and false; unset,
// a missing PC-speaker device just leaves none. Whatever was bound before
// is unbound first (a WAV file finished), and on false none is bound.
bool SpeakerBind(const std::string& value, bool set, std::string& error);
// The folder a bare "evdev" looks for the speaker's input device in
// (normally /dev/input), for the tests.
void TestSpeakerInputFolder(const std::string& folder);
// False with the line to show when a speaker the sysop named cannot be had.
bool SpeakerStart(std::string& message);
void SpeakerStop();  // silences the speaker, finishes a WAV file; idempotent

}  // namespace machine
