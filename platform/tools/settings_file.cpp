// The settings file: ghoulrun.ini parsed with inih, every key checked
// against the settings table, each value kept with its line.
#include "platform/tools/settings_file.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/tools/settings.h"
#include "platform/tools/syscalls.h"

namespace machine {
namespace {

constexpr const char* Prefix = "GHOULRUN_";
constexpr const char* Section = "ghoulrun";
// The longest line, without its line end, that the file may have (inih's
// buffer holds it with a CR LF and the closing NUL).
constexpr int MaxLineChars = INI_MAX_LINE - 3;

struct Reading {
  FILE* file = nullptr;
  int line = 0;        // the line being read
  bool tooLong = false;
  SettingsFile* out = nullptr;
  std::string error;   // the first error, with its line
  int errorLine = 0;
  std::map<std::string, int> lineOf;  // each setting's line in the file
};

// Stops the reading at the line being read with `why` (the first error
// wins, as inih's own do).
char* Stop(Reading& r, const std::string& why) {
  if (r.error.empty()) {
    r.error = r.out->name + " line " + std::to_string(r.line) + ": " + why;
    r.errorLine = r.line;
  }
  return nullptr;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// inih's reader: one whole line at a time, so that the line count is
// right. A line longer than MaxLineChars, a NUL, or an indented line that
// holds something (inih would take it as more of the value before it)
// stops the reading with its error.
char* ReadLine(char* buffer, int size, void* stream) {
  Reading& r = *static_cast<Reading*>(stream);
  if (r.tooLong || !r.error.empty()) return nullptr;
  int n = 0;
  int c = 0;
  bool nul = false;
  while ((c = std::fgetc(r.file)) != EOF) {
    if (n >= size - 1) {
      r.tooLong = true;
      ++r.line;
      return nullptr;
    }
    if (c == '\0') nul = true;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (n == 0) return nullptr;
  buffer[n] = '\0';
  ++r.line;
  int chars = n;
  if (chars > 0 && buffer[chars - 1] == '\n') --chars;
  if (chars > 0 && buffer[chars - 1] == '\r') --chars;
  if (chars > MaxLineChars) {
    r.tooLong = true;
    return nullptr;
  }
  if (nul) return Stop(r, "a NUL byte (the file is no text)");
  if (buffer[0] == ' ' || buffer[0] == '\t') {
    int first = 0;
    while (first < chars && (buffer[first] == ' ' || buffer[first] == '\t')) ++first;
    if (first < chars && buffer[first] != ';' && buffer[first] != '#')
      return Stop(r, "an indented line (a setting is one line, at its start: NAME = VALUE)");
  }
  return buffer;
}

int Take(void* user, const char* section, const char* name, const char* value) {
  Reading& r = *static_cast<Reading*>(user);
  if (!r.error.empty()) return 1;
  const std::string where = r.out->name + " line " + std::to_string(r.line) + ": ";
  r.errorLine = r.line;
  if (section[0] != '\0' && Lower(section) != Section) {
    r.error = where + "unknown section [" + std::string(section) + "] (settings go before any section, or under [ghoulrun])";
    return 1;
  }
  const std::string key = name;
  const std::string settingName = Prefix + [&] {
    std::string upper = key;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
  }();
  if (FindSetting(settingName) == nullptr) {
    r.error = where + "unknown setting \"" + key + "\"";
    return 1;
  }
  if (auto given = r.lineOf.find(settingName); given != r.lineOf.end()) {
    r.error = where + "\"" + key + "\" given again (first on line " + std::to_string(given->second) + ")";
    return 1;
  }
  r.errorLine = 0;
  r.lineOf[settingName] = r.line;
  r.out->values[settingName] = FileSetting{key, value, r.line};
  return 1;
}

}  // namespace

std::string FileKeyOf(const std::string& settingName) {
  std::string key = settingName;
  if (key.rfind(Prefix, 0) == 0) key = key.substr(std::strlen(Prefix));
  return Lower(key);
}

bool ReadSettingsFile(const std::string& path, bool mustExist, SettingsFile& out, std::string& message) {
  out = SettingsFile{};
  out.name = path;
  Reading r;
  r.out = &out;
  // Opened without waiting (a FIFO or a device in its place would hold the
  // door at start) and read only when it is a regular file.
  const int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !mustExist) return true;
    message = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (sys::Fstat(fd, st) != 0 || !S_ISREG(st.st_mode)) {
    message = path + ": cannot be read: " + (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
    sys::Close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  r.file = fdopen(fd, "r");
  if (r.file == nullptr) {
    message = path + ": cannot be read: " + std::strerror(errno);
    sys::Close(fd);
    return false;
  }
  const int failed = ini_parse_stream(ReadLine, &r, Take, &r);
  const bool readError = std::ferror(r.file) != 0;
  const int err = errno;
  std::fclose(r.file);
  if (r.tooLong) {
    message = path + " line " + std::to_string(r.line) + ": longer than " + std::to_string(MaxLineChars) +
              " characters";
    return false;
  }
  if (readError) {
    message = path + ": cannot be read: " + std::strerror(err);
    return false;
  }
  if (!r.error.empty() && (failed <= 0 || r.errorLine < failed)) {
    message = r.error;
    return false;
  }
  if (failed > 0) {
    message = path + " line " + std::to_string(failed) + ": not a setting (write NAME = VALUE)";
    return false;
  }
  return true;
}

}  // namespace machine
