// STUB: replaced by the platform core.
#include "platform/machine.h"

#include "platform/internal.h"

namespace machine {
namespace { Settings settings; }
// Start and stop do nothing here and the settings keep their initial values; just the tick and key
// helpers call into the machine.
const Settings& CurrentSettings() { return settings; }
}  // namespace machine

void MachineStart(int, char**) {}
void MachineStartForTest(const std::vector<std::string>&) {}
void MachineStop() {}
// Handlers run in the caller's thread; n of 0 or less raises nothing.
void TestTicks(int n) { for (int i = 0; i < n; ++i) machine::RaiseInterrupt(0x1C); }
void TestPushKeys(const std::vector<unsigned char>& codes) { for (auto c : codes) machine::KeyboardPush(c); }
void TestClearKeys() { machine::KeyboardClear(); }
void TestResetVideo() {}
std::string SettingChatDir() { return machine::CurrentSettings().chatDir; }
