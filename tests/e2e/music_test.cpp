// ANSI music from a screen file, heard through a chosen speaker: the real
// door in local play shows an intro of the test's own that carries a tune,
// with the speaker bound to a WAV file, and the file is measured with sox.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/sox_measure.h"

namespace {

using namespace std::chrono_literals;

TEST(MusicFromAScreenFile, TheIntrosTunePlaysThroughTheWavSpeaker) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed (tools/install-deps installs it)";
  const std::string work = e2e::MakeWorkDir();
  const std::string wav = work + "/tune.wav";
  // T is no command and is skipped; O3 is octave 4; L8 is note length 9,
  // so each note sounds 1024 / 9 = 113 ms: C 523 Hz, E 659 Hz, G 784 Hz.
  e2e::WriteFile(work + "/GHOULINT.ANS",
                 "\x1b[2J\x1b[1;1H\x1b[MT120O3L8CEG\x0e" "A tune, then the pause\x01");
  e2e::DoorOptions options;
  options.workDir = work;
  options.env["GHOULRUN_SPEAKER"] = "wav:" + wav;
  options.env["GHOULRUN_SEED"] = "1";
  e2e::DoorProcess door = e2e::StartDoor(options);

  ASSERT_TRUE(e2e::WaitForShown(door, "A tune, then the pause")) << door.output;
  e2e::Pump(door, 300ms);
  e2e::SendKeys(door, "\x1bOP");  // F1 at the pause ends the call
  ASSERT_EQ(e2e::WaitForExit(door), 3) << door.output;
  EXPECT_FALSE(e2e::Shows(door.output, "MT120")) << "the music text was shown";

  // The three notes and nothing else: the door's other waits are no
  // speaker's business.
  const std::string whole = SoxReport(wav, "stat");
  EXPECT_NEAR(StatField(whole, "Length (seconds)"), 0.339, 0.001) << whole;
  EXPECT_NEAR(PeakFrequency(wav, "trim 0 0.113"), 523, 523 * 0.01) << "the first note, C";
  EXPECT_NEAR(PeakFrequency(wav, "trim 0.113 0.113"), 659, 659 * 0.01) << "E";
  EXPECT_NEAR(PeakFrequency(wav, "trim 0.226 0.113"), 784, 784 * 0.01) << "G";
  e2e::RemoveTree(work);
}

}  // namespace
