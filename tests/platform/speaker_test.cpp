// The speaker's back ends: the setting's syntax, the WAV file measured by
// sox, and the evdev tone events read back through a FIFO.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devices/devices_internal.h"
#include "platform/devices/speaker.h"
#include "platform/devices/speaker_record.h"
#include "platform/tools/syscalls.h"
#include "tests/sox_measure.h"

namespace {

namespace fs = std::filesystem;

// The directory of this test process, removed when it ends.
char tempDirName[64];

fs::path TempDir() {
  if (tempDirName[0] == 0) {
    std::snprintf(tempDirName, sizeof tempDirName, "/tmp/ghoulrun-speaker-%d", static_cast<int>(getpid()));
    std::atexit([] { std::error_code ec; fs::remove_all(tempDirName, ec); });
  }
  fs::path dir = tempDirName;
  fs::create_directories(dir);
  return dir;
}

void Unbind() {
  std::string error;
  machine::SpeakerBind("none", true, error);
}

TEST(SpeakerSetting, Syntax) {
  struct Row { const char* value; bool valid; };
  const Row rows[] = {
      {"", true},          {"none", true},      {"evdev", true},    {"evdev:/dev/input/event3", true},
      {"wav:tune.wav", true}, {"wav:", false},  {"evdev:", false},  {"wav", false},
      {"None", false},     {"beep", false},     {"file:x.wav", false}, {" none", false},
  };
  for (const Row& r : rows) {
    std::string error;
    EXPECT_EQ(machine::SpeakerSettingValid(r.value, error), r.valid) << "value: \"" << r.value << "\"";
    if (!r.valid) {
      EXPECT_NE(error.find(r.value), std::string::npos) << "the message names the value";
    }
  }
}

// sox's stat report on part of a file (`trim`, or "" for the whole).
std::string SoxStat(const fs::path& file, const std::string& trim) { return SoxReport(file, trim + " stat"); }

class SpeakerWav : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed (tools/install-deps installs it)";
    file = TempDir() / "tune.wav";
    fs::remove(file);
    std::string error;
    ASSERT_TRUE(machine::SpeakerBind("wav:" + file.string(), true, error)) << error;
    EXPECT_TRUE(SpeakerAudible());
  }
  void TearDown() override { Unbind(); }
  fs::path file;
};

TEST_F(SpeakerWav, TonesAndSilencesAtTheirFrequenciesAndLengths) {
  Sound(523);
  Delay(256);
  NoSound();
  Delay(100);
  Sound(1976);
  Delay(256);
  NoSound();
  machine::SpeakerStop();
  EXPECT_FALSE(SpeakerAudible());

  std::string whole = SoxStat(file, "");
  EXPECT_NEAR(StatField(whole, "Length (seconds)"), 0.612, 0.001) << whole;
  EXPECT_NEAR(PeakFrequency(file, "trim 0 0.256"), 523, 523 * 0.01);
  std::string gap = SoxStat(file, "trim 0.266 0.08");
  EXPECT_LT(StatField(gap, "Maximum amplitude"), 0.01) << "silence between the notes\n" << gap;
  EXPECT_NEAR(PeakFrequency(file, "trim 0.356"), 1976, 1976 * 0.01);
}

TEST_F(SpeakerWav, HeaderSizesMatchTheData) {
  Sound(880);
  Delay(50);
  // Already right before the end, so a killed door leaves a playable file.
  auto size = fs::file_size(file);
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> h(44);
  in.read(reinterpret_cast<char*>(h.data()), 44);
  auto le32 = [&](int at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t(h[at + 3]) << 24; };
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  EXPECT_EQ(le32(4), size - 8);
  EXPECT_EQ(le32(24), 22050u);
  EXPECT_EQ(le32(40), size - 44);
  EXPECT_EQ(le32(40), 22050u * 50 / 1000);
}

TEST_F(SpeakerWav, BellIsAShortToneInTheFile) {
  SpeakerBell();
  machine::SpeakerStop();
  std::string report = SoxStat(file, "");
  EXPECT_NEAR(StatField(report, "Length (seconds)"), 0.1, 0.001) << report;
  EXPECT_NEAR(PeakFrequency(file, ""), 800, 8);
}

TEST(SpeakerBind, UnsafeOrMissingTargetsAreRefused) {
  fs::path dir = TempDir();
  fs::path regular = dir / "regular";
  { std::ofstream(regular) << "keep"; }
  fs::path link = dir / "link.wav";
  fs::remove(link);
  fs::create_symlink(regular, link);
  fs::path second = dir / "second.wav";
  fs::remove(second);
  fs::create_hard_link(regular, second);
  struct Row { std::string value; };
  const Row rows[] = {
      {"evdev:" + regular.string()},              // a regular file gets no binary events
      {"evdev:" + (dir / "absent").string()},
      {"wav:" + link.string()},                   // not through a symbolic link
      {"wav:" + second.string()},                 // nor a second name of another file
      {"wav:" + (dir / "no-dir" / "x.wav").string()},
  };
  for (const Row& r : rows) {
    std::string error;
    EXPECT_FALSE(machine::SpeakerBind(r.value, true, error)) << r.value;
    EXPECT_FALSE(error.empty()) << r.value;
    EXPECT_FALSE(SpeakerAudible()) << r.value;
  }
  std::ifstream in(regular);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST(SpeakerBind, NoneIsSilentAndBellFallsBack) {
  std::string error;
  ASSERT_TRUE(machine::SpeakerBind("none", true, error));
  EXPECT_FALSE(SpeakerAudible());
  Sound(440);
  NoSound();
  SpeakerBell();  // rings the sysop's terminal instead; nothing to fail
}

// The evdev back end writes EV_SND/SND_TONE events; a FIFO stands in for
// the kernel's device so that the test can read them.
class SpeakerEvdev : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo = TempDir() / "spkr";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string error;
    ASSERT_TRUE(machine::SpeakerBind("evdev:" + fifo.string(), true, error)) << error;
  }
  void TearDown() override {
    Unbind();
    if (reader >= 0) close(reader);
    fs::remove(fifo);
  }
  // The next tone event's value, or -1 when none came within 5 s.
  int NextTone() {
    input_event ev{};
    pollfd pfd{reader, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) return -1;
    if (read(reader, &ev, sizeof ev) != sizeof ev) return -2;
    if (ev.type != EV_SND || ev.code != SND_TONE) return -3;
    return ev.value;
  }
  fs::path fifo;
  int reader = -1;
};

TEST_F(SpeakerEvdev, ToneEvents) {
  EXPECT_TRUE(SpeakerAudible());
  Sound(523);
  EXPECT_EQ(NextTone(), 523);
  NoSound();
  EXPECT_EQ(NextTone(), 0);
  Sound(440);
  EXPECT_EQ(NextTone(), 440);
  machine::SpeakerStop();
  EXPECT_EQ(NextTone(), 0) << "stopping silences the speaker";
}

TEST_F(SpeakerEvdev, BellStopsByItself) {
  SpeakerBell();
  EXPECT_EQ(NextTone(), 800);
  EXPECT_EQ(NextTone(), 0) << "the bell's tone ends without the door's help";
  SpeakerBell();
  SpeakerBell();
  Sound(300);  // a tone started during the bell is not cut by its end
  EXPECT_EQ(NextTone(), 800);
  EXPECT_EQ(NextTone(), 800);
  EXPECT_EQ(NextTone(), 300);
  pollfd pfd{reader, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 300), 0) << "no stop event after the new tone";
}

// A tone event the device does not take (its write fails through the
// system-call table) is lost, and only that one: the door goes on, the
// speaker stays bound and the next tone sounds. A device that cannot be
// opened or checked is no speaker at all.
TEST_F(SpeakerEvdev, AFailingDeviceLosesOnlyItsEvent) {
  sys::TestFailCall(sys::Area::Speaker, sys::Call::Write, 1, EIO);
  Sound(523);  // lost
  EXPECT_TRUE(sys::TestFaultFired());
  Sound(440);
  EXPECT_EQ(NextTone(), 440);
  EXPECT_TRUE(SpeakerAudible());
  sys::TestClearFaults();
  for (sys::Call call : {sys::Call::Open, sys::Call::Fstat}) {
    SCOPED_TRACE(call == sys::Call::Open ? "open" : "fstat");
    sys::TestFailCall(sys::Area::Speaker, call, 1, EACCES);
    std::string error;
    EXPECT_FALSE(machine::SpeakerBind("evdev:" + fifo.string(), true, error));
    EXPECT_NE(error.find("no tone device"), std::string::npos) << error;
    EXPECT_FALSE(SpeakerAudible());
    sys::TestClearFaults();
  }
}

// A bare "evdev" looks for the speaker itself: in an input folder of the
// test's own, the udev name ending in "-event-spkr" (a FIFO standing in for
// the device) is found and takes the tones; a folder with no speaker leaves
// the door silent when the setting was not given, and is told when it was.
TEST(SpeakerBind, BareEvdevFindsTheSpeakerInTheInputFolder) {
  const fs::path dir = TempDir() / "input";
  fs::remove_all(dir);
  fs::create_directories(dir / "by-path");
  const fs::path spkr = dir / "by-path" / "platform-pcspkr-event-spkr";
  ASSERT_EQ(mkfifo(spkr.c_str(), 0600), 0);
  const int reader = open(spkr.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::ofstream(dir / "event0") << "not a device";
  machine::TestSpeakerInputFolder(dir.string());
  std::string error;
  ASSERT_TRUE(machine::SpeakerBind("evdev", true, error)) << error;
  Sound(440);
  input_event ev{};
  pollfd pfd{reader, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1) << "no tone reached the speaker found";
  ASSERT_EQ(read(reader, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  EXPECT_EQ(ev.type, EV_SND);
  EXPECT_EQ(ev.code, SND_TONE);
  EXPECT_EQ(ev.value, 440);
  NoSound();
  machine::SpeakerStop();
  close(reader);

  fs::remove(spkr);
  EXPECT_TRUE(machine::SpeakerBind("evdev", false, error)) << "no speaker, not asked for: silent";
  EXPECT_FALSE(machine::SpeakerBind("evdev", true, error));
  EXPECT_EQ(error, "no PC-speaker input device can be opened");
  machine::TestSpeakerInputFolder("/dev/input");
  machine::SpeakerStop();
  fs::remove_all(dir);
}

TEST(SpeakerRecord, RecordsEventsWithoutWaiting) {
  SpeakerRecordStart();
  EXPECT_TRUE(SpeakerAudible());
  Sound(523);
  Delay(60000);
  NoSound();
  SpeakerBell();
  EXPECT_EQ(SpeakerRecordTake(), "523 +60000 - bell");
  EXPECT_EQ(SpeakerRecordTake(), "");
  Unbind();
}

}  // namespace
