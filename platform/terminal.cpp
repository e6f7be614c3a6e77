// STUB: replaced by the local screen work.
#include "platform/internal.h"

namespace machine {
bool LocalTerminalStart(const std::string&, bool, std::string&) { return false; }
void LocalTerminalStop() {}
bool LocalTerminalPresent() { return false; }
void VideoChanged() {}
}  // namespace machine
namespace machine { void TerminalBell() {} }
