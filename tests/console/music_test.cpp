// ANSI music through the local echo, heard by a recording speaker: each
// tone as its frequency, each wait as "+ms", each stop as "-".
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "console/local_ansi.h"
#include "console/music.h"
#include "platform/devices/devices_internal.h"
#include "platform/devices/speaker.h"
#include "platform/devices/speaker_record.h"
#include "platform/devices/video.h"
#include "platform/machine/machine.h"

namespace {

void Feed(const std::string& bytes) {
  for (unsigned char b : bytes)
    if (!LocalWrite(b)) VideoWrite(b);
}

class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    TestResetVideo();
    TextAttr = 0x07;
    ClrScr();
    LocalAnsiInit();
    SpeakerRecordStart();
  }
};

struct Tune {
  const char* text;    // between "\e[M" and the 14
  const char* played;  // what the speaker did
};

const Tune Tunes[] = {
    {"CDE", "523 +256 - 587 +256 - 659 +256 -"},
    {"CDEFGAB", "523 +256 - 587 +256 - 659 +256 - 698 +256 - 784 +256 - 880 +256 - 988 +256 -"},
    {"", ""},
    // Octaves: the digit plus one, 0 to 7 only.
    {"O2A", "660 +256 -"},
    {"O9A", "880 +256 -"},
    {"O0CA", "131 +256 - 220 +256 -"},
    {"O7CB", "1046 +256 - 1976 +256 -"},
    {"O31C", "523 +256 -"},
    {"OC", "523 +256 -"},
    {"O6>B", "1729 +256 -"},
    {"O6>>B", "1729 +256 -"},
    {"O7>B", "1976 +256 -"},
    {"O0<C", "131 +256 -"},
    {"<C>>C", "392 +256 - 654 +256 -"},
    {"O5>B", "1729 +256 -"},
    {"><", ""},
    // Note lengths: 1024 / length milliseconds.
    {"L1C", "523 +512 -"},
    {"L12C", "523 +44 -"},
    {"L0C", "523 +1024 -"},
    {"L99C", "523 +9 -"},
    {"L3CD", "523 +256 - 587 +256 -"},
    {"LC5D", "523 +256 - 587 +22 -"},
    {"L9Lx9Lx9Lx9Lx9C", "523 +0 -"},  // the length stops at 32767
    {"L5Lx4Lx4Lx2Lx5C", "523 +0 -"},  // 65536 in 16 bits would be 0
    // Pauses: 1024 / pause length, at the character after the length.
    {"P5C", "- +170 523 +256 -"},
    {"P5", ""},
    {"P55C", "- +15 523 +256 -"},
    {"P0", ""},
    {"P0 ", "- +1024"},
    {"PCD", "523 +256 - 587 +256 -"},  // no length yet: no pause
    {"Px5C", "523 +256 -"},            // a second digit alone gives none
    {"P5CPCD", "- +170 523 +256 - 523 +256 - - +170 587 +256 -"},
    // Only capital notes sound.
    {"abcdefg#+-.T HIJ", ""},
    {"C#D+E-", "523 +256 - 587 +256 - 659 +256 -"},
};

TEST_F(MusicTest, TunesAsPlayed) {
  for (const Tune& t : Tunes) {
    LocalAnsiInit();
    SpeakerRecordTake();
    Feed(std::string("\e[M") + t.text + "\x0e");
    EXPECT_EQ(SpeakerRecordTake(), t.played) << "music: " << t.text;
    EXPECT_FALSE(musicMode) << t.text;
    EXPECT_EQ(View(musicText), t.text) << "kept after playing";
  }
}

TEST_F(MusicTest, PlayerStartsFreshForEachTune) {
  Feed("\e[MO0L0P5\x0e");
  SpeakerRecordTake();
  Feed("\e[MAP\x0e\e[MBC\x0e");
  EXPECT_EQ(SpeakerRecordTake(), "880 +256 - 988 +256 - 523 +256 -");
}

TEST_F(MusicTest, MusicShowsNothingAndTextFollows) {
  GotoXY(5, 5);
  Feed("\e[MCDE\x0eok");
  EXPECT_EQ(VideoCellAt(5, 5).ch, 'o');
  EXPECT_EQ(VideoCellAt(6, 5).ch, 'k');
  EXPECT_EQ(WhereX(), 7);
}

TEST_F(MusicTest, MusicStepAnswersFrequencies) {
  LocalAnsiInit();
  musicText = PS("");
  PlayMusic();  // a fresh player
  EXPECT_EQ(MusicStep('C'), 523);
  EXPECT_EQ(MusicStep('O'), 0);
  EXPECT_EQ(MusicStep('7'), 0);
  EXPECT_EQ(MusicStep('B'), 1976);
  EXPECT_EQ(MusicStep('>'), 0);
  EXPECT_EQ(MusicStep('c'), 0);
}

TEST_F(MusicTest, BellSoundsThroughTheSpeaker) {
  GotoXY(1, 1);
  Feed("a\ab");
  EXPECT_EQ(SpeakerRecordTake(), "bell");
  EXPECT_EQ(VideoCellAt(1, 1).ch, 'a');
  EXPECT_EQ(VideoCellAt(2, 1).ch, 'b');
}

// Without a speaker nobody hears the tune, so it takes no time: not one
// wait is made for its notes or pauses. A real wait is told from none by a
// SIGTERM left pending: any wait looks at it within 50 ms and ends the
// door with 143, so a run that gets through exits with 0. The first row
// shows that the probe does catch a wait.
TEST(MusicWithoutSpeaker, ALongTuneMakesNoWait) {
  std::string tune = "\x1b[ML0";
  // 60 notes of 1024 ms and 60 pauses of 512 ms: 92 s, within one text.
  for (int i = 0; i < 60; ++i) tune += "CP1 ";
  tune += "\x0e";
  struct Row {
    const char* what;
    bool directWait;
    int exitCode;
  };
  const Row rows[] = {
      {"a wait of 1 ms is caught", true, 128 + SIGTERM},
      {"the tune makes none", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EXIT({
      MachineStartForTest();
      TestResetVideo();
      LocalAnsiInit();
      std::string error;
      if (!machine::SpeakerBind("none", true, error) || SpeakerAudible()) _exit(90);
      TestCatchSignals();
      raise(SIGTERM);  // recorded, acted on at the next wait
      if (r.directWait) Delay(1);
      Feed(tune);
      _exit(musicMode || musicText.length == 0 ? 91 : 0);  // played, not overflowed
    }, ::testing::ExitedWithCode(r.exitCode), "");
  }
  // The same tune with a speaker asks for every wait.
  MachineStartForTest();
  LocalAnsiInit();
  SpeakerRecordStart();
  Feed(tune);
  const std::string played = SpeakerRecordTake();
  size_t waits = 0;
  for (size_t at = 0; (at = played.find('+', at)) != std::string::npos; ++at) ++waits;
  EXPECT_EQ(waits, 120u);
}

}  // namespace
