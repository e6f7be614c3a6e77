// The call's recording: an asciicast v2 file (one JSON header line, then
// one [time, "o" or "i", text] line per chunk) of what the caller was sent,
// made in the folder `record` names with a name of the call's date, node
// and caller. The file is made anew (never through a link, never over
// another file); a failing write (a full disk) ends the recording, never
// the call.
#include "platform/files/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/tools/cp437.h"
#include "platform/dos/dos.h"
#include "platform/tools/log.h"
#include "platform/tools/settings.h"
#include "platform/tools/syscalls.h"

namespace {

constexpr uint8_t Esc = 0x1B, CtrlN = 0x0E, CtrlV = 0x16, CtrlY = 0x19, CtrlL = 0x0C;
// A chunk is the bytes sent within this many milliseconds of its first.
constexpr uint64_t ChunkMs = 20;
constexpr size_t ChunkBytes = 8192;
// What is kept before the call is set up (the terminal's questions).
constexpr size_t EarlyBytesMost = 1 << 20;
constexpr size_t CsiMost = 64;
constexpr int NameMost = 40;
constexpr int SameNameTries = 99;

struct Event {
  uint64_t ms = 0;
  char kind = 'o';
  std::string raw;  // the bytes as the door sent them (CP437)
};

enum class Mode { Waiting, Writing, Off };
Mode mode = Mode::Waiting;
std::vector<Event> events;  // before the start all of them, then the open chunk
size_t earlyBytes = 0;
int fd = -1;
std::string path;
uint64_t startMs = 0;
CastText text;

bool Asked() { return !machine::CurrentSettings().record.empty(); }

bool WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = sys::Write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Stop(const std::string& why) {
  if (fd >= 0) sys::Close(fd);
  fd = -1;
  if (!why.empty()) LogEvent("recording stopped: " + path + ": " + why + "; the call goes on");
  mode = Mode::Off;
  events.clear();
}

std::string Line(const Event& e) {
  std::string out;
  if (e.kind == 'o') {
    for (char c : e.raw) text.Feed(static_cast<uint8_t>(c), out);
  } else {
    Cp437ToUtf8(e.raw, out);
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", static_cast<double>(e.ms - startMs) / 1000.0);
  return std::string("[") + time + ", \"" + e.kind + "\", " +
         nlohmann::json(out).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]\n";
}

void WriteEvents() {
  std::string lines;
  for (const Event& e : events) lines += Line(e);
  events.clear();
  if (!lines.empty() && !WriteAll(lines)) Stop(std::strerror(errno));
}

void Add(char kind, uint8_t ch) {
  if (mode == Mode::Off || !Asked()) return;
  const uint64_t now = sys::MonotonicMs();
  if (mode == Mode::Waiting) {
    if (earlyBytes >= EarlyBytesMost) return;
    ++earlyBytes;
  }
  if (events.empty() || events.back().kind != kind || now - events.back().ms >= ChunkMs ||
      events.back().raw.size() >= ChunkBytes) {
    if (mode == Mode::Writing) WriteEvents();
    if (mode == Mode::Off) return;
    events.push_back(Event{now, kind, std::string()});
  }
  events.back().raw.push_back(static_cast<char>(ch));
}

std::string SafeName(const std::string& name) {
  std::string safe;
  for (unsigned char c : name) {
    if (static_cast<int>(safe.size()) >= NameMost) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      safe.push_back(static_cast<char>(c));
    } else if (!safe.empty() && safe.back() != '_') {
      safe.push_back('_');
    }
  }
  while (!safe.empty() && safe.back() == '_') safe.pop_back();
  return safe.empty() ? "caller" : safe;
}

// Why the folder cannot take a recording, "" when it can: it must be a
// directory that is no symbolic link.
std::string FolderProblem(const std::string& dir) {
  const int d = sys::Open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (d < 0) return errno == ENOENT ? "there is no such folder" : std::strerror(errno);
  struct stat st{};
  const bool known = sys::Fstat(d, st) == 0;
  const int err = errno;
  sys::Close(d);
  if (!known) return std::strerror(err);
  if (S_ISLNK(st.st_mode)) return "the folder is a symbolic link (name the folder itself)";
  if (!S_ISDIR(st.st_mode)) return "it is no folder";
  return "";
}

}  // namespace

void CastText::Feed(uint8_t ch, std::string& out) {
  switch (state) {
    case State::Text:
      break;
    case State::Escape:
      if (ch == '[') {
        csi = "\x1b[";
        state = State::Csi;
        return;
      }
      out.push_back(static_cast<char>(Esc));
      state = State::Text;
      break;  // the byte is read as text
    case State::Csi:
      csi.push_back(static_cast<char>(ch));
      if (ch >= 0x40 && ch <= 0x7E) {
        // ANSI music: ESC [ M and the notes up to Ctrl-N are sound.
        state = ch == 'M' ? State::Music : State::Text;
        if (ch != 'M') Cp437ToUtf8(csi, out);
        csi.clear();
      } else if (csi.size() >= CsiMost) {
        Cp437ToUtf8(csi, out);
        csi.clear();
        state = State::Text;
      }
      return;
    case State::Music:
      if (ch == CtrlN) state = State::Text;
      return;
    case State::Avatar:
      if (ch == 0) {  // no command: nothing
        state = State::Text;
        return;
      }
      command = ch;
      argCount = 0;
      argsWanted = ch == 1 ? 1 : ch == 8 ? 2 : 0;
      state = argsWanted > 0 ? State::AvatarArgs : State::Text;
      if (argsWanted > 0) return;
      break;
    case State::AvatarArgs:
      args[argCount++] = ch;
      if (argCount < argsWanted) return;
      state = State::Text;
      break;
    case State::Repeat:
      if (!repeatHasChar) {
        repeatChar = ch;
        repeatHasChar = true;
        return;
      }
      for (int i = 0; i < ch; ++i) {
        if (repeatChar < 0x80) out.push_back(static_cast<char>(repeatChar));
        else out += Cp437Utf8(repeatChar);
      }
      state = State::Text;
      return;
  }

  if (state == State::Text && (command != 0)) {
    // A whole ^V code has come: the ANSI that does the same.
    static const int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const uint8_t c = command;
    command = 0;
    switch (c) {
      case 1: {  // ^V ^A attr: the colour
        const uint8_t a = args[0];
        out += "\x1b[0";
        if (a & 0x08) out += ";1";
        if (a & 0x80) out += ";5";
        out += ";3" + std::to_string(PcToAnsi[a & 7]) + ";4" + std::to_string(PcToAnsi[(a >> 4) & 7]) + "m";
        return;
      }
      case 2: out += "\x1b[5m"; return;   // blink on
      case 3: out += "\x1b[A"; return;    // up
      case 4: out += "\x1b[B"; return;    // down
      case 5: out += "\x1b[D"; return;    // left
      case 6: out += "\x1b[C"; return;    // right
      case 7: out += "\x1b[K"; return;    // clear to the end of the line
      case 8:                             // goto row col
        out += "\x1b[" + std::to_string(args[0]) + ";" + std::to_string(args[1]) + "H";
        return;
      default: return;  // a code no terminal of ours knows: nothing
    }
  }

  if (ch == Esc) {
    state = State::Escape;
    return;
  }
  if (avatar && ch == CtrlV) {
    state = State::Avatar;
    return;
  }
  if (avatar && ch == CtrlY) {
    state = State::Repeat;
    repeatHasChar = false;
    return;
  }
  if (avatar && ch == CtrlL) {
    out += "\x1b[0m\x1b[2J\x1b[H";
    return;
  }
  // Only the upper half is art; the lower half is ASCII and its controls.
  if (ch < 0x80) out.push_back(static_cast<char>(ch));
  else out += Cp437Utf8(ch);
}

void RecordSent(uint8_t ch) { Add('o', ch); }

void RecordKey(uint8_t ch) {
  if (machine::CurrentSettings().recordKeys) Add('i', ch);
}

std::string RecordingFileName(int year, int month, int day, int hour, int minute, int second, int node,
                              const std::string& callerName) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-node%d-", year, month, day, hour, minute,
                second, node);
  return stamp + SafeName(callerName) + ".cast";
}

void RecordingStart(const std::string& callerName, int node, bool avatar) {
  if (mode != Mode::Waiting) return;
  const std::string dir = machine::CurrentSettings().record;
  if (dir.empty()) {
    mode = Mode::Off;
    events.clear();
    return;
  }
  const std::string problem = FolderProblem(dir);
  if (!problem.empty()) {
    LogEvent("recording: " + dir + ": " + problem + "; the call is not recorded");
    mode = Mode::Off;
    events.clear();
    return;
  }
  const uint64_t now = sys::MonotonicMs();
  startMs = events.empty() ? now : events.front().ms;
  const std::time_t start = std::time(nullptr) - static_cast<std::time_t>((now - startMs) / 1000);
  std::tm local{};
  localtime_r(&start, &local);
  const std::string name = RecordingFileName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                             local.tm_hour, local.tm_min, local.tm_sec, node, callerName);
  const std::string base = (dir.back() == '/' ? dir : dir + "/");
  for (int n = 1; n <= SameNameTries && fd < 0; ++n) {
    // A second call of the same second (or a name planted there) gets the
    // next number; an existing file or link is never opened.
    path = base + (n == 1 ? name : name.substr(0, name.size() - 5) + "-" + std::to_string(n) + ".cast");
    fd = sys::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    LogEvent("recording: " + path + ": " + std::strerror(errno) + "; the call is not recorded");
    mode = Mode::Off;
    events.clear();
    return;
  }
  text = CastText(avatar);
  nlohmann::json header = {{"version", 2},
                           {"width", 80},
                           {"height", 24},
                           {"timestamp", static_cast<long long>(start)},
                           {"title", "Ghoulrun" + (node > 0 ? ", node " + std::to_string(node) : std::string()) +
                                         ": " + callerName},
                           {"env", {{"TERM", "ansi"}}}};
  mode = Mode::Writing;
  LogEvent("recording the call in " + path);
  if (!WriteAll(header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    Stop(std::strerror(errno));
    return;
  }
  // Everything but the open chunk, which may still grow.
  if (events.size() > 1) {
    Event open = events.back();
    events.pop_back();
    WriteEvents();
    if (mode == Mode::Writing) events.push_back(open);
  }
}

std::string RecordingPath() { return mode == Mode::Writing ? path : std::string(); }

void RecordingStop() {
  if (mode == Mode::Writing) WriteEvents();
  if (fd >= 0) sys::Close(fd);
  fd = -1;
  mode = Mode::Waiting;
  events.clear();
  earlyBytes = 0;
  path.clear();
}
