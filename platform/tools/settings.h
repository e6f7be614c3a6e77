// The machine's settings as a table: one row per setting (its name, what a
// value must be, the check and the field it fills), read from the
// environment at start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace machine {

struct Settings {
  std::string local;        // GHOULRUN_LOCAL: "" (unset), "none", or a path
  bool localSet = false;
  std::string screenDump;   // GHOULRUN_SCREEN_DUMP: "" or a file
  bool seedSet = false;     // GHOULRUN_SEED
  uint32_t seed = 0;
  std::string com[5];       // GHOULRUN_COM1..4 ([1..4]); "" = unset
  bool comSet[5] = {};
  bool pace = false;        // GHOULRUN_PACE=1
  std::string speaker;      // GHOULRUN_SPEAKER, "" = unset
  bool speakerSet = false;
  std::string chatDir;      // GHOULRUN_CHAT_DIR, "" = current directory
  std::string log;          // GHOULRUN_LOG: a file, "-" or "syslog"
  bool logSet = false;
  std::string bbsName;      // GHOULRUN_BBS_NAME: "" = the drop file's
  std::string terminal;     // GHOULRUN_TERMINAL: "" = the drop file's, ansi, avatar or ask
  double idleMinutes = 0;   // GHOULRUN_IDLE_MINUTES: the inactivity limit, 0 = none
  std::string allowList;    // GHOULRUN_ALLOW_LIST: the boards a line's caller may come from; "" = loopback
  int callMinutes = 60;     // GHOULRUN_CALL_MINUTES: the minutes of a caller from the line
  std::string webTag = "WEB";  // GHOULRUN_WEB_TAG: the board tag of a caller from the web page
  std::string doorDir;      // GHOULRUN_DOOR_DIR: the door folder, "" = the current directory
  std::string record;       // GHOULRUN_RECORD: the folder of the calls' recordings, "" = none
  bool recordKeys = false;  // GHOULRUN_RECORD_KEYS=1: the caller's keys recorded too
};

struct SettingsFile;

// One setting. A value is taken when `check` accepts it; `store` then puts
// it in its field. A refused value gives one line: "NAME " + expects +
// ", not "VALUE"" when `check` gave no reason, else the reason (a reason
// that starts with "must " is said like `expects`).
struct SettingRow {
  const char* name;     // as in the environment: GHOULRUN_...
  const char* expects;  // what a value must be: "must be 0 or 1"
  bool (*check)(const std::string& value, std::string& why);
  void (*store)(const std::string& value, Settings& out);
};

// The syntax checks of the values that a part above the settings owns: a
// COM binding (GHOULRUN_COM1..4; the bus, ports.cpp) and GHOULRUN_SPEAKER
// (the speaker, speaker.cpp). Each part installs its check when its module
// is loaded, as the bus installs the DOS core's hooks; until then every
// value of those settings is refused. Pure functions without state.
using ValueCheck = bool (*)(const std::string& value, std::string& why);
enum class CheckedValue { ComBinding, Speaker };
void SetValueCheck(CheckedValue value, ValueCheck check);

// Every setting, in the order they are read (and the first refusal told).
const std::vector<SettingRow>& SettingRows();
// The row of a setting by its name; nullptr when there is none.
const SettingRow* FindSetting(const std::string& name);
// Checks `value` for `row` and stores it in `out`; false with the one-line
// message naming the setting.
bool TakeSetting(const SettingRow& row, const std::string& value, Settings& out, std::string& message);

// Reads every setting through `lookup` (getenv, or a table in tests; null
// for a setting that is not set) into a fresh `out`. False with a one-line
// message naming the first setting that cannot be understood. The terminal
// named by GHOULRUN_LOCAL is checked when it is opened, not here.
bool ReadSettings(const std::function<const char*(const char*)>& lookup, Settings& out,
                  std::string& message);

// The same with the settings file under the environment: a setting the
// environment does not hold is taken from `file`, and a value of the file
// that cannot be understood is told with the file's name, line and key.
bool ReadSettings(const std::function<const char*(const char*)>& lookup, const SettingsFile& file,
                  Settings& out, std::string& message);

// The settings the machine was started with: every part reads them here;
// the machine sets them when it starts.
const Settings& CurrentSettings();
void SetCurrentSettings(const Settings& settings);

}  // namespace machine
