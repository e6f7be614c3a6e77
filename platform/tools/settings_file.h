// The settings file, ghoulrun.ini: the same settings as the environment,
// each under its name without GHOULRUN_ in lower case (seed, com1,
// chat_dir, ...), read with inih.
#pragma once

#include <map>
#include <string>

namespace machine {

// A setting as the file gives it, with its line for the messages.
struct FileSetting {
  std::string key;  // as written
  std::string value;
  int line = 0;
};

// The file's settings by their environment names (GHOULRUN_SEED, ...).
struct SettingsFile {
  std::string name;  // as the messages name it
  std::map<std::string, FileSetting> values;
};

// The key of a setting in the file: its environment name without
// "GHOULRUN_", in lower case.
std::string FileKeyOf(const std::string& settingName);

// Reads `path`. A missing file is no error unless `mustExist` (the file
// was named on the command line). False with a one-line message naming the
// file and the line: a line that is no setting, an unknown key or section,
// a line too long, a file that cannot be read.
bool ReadSettingsFile(const std::string& path, bool mustExist, SettingsFile& out, std::string& message);

}  // namespace machine
