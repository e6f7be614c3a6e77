// The table of drop-file kinds, the command line's overrides, and the
// hand-over of a caller's line that a drop file names.
#include <string>
#include <string_view>

#include "dropfile/dropfile.h"
#include "dropfile/records.h"
#include "platform/door_settings.h"
#include "platform/dos.h"
#include "platform/log.h"
#include "platform/ports.h"

DropFileOverrides dropFileOverrides;

namespace {

const DropFileKind* currentKind = nullptr;
bool lineHanded = false;  // a line was bound for this call

// The last component of a path, after its last / or \ (DOS paths too).
std::string_view FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

char LastUpper(std::string_view parameter) {
  return parameter.empty() ? '\0' : UpCase(parameter.back());
}

// The parameter's file name is `name`, in any case.
bool NamedWhole(std::string_view parameter, std::string_view name) {
  std::string_view file = FileNameOf(parameter);
  if (file.size() != name.size()) return false;
  for (size_t i = 0; i < file.size(); ++i)
    if (UpCase(file[i]) != name[i]) return false;
  return true;
}

bool NamesDoor32(std::string_view parameter) { return NamedWhole(parameter, "DOOR32.SYS"); }
bool NamesChainTxt(std::string_view parameter) { return NamedWhole(parameter, "CHAIN.TXT"); }
bool NamesDoorfileSr(std::string_view parameter) { return NamedWhole(parameter, "DOORFILE.SR"); }
bool NamesCallinfoBbs(std::string_view parameter) { return NamedWhole(parameter, "CALLINFO.BBS"); }
bool NamesSfdoorsDat(std::string_view parameter) { return NamedWhole(parameter, "SFDOORS.DAT"); }
bool NamesDoorSys(std::string_view parameter) { return LastUpper(parameter) == 'S'; }
bool NamesDorinfo(std::string_view parameter) { return LastUpper(parameter) == 'F'; }

}  // namespace

const DropFileKind DropFileKinds[] = {
    {"RLOGIN", NamesLineCall, ReadLineCall, true},
    {"DOOR32.SYS", NamesDoor32, ReadDoor32, true},
    {"CHAIN.TXT", NamesChainTxt, ReadChainTxt, false},
    {"DOORFILE.SR", NamesDoorfileSr, ReadDoorfileSr, false},
    {"CALLINFO.BBS", NamesCallinfoBbs, ReadCallinfoBbs, false},
    {"SFDOORS.DAT", NamesSfdoorsDat, ReadSfdoorsDat, false},
    {"DOOR.SYS", NamesDoorSys, ReadDoorSys, false},
    {"DORINFO", NamesDorinfo, ReadDorinfo, false},
};
const int DropFileKindCount = sizeof DropFileKinds / sizeof DropFileKinds[0];

void ApplySettingBbsName(DoorContext& ctx) {
  const std::string name = SettingBbsName();
  if (!name.empty()) ctx.bbsName = PS(name);
}

TerminalLanguage SettingOverDropFile(TerminalLanguage fromDropFile) {
  const std::string terminal = SettingTerminal();
  if (terminal == "ansi") return TerminalLanguage::Ansi;
  if (terminal == "avatar") return TerminalLanguage::Avatar;
  if (terminal == "ask") return TerminalLanguage::Ask;
  return fromDropFile;
}

std::string DropFileParameter() {
  if (dropFileOverrides.dropFileSet) return dropFileOverrides.dropFile;
  return ParamText(1);
}

const DropFileKind* DropFileKindFor(std::string_view parameter) {
  for (const DropFileKind& kind : DropFileKinds)
    if (kind.names(parameter)) return &kind;
  return nullptr;
}

const DropFileKind* DropFileKindNamed(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) return nullptr;  // a name, no path
  for (const DropFileKind& kind : DropFileKinds)
    if (NamedWhole(name, kind.name)) return &kind;
  return nullptr;
}

const DropFileKind* DropFileKindOfCall(std::string_view parameter) {
  if (!dropFileOverrides.dropType.empty()) return DropFileKindNamed(dropFileOverrides.dropType);
  return DropFileKindFor(parameter);
}

void ReadDropFile(DoorContext& ctx, const DropFileKind& kind) {
  if (dropFileOverrides.node > 0) LogSetNode(dropFileOverrides.node);
  currentKind = &kind;
  lineHanded = false;
  kind.read(ctx);
  currentKind = nullptr;
}

bool HandCallerLine(uint16_t port, const std::string& binding) {
  if (currentKind == nullptr || !currentKind->bindsLine) {
    LogEventF("COM%u: a drop file that cannot name the caller's line named %s; not bound",
              static_cast<unsigned>(port), binding.c_str());
    return false;
  }
  lineHanded = true;
  std::string why;
  if (BindComLine(port, binding, why)) {
    LogEventF("COM%u: the caller's line is %s", static_cast<unsigned>(port), binding.c_str());
    return true;
  }
  LogEventF("COM%u: the caller's line %s cannot be used: %s", static_cast<unsigned>(port),
            binding.empty() ? "(none)" : binding.c_str(), why.c_str());
  return false;
}

void HandCommandLineHandle(uint16_t port) {
  const int handle = dropFileOverrides.socketHandle;
  if (port == 0 || (handle < 0 && dropFileOverrides.line.empty()) || lineHanded) return;
  lineHanded = true;
  const std::string binding =
      handle >= 0 ? HandleBinding(handle, DescribeHandle(handle)) : dropFileOverrides.line;
  std::string why;
  if (BindComLine(port, binding, why))
    LogEventF("COM%u: the caller's line is %s, from the command line", static_cast<unsigned>(port),
              binding.c_str());
  else
    LogEventF("COM%u: the command line's line %s cannot be used: %s", static_cast<unsigned>(port),
              binding.c_str(), why.c_str());
}
