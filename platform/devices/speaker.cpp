// The PC speaker and the millisecond wait. GHOULRUN_SPEAKER binds the
// speaker to one back end:
//   evdev[:PATH]  the kernel's PC-speaker input device: EV_SND/SND_TONE
//                 events carry the frequency, 0 stops the tone
//   wav:FILE      a WAV file (22050 Hz, 8-bit unsigned, mono) of square-wave
//                 tones and silences, written as the door's waits pass
//   none          silence
//   unset         the PC-speaker device when one can be opened for
//                 writing, else none
// Delay is a real wait whatever is bound; with a WAV file it also writes
// that much of the current tone or silence.
#include "platform/devices/speaker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/devices_internal.h"
#include "platform/devices/speaker_record.h"
#include "platform/dos/dos_internal.h"
#include "platform/tools/settings.h"
#include "platform/tools/syscalls.h"

namespace {

using Clock = sys::MonotonicClock;

enum class Backend { None, Evdev, Wav, Record };

constexpr uint32_t WavRate = 22050;
constexpr uint8_t WavSilence = 128;
constexpr uint8_t WavAmplitude = 80;
constexpr uint16_t BellHz = 800;
constexpr int BellMs = 100;
// A long wait is cut into slices so that a SIGTERM during a tune or a
// chat pause halts the door within this time.
constexpr int WaitSliceMs = 50;

std::mutex speakerMutex;  // everything below
Backend backend = Backend::None;
uint16_t toneHz = 0;  // the tone sounding now, 0 for none

// evdev
int evdevFd = -1;

// WAV
FILE* wavFile = nullptr;
uint64_t wavMs = 0;       // milliseconds written so far
uint64_t wavSamples = 0;  // samples written so far
double wavPhase = 0;      // of the square wave, 0..1

// recorder
std::string recorded;

// The bell on the evdev device: sounded at once, stopped by this thread
// after BellMs, so that the door does not wait for it.
std::thread bellThread;
std::condition_variable bellCv;
bool bellActive = false;
bool bellQuit = false;
Clock::time_point bellOffAt;

void Record(const std::string& word) {
  if (!recorded.empty()) recorded += ' ';
  recorded += word;
}

// ---- evdev ---------------------------------------------------------------

void EvdevTone(uint16_t hz) {
  if (evdevFd < 0) return;
  input_event ev{};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = hz;
  // A lost tone event is no reason to stop the door.
  ssize_t written = sys::Write(sys::Area::Speaker, evdevFd, &ev, sizeof ev);
  (void)written;
}

// Opens a device for tone events: a character device (the input device) or
// a FIFO (a listener that reads the events). Anything else, a regular file
// above all, is refused, so that a wrong path never has binary events
// written over it.
int EvdevOpen(const std::string& path) {
  int fd = sys::Open(sys::Area::Speaker, path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st{};
  if (sys::Fstat(sys::Area::Speaker, fd, st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    sys::Close(sys::Area::Speaker, fd);
    return -1;
  }
  return fd;
}

bool CanTone(int fd) {
  unsigned long bits[(SND_MAX + 8 * sizeof(unsigned long)) / (8 * sizeof(unsigned long))] = {};
  if (sys::Ioctl(sys::Area::Speaker, fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  const size_t perWord = 8 * sizeof(unsigned long);
  return (bits[SND_TONE / perWord] >> (SND_TONE % perWord)) & 1;
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Where the input devices are (a test's own folder stands in for it).
std::string inputFolder = "/dev/input";

// The PC speaker's input device: the udev name ending in "-event-spkr"
// first, else the first /dev/input/eventN that takes tone events.
int EvdevDiscover() {
  const std::string byPath = inputFolder + "/by-path/";
  const std::string suffix = "-event-spkr";
  for (const std::string& name : DirEntries(byPath)) {
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      int fd = EvdevOpen(byPath + name);
      if (fd >= 0) return fd;
    }
  }
  for (const std::string& name : DirEntries(inputFolder)) {
    if (name.rfind("event", 0) != 0) continue;
    int fd = EvdevOpen(inputFolder + "/" + name);
    if (fd < 0) continue;
    if (CanTone(fd)) return fd;
    sys::Close(sys::Area::Speaker, fd);
  }
  return -1;
}

// ---- WAV -----------------------------------------------------------------

void PutLe(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 44-byte header; the two sizes are right for the samples written so
// far. Rewritten after every wait and at the end, so that even a door that
// was killed leaves a file that plays.
void WavHeader() {
  uint8_t h[44] = {};
  const uint32_t dataBytes = static_cast<uint32_t>(std::min<uint64_t>(wavSamples, 0xFFFFFFFFull - 36));
  std::memcpy(h, "RIFF", 4);
  PutLe(h + 4, 36 + dataBytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe(h + 16, 16, 4);         // fmt chunk size
  PutLe(h + 20, 1, 2);          // PCM
  PutLe(h + 22, 1, 2);          // mono
  PutLe(h + 24, WavRate, 4);    // samples a second
  PutLe(h + 28, WavRate, 4);    // bytes a second
  PutLe(h + 32, 1, 2);          // bytes a sample frame
  PutLe(h + 34, 8, 2);          // bits a sample
  std::memcpy(h + 36, "data", 4);
  PutLe(h + 40, dataBytes, 4);
  std::fseek(wavFile, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, wavFile);
  std::fseek(wavFile, 0, SEEK_END);
  std::fflush(wavFile);
}

// Writes ms milliseconds of the tone hz (0: silence). The sample count is
// worked out from the total time, so that many short waits do not drift.
void WavWrite(uint16_t hz, uint32_t ms) {
  wavMs += ms;
  const uint64_t due = wavMs * WavRate / 1000;
  // A tone above half the sample rate cannot be written; it stays silent.
  const double step = (hz > 0 && hz < WavRate / 2) ? static_cast<double>(hz) / WavRate : 0.0;
  uint8_t buffer[4096];
  while (wavSamples < due) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(due - wavSamples, sizeof buffer));
    for (size_t i = 0; i < n; ++i) {
      if (step == 0.0) {
        buffer[i] = WavSilence;
        continue;
      }
      buffer[i] = wavPhase < 0.5 ? WavSilence + WavAmplitude : WavSilence - WavAmplitude;
      wavPhase += step;
      if (wavPhase >= 1.0) wavPhase -= 1.0;
    }
    std::fwrite(buffer, 1, n, wavFile);
    wavSamples += n;
  }
}

FILE* WavOpen(const std::string& path) {
  // Not through a symbolic link, and only ever a regular file with one
  // name; it is emptied only once it is known to be one.
  int fd = sys::Open(sys::Area::Speaker, path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (sys::Fstat(sys::Area::Speaker, fd, st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      ftruncate(fd, 0) != 0) {
    sys::Close(sys::Area::Speaker, fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) sys::Close(sys::Area::Speaker, fd);
  return f;
}

// ---- binding -------------------------------------------------------------

// Ends the bell thread; called without the lock held.
void BellThreadStop() {
  {
    std::lock_guard lock(speakerMutex);
    bellQuit = true;
  }
  bellCv.notify_all();
  if (bellThread.joinable()) bellThread.join();
  std::lock_guard lock(speakerMutex);
  bellQuit = false;
  bellActive = false;
}

void BellThreadMain() {
  std::unique_lock lock(speakerMutex);
  while (!bellQuit) {
    if (!bellActive) {
      bellCv.wait(lock);
      continue;
    }
    if (Clock::now() < bellOffAt) {
      bellCv.wait_until(lock, bellOffAt);
      continue;
    }
    bellActive = false;
    EvdevTone(toneHz);  // back to what sounded before the bell
  }
}

void UnbindLocked() {
  if (backend == Backend::Evdev && evdevFd >= 0) {
    EvdevTone(0);
    sys::Close(sys::Area::Speaker, evdevFd);
  }
  evdevFd = -1;
  if (wavFile) {
    WavHeader();
    std::fclose(wavFile);
    wavFile = nullptr;
  }
  wavMs = wavSamples = 0;
  wavPhase = 0;
  recorded.clear();
  toneHz = 0;
  backend = Backend::None;
}

void Unbind() {
  BellThreadStop();
  std::lock_guard lock(speakerMutex);
  UnbindLocked();
}

// A program that ends without SpeakerStop (a test binary, say) still
// silences the speaker, which would otherwise keep sounding after the
// door, and ends the bell thread before its object goes.
struct SpeakerAtExit {
  ~SpeakerAtExit() { Unbind(); }
} speakerAtExit;

void RealWait(uint16_t ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(WaitSliceMs)));
    machine::CheckPendingSignal();
  }
}

}  // namespace

void Sound(uint16_t hz) {
  std::lock_guard lock(speakerMutex);
  bellActive = false;
  toneHz = hz;
  switch (backend) {
    case Backend::Evdev: EvdevTone(hz); break;
    case Backend::Record: Record(hz == 0 ? "-" : std::to_string(hz)); break;
    case Backend::Wav: case Backend::None: break;  // the WAV's tone is written by Delay
  }
}

void NoSound() {
  std::lock_guard lock(speakerMutex);
  bellActive = false;
  toneHz = 0;
  switch (backend) {
    case Backend::Evdev: EvdevTone(0); break;
    case Backend::Record: Record("-"); break;
    case Backend::Wav: case Backend::None: break;
  }
}

void Delay(uint16_t ms) {
  {
    std::lock_guard lock(speakerMutex);
    if (backend == Backend::Record) {
      Record("+" + std::to_string(ms));
      return;
    }
    if (backend == Backend::Wav) {
      WavWrite(toneHz, ms);
      WavHeader();
    }
  }
  RealWait(ms);
}

bool SpeakerAudible() {
  std::lock_guard lock(speakerMutex);
  return backend != Backend::None;
}

bool SpeakerBell() {
  std::unique_lock lock(speakerMutex);
  switch (backend) {
    case Backend::None:
      return false;
    case Backend::Record:
      Record("bell");
      return true;
    case Backend::Wav:
      // The bell goes into the file without holding the door up; the
      // tone that sounded before it carries on after it.
      WavWrite(BellHz, BellMs);
      WavHeader();
      return true;
    case Backend::Evdev:
      EvdevTone(BellHz);
      bellActive = true;
      bellOffAt = Clock::now() + std::chrono::milliseconds(BellMs);
      if (!bellThread.joinable()) bellThread = std::thread([] {
        machine::ShieldThreadFromSignals();
        machine::NameThread("speaker-bell");
        BellThreadMain();
      });
      lock.unlock();
      bellCv.notify_all();
      return true;
  }
  return false;
}

void SpeakerRecordStart() {
  Unbind();
  std::lock_guard lock(speakerMutex);
  backend = Backend::Record;
}

std::string SpeakerRecordTake() {
  std::lock_guard lock(speakerMutex);
  std::string text;
  text.swap(recorded);
  return text;
}

namespace machine {

bool SpeakerSettingValid(const std::string& value, std::string& error) {
  if (value.empty() || value == "none" || value == "evdev") return true;
  if (value.rfind("evdev:", 0) == 0 && value.size() > 6) return true;
  if (value.rfind("wav:", 0) == 0 && value.size() > 4) return true;
  error = "\"" + value + "\" is not none, evdev, evdev:PATH or wav:FILE";
  return false;
}

namespace {
// The settings check GHOULRUN_SPEAKER through the speaker's own check.
const bool settingCheckInstalled = [] {
  SetValueCheck(CheckedValue::Speaker, SpeakerSettingValid);
  return true;
}();
}  // namespace

bool SpeakerBind(const std::string& value, bool set, std::string& error) {
  Unbind();
  if (!SpeakerSettingValid(value, error)) return false;
  std::lock_guard lock(speakerMutex);
  if (value == "none") return true;
  if (value.rfind("wav:", 0) == 0) {
    wavFile = WavOpen(value.substr(4));
    if (!wavFile) {
      error = value.substr(4) + ": cannot be written as a WAV file";
      return false;
    }
    WavHeader();
    backend = Backend::Wav;
    return true;
  }
  if (value.rfind("evdev:", 0) == 0) {
    evdevFd = EvdevOpen(value.substr(6));
    if (evdevFd < 0) {
      error = value.substr(6) + ": no tone device can be opened there";
      return false;
    }
  } else {
    evdevFd = EvdevDiscover();
    if (evdevFd < 0) {
      // Unset, no speaker to be had is no fault: the door stays silent.
      if (set) error = "no PC-speaker input device can be opened";
      return !set;
    }
  }
  backend = Backend::Evdev;
  return true;
}

void TestSpeakerInputFolder(const std::string& folder) { inputFolder = folder; }

bool SpeakerStart(std::string& message) {
  const Settings& settings = CurrentSettings();
  std::string error;
  // A speaker that cannot be had leaves the door silent: the bell then
  // rings the sysop's terminal, and music takes no time. A speaker the
  // sysop named is told about (on a headless node in the BBS's log).
  if (SpeakerBind(settings.speaker, settings.speakerSet && !settings.speaker.empty(), error)) return true;
  message = "GHOULRUN_SPEAKER: " + error + "; no sound";
  return false;
}

void SpeakerStop() { Unbind(); }

}  // namespace machine
