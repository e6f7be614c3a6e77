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

namespace {

using namespace std::chrono_literals;

bool HaveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// What sox reports on part of a file (`effects`, e.g. "trim 0 0.1 stat").
std::string Sox(const std::string& file, const std::string& effects) {
  std::string command = "sox '" + file + "' -n " + effects + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

double StatField(const std::string& report, const std::string& field) {
  size_t at = report.find(field);
  if (at == std::string::npos) return -1;
  at = report.find(':', at);
  return std::atof(report.c_str() + at + 1);
}

// The strongest frequency of part of the file by sox's spectrum, summed
// over its windows (a square wave: "Rough frequency" would misread it).
double PeakFrequency(const std::string& file, const std::string& trim) {
  std::istringstream lines(Sox(file, trim + " stat -freq"));
  std::map<double, double> magnitude;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    double freq = 0, mag = 0;
    std::string rest;
    if (fields >> freq >> mag && !(fields >> rest)) magnitude[freq] += mag;
  }
  double best = -1, bestMag = -1;
  for (auto [freq, mag] : magnitude)
    if (freq > 0 && mag > bestMag) best = freq, bestMag = mag;
  return best;
}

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
  const std::string whole = Sox(wav, "stat");
  EXPECT_NEAR(StatField(whole, "Length (seconds)"), 0.339, 0.001) << whole;
  EXPECT_NEAR(PeakFrequency(wav, "trim 0 0.113"), 523, 523 * 0.01) << "the first note, C";
  EXPECT_NEAR(PeakFrequency(wav, "trim 0.113 0.113"), 659, 659 * 0.01) << "E";
  EXPECT_NEAR(PeakFrequency(wav, "trim 0.226 0.113"), 784, 784 * 0.01) << "G";
  e2e::RemoveTree(work);
}

}  // namespace
