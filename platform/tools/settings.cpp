// The table of the machine's settings: each setting's name, the check of
// its value, the field it fills, and the one-line refusal; and the settings
// as read, for every part.
#include "platform/tools/settings.h"

#include <cstdlib>

#include "platform/tools/door_settings.h"
#include "platform/tools/settings_file.h"

namespace machine {
namespace {

std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

bool ParseSeed(const std::string& text, uint32_t& seed) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  seed = static_cast<uint32_t>(value);
  return true;
}

bool NotEmpty(const std::string& value, std::string&) { return !value.empty(); }

// The path of a file: not empty, and its last part a name, not a folder
// ("/", "logs/", "." or "..").
bool FilePathValid(const std::string& value, std::string&) {
  if (value.empty() || value.back() == '/') return false;
  const size_t slash = value.rfind('/');
  const std::string last = slash == std::string::npos ? value : value.substr(slash + 1);
  return last != "." && last != "..";
}

bool LogValid(const std::string& value, std::string& why) {
  return value == "-" || value == "syslog" || FilePathValid(value, why);
}

// "none", a terminal's path, or unix:PATH with a path.
bool LocalValid(const std::string& value, std::string&) { return !value.empty() && value != "unix:"; }

bool SeedValid(const std::string& value, std::string&) {
  uint32_t seed;
  return ParseSeed(value, seed);
}

bool ZeroOrOne(const std::string& value, std::string&) { return value == "0" || value == "1"; }

// The checks that the parts owning a value install (SetValueCheck).
ValueCheck comBindingCheck = nullptr;
ValueCheck speakerCheck = nullptr;

bool ComValid(const std::string& value, std::string& why) {
  return !value.empty() && comBindingCheck != nullptr && comBindingCheck(value, why);
}

bool TerminalValid(const std::string& value, std::string&) {
  return value == "ansi" || value == "avatar" || value == "ask";
}

bool NameValid(const std::string& value, std::string&) { return !value.empty() && value.size() <= 255; }

// Minutes from 0 to a day, in decimal, with an optional fraction ("2.5").
constexpr double IdleMinutesMost = 1440;
bool ParseMinutes(const std::string& value, double& minutes) {
  size_t digits = 0, point = 0;
  for (char c : value) {
    if (c == '.') {
      ++point;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  if (digits == 0 || point > 1 || value.size() > 12) return false;
  minutes = std::strtod(value.c_str(), nullptr);
  return minutes <= IdleMinutesMost;
}

bool MinutesValid(const std::string& value, std::string&) {
  double minutes;
  return ParseMinutes(value, minutes);
}

bool SpeakerValid(const std::string& value, std::string& why) {
  return !value.empty() && speakerCheck != nullptr && speakerCheck(value, why);
}

// Whole minutes from 1 to a day.
bool ParseCallMinutes(const std::string& value, int& minutes) {
  if (value.empty() || value.size() > 4) return false;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 1440) return false;
  minutes = n;
  return true;
}

bool CallMinutesValid(const std::string& value, std::string&) {
  int minutes;
  return ParseCallMinutes(value, minutes);
}

// A board's tag as the allow list has them: 1 to 16 letters, digits, - _ .
bool TagValid(const std::string& value, std::string&) {
  if (value.empty() || value.size() > 16) return false;
  for (char c : value)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.'))
      return false;
  return true;
}

template <int Com>
void StoreCom(const std::string& value, Settings& out) {
  out.com[Com] = value;
  out.comSet[Com] = true;
}

constexpr const char* ComExpects =
    "must name a line (a device, stdio, fd:N, tcp:HOST:PORT or listen:PORT)";

const std::vector<SettingRow> rows = {
    {"GHOULRUN_LOCAL", "must be \"none\", the path of a terminal or unix:PATH", LocalValid,
     [](const std::string& v, Settings& out) {
       out.local = v;
       out.localSet = true;
     }},
    {"GHOULRUN_SCREEN_DUMP", "must be the path of a file", FilePathValid,
     [](const std::string& v, Settings& out) { out.screenDump = v; }},
    {"GHOULRUN_SEED", "must be a whole number from 0 to 4294967295", SeedValid,
     [](const std::string& v, Settings& out) {
       ParseSeed(v, out.seed);
       out.seedSet = true;
     }},
    {"GHOULRUN_COM1", ComExpects, ComValid, StoreCom<1>},
    {"GHOULRUN_COM2", ComExpects, ComValid, StoreCom<2>},
    {"GHOULRUN_COM3", ComExpects, ComValid, StoreCom<3>},
    {"GHOULRUN_COM4", ComExpects, ComValid, StoreCom<4>},
    {"GHOULRUN_PACE", "must be 0 or 1", ZeroOrOne,
     [](const std::string& v, Settings& out) { out.pace = v == "1"; }},
    {"GHOULRUN_SPEAKER", "must be none, evdev[:PATH] or wav:FILE", SpeakerValid,
     [](const std::string& v, Settings& out) {
       out.speaker = v;
       out.speakerSet = true;
     }},
    {"GHOULRUN_CHAT_DIR", "must be the path of a directory", NotEmpty,
     [](const std::string& v, Settings& out) { out.chatDir = v; }},
    {"GHOULRUN_LOG", "must be the path of a file, - or syslog", LogValid,
     [](const std::string& v, Settings& out) {
       out.log = v;
       out.logSet = true;
     }},
    {"GHOULRUN_BBS_NAME", "must be the BBS's name (1 to 255 characters)", NameValid,
     [](const std::string& v, Settings& out) { out.bbsName = v; }},
    {"GHOULRUN_TERMINAL", "must be ansi, avatar or ask", TerminalValid,
     [](const std::string& v, Settings& out) { out.terminal = v; }},
    {"GHOULRUN_IDLE_MINUTES", "must be a number of minutes from 0 (no limit) to 1440", MinutesValid,
     [](const std::string& v, Settings& out) { ParseMinutes(v, out.idleMinutes); }},
    {"GHOULRUN_ALLOW_LIST", "must be the path of the allow list", NotEmpty,
     [](const std::string& v, Settings& out) { out.allowList = v; }},
    {"GHOULRUN_CALL_MINUTES", "must be a whole number of minutes from 1 to 1440", CallMinutesValid,
     [](const std::string& v, Settings& out) { ParseCallMinutes(v, out.callMinutes); }},
    {"GHOULRUN_WEB_TAG", "must be a tag of 1 to 16 letters, digits, '-', '_' or '.'", TagValid,
     [](const std::string& v, Settings& out) { out.webTag = v; }},
    {"GHOULRUN_DOOR_DIR", "must be the path of a directory", NotEmpty,
     [](const std::string& v, Settings& out) { out.doorDir = v; }},
    {"GHOULRUN_RECORD", "must be the path of a folder", NotEmpty,
     [](const std::string& v, Settings& out) { out.record = v; }},
    {"GHOULRUN_RECORD_KEYS", "must be 0 or 1", ZeroOrOne,
     [](const std::string& v, Settings& out) { out.recordKeys = v == "1"; }},
};

// The settings as read at start (a function's own, so that it is there
// whenever a part asks, at load time too).
Settings& Current() {
  static Settings current;
  return current;
}

}  // namespace

const Settings& CurrentSettings() { return Current(); }

void SetCurrentSettings(const Settings& settings) { Current() = settings; }

const std::vector<SettingRow>& SettingRows() { return rows; }

void SetValueCheck(CheckedValue value, ValueCheck check) {
  (value == CheckedValue::ComBinding ? comBindingCheck : speakerCheck) = check;
}

const SettingRow* FindSetting(const std::string& name) {
  for (const SettingRow& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

bool TakeSetting(const SettingRow& row, const std::string& value, Settings& out, std::string& message) {
  std::string why;
  if (row.check(value, why)) {
    row.store(value, out);
    return true;
  }
  const std::string name = row.name;
  if (why.empty()) {
    message = name + " " + row.expects + ", not " + Quoted(value);
  } else if (why.rfind("must ", 0) == 0) {
    message = name + " " + why + ", not " + Quoted(value);
  } else {
    message = name + ": " + why;
  }
  return false;
}

bool ReadSettings(const std::function<const char*(const char*)>& lookup, Settings& out,
                  std::string& message) {
  return ReadSettings(lookup, SettingsFile{}, out, message);
}

bool ReadSettings(const std::function<const char*(const char*)>& lookup, const SettingsFile& file,
                  Settings& out, std::string& message) {
  out = Settings{};
  // The file's values are checked first, every one, so that a bad line is
  // told even where the environment holds the setting too.
  Settings fromFile;
  for (const auto& [name, setting] : file.values) {
    const SettingRow* row = FindSetting(name);
    if (row == nullptr) continue;  // the file reader took only known keys
    std::string why;
    if (!TakeSetting(*row, setting.value, fromFile, why)) {
      // "GHOULRUN_SEED must be ..." is told as "FILE line N: seed must be ...".
      message = file.name + " line " + std::to_string(setting.line) + ": " + setting.key +
                why.substr(std::string(row->name).size());
      return false;
    }
  }
  for (const SettingRow& row : rows) {
    const char* value = lookup(row.name);
    if (value != nullptr) {
      if (!TakeSetting(row, value, out, message)) return false;
    } else if (auto it = file.values.find(row.name); it != file.values.end()) {
      TakeSetting(row, it->second.value, out, message);
    }
  }
  return true;
}

}  // namespace machine

std::string SettingBbsName() { return machine::CurrentSettings().bbsName; }

std::string SettingTerminal() { return machine::CurrentSettings().terminal; }

double SettingIdleMinutes() { return machine::CurrentSettings().idleMinutes; }
