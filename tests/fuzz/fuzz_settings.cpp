// Fuzz target: the settings file. A file is taken, or refused with one
// line that names the file; a file that is taken holds only settings the
// door has, each from a line of the file; and every value it holds is
// either taken by its setting's check or refused with one line that names
// the setting.
#include <algorithm>
#include <fstream>
#include <string>

#include "platform/tools/settings.h"
#include "platform/tools/settings_file.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDirectory();
  {
    std::ofstream out("ghoulrun.ini", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int lines = 1 + static_cast<int>(std::count(data, data + size, '\n'));
  machine::SettingsFile file;
  std::string message;
  if (!machine::ReadSettingsFile("ghoulrun.ini", true, file, message)) {
    FUZZ_CHECK(!message.empty(), "a file refused without a message");
    FUZZ_CHECK(message.find("ghoulrun.ini") != std::string::npos, "a refusal that does not name the file");
    FUZZ_CHECK(message.find('\n') == std::string::npos, "a refusal of more than one line");
    return 0;
  }
  for (const auto& [name, setting] : file.values) {
    const machine::SettingRow* row = machine::FindSetting(name);
    FUZZ_CHECK(row != nullptr, "a file that was taken holds a setting the door does not have");
    FUZZ_CHECK(setting.line >= 1 && setting.line <= lines, "a setting from no line of the file");
    machine::Settings settings;
    std::string why;
    if (!machine::TakeSetting(*row, setting.value, settings, why)) {
      FUZZ_CHECK(why.find(name) != std::string::npos, "a refused value whose message does not name its setting");
      FUZZ_CHECK(why.find('\n') == std::string::npos, "a refusal of more than one line");
    }
  }
  return 0;
}
