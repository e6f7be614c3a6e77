// Fuzz target: the local ANSI interpreter with the music player, fed as the
// console feeds them. The cursor never leaves the 80x25 screen, the saved
// position is a position on it, and no parameter lands outside its table
// (AddressSanitizer watches that); tunes play on a recording speaker, so
// they take no time.
#include "console/local_ansi.h"
#include "console/music.h"
#include "platform/devices/speaker_record.h"
#include "platform/devices/video.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine();
  TestResetVideo();
  SpeakerRecordStart();
  LocalAnsiInit();
  for (size_t i = 0; i < size; ++i) {
    if (!LocalWrite(data[i])) VideoWrite(data[i]);
    FUZZ_CHECK(WhereX() >= 1 && WhereX() <= ScreenCols, "the cursor left the screen's columns");
    FUZZ_CHECK(WhereY() >= 1 && WhereY() <= ScreenRows, "the cursor left the screen's rows");
  }
  const LocalAnsiState& ansi = LocalAnsiStateNow();
  FUZZ_CHECK(ansi.savedCol <= ScreenCols && ansi.savedRow <= ScreenRows, "a saved position off the screen");
  SpeakerRecordTake();
  return 0;
}
