// The settings file: ghoulrun.ini parsed with inih, every key checked
// against the settings table, each value kept with its line.
#include "platform/settings_file.h"

#include <ini.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/settings.h"

namespace machine {
namespace {

// Reads the settings file through inih with a line reader and a handler that share one Reading.
// ReadLine counts the lines, and Take uses that count to label each value or the first error.
// ReadSettingsFile then decides which failure to report; the values themselves are checked later,
// by ReadSettings.
constexpr const char* Prefix = "GHOULRUN_";
constexpr const char* Section = "ghoulrun";

struct Reading {
  FILE* file = nullptr;
  int line = 0;        // the line being read
  bool tooLong = false;
  SettingsFile* out = nullptr;
  std::string error;   // the first error, with its line
  int errorLine = 0;
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// inih's reader: one whole line at a time, so that the line count is
// right; a line longer than inih's buffer stops the reading.
char* ReadLine(char* buffer, int size, void* stream) {
  Reading& r = *static_cast<Reading*>(stream);
  if (r.tooLong) return nullptr;
  int n = 0;
  int c = 0;
  while ((c = std::fgetc(r.file)) != EOF) {
    if (n >= size - 1) {
      r.tooLong = true;
      ++r.line;
      return nullptr;
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (n == 0) return nullptr;
  buffer[n] = '\0';
  ++r.line;
  return buffer;
}

int Take(void* user, const char* section, const char* name, const char* value) {
  Reading& r = *static_cast<Reading*>(user);
  // Take returns 1 even on an error, since inih reads 0 as a failure at that line; the error kept
  // is the first, and later settings are skipped.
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
  r.errorLine = 0;
  // A key given twice, even in different case, lands on the same entry, so the later line wins.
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
  r.file = std::fopen(path.c_str(), "re");
  if (r.file == nullptr) {
    // An absent file that need not exist counts as read, with no values.
    if (errno == ENOENT && !mustExist) return true;
    message = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  const int failed = ini_parse_stream(ReadLine, &r, Take, &r);
  const bool readError = std::ferror(r.file) != 0;
  // Saved before fclose, which may change errno.
  const int err = errno;
  std::fclose(r.file);
  // Told first because ReadLine ends an overlong line with nullptr, which inih takes for the end
  // of the file.
  if (r.tooLong) {
    message = path + " line " + std::to_string(r.line) + ": longer than " + std::to_string(INI_MAX_LINE - 3) +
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
