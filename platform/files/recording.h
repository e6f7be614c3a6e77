// Every call kept as an asciicast v2 recording (`record = DIR`): what the
// caller was sent, in UTF-8 with CP437 art translated, ANSI music left out
// and AVATAR codes written as the ANSI codes that do the same, and the
// caller's keys as input events when `record_keys` asks for them.
#pragma once

#include <cstdint>
#include <string>

// A byte the door sent to the caller, and a byte the caller typed (the
// console hands over each one; nothing happens while no recording is
// asked for).
void RecordSent(uint8_t ch);
void RecordKey(uint8_t ch);

// The call is set up: the recording's file is made in the folder the
// setting names, for the caller `callerName` on `node` (0: none given),
// whose terminal speaks AVATAR when `avatar` is set. What was sent before
// is written first, with its own times. Without the setting, nothing.
void RecordingStart(const std::string& callerName, int node, bool avatar);

// The recording's file, "" when none is being written.
std::string RecordingPath();

// ---- the parts, for tests ----------------------------------------------------

// The file name of a call: date and time (local), node and the caller's
// name made safe (letters and digits kept, any run of other bytes one "_",
// at most 40 characters, "caller" when nothing is left), ".cast".
std::string RecordingFileName(int year, int month, int day, int hour, int minute, int second, int node,
                              const std::string& callerName);

// Turns the bytes the caller was sent into the recording's text, byte by
// byte (a sequence may be split between calls): CP437 to UTF-8, ANSI music
// (ESC [ ... M up to Ctrl-N) left out, and with `avatar` the AVT/0 codes
// (^V ..., ^Y repeat, ^L clear) as ANSI.
class CastText {
 public:
  explicit CastText(bool avatar = false) : avatar(avatar) {}
  void Feed(uint8_t ch, std::string& out);

 private:
  enum class State : uint8_t { Text, Escape, Csi, Music, Avatar, AvatarArgs, Repeat };
  bool avatar;
  State state = State::Text;
  std::string csi;         // ESC [ and what followed, until the final
  uint8_t command = 0;     // the ^V command
  uint8_t args[2] = {};
  int argCount = 0;
  int argsWanted = 0;
  uint8_t repeatChar = 0;
  bool repeatHasChar = false;
};

// The machine's end: the last events are written and the file closed.
void RecordingStop();
