// The table of drop-file kinds, and the reading of a call's drop file: its
// kind's set-up from the file, then that set-up applied.
#include <string>
#include <string_view>

#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "dropfile/reading.h"
#include "dropfile/set_up.h"
#include "platform/dos.h"
#include "platform/log.h"

namespace {

// The last component of a path, after its last / or \ (DOS paths too).
std::string_view FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  // A path that ends in a slash gives an empty name, which matches no whole file name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looks at the whole parameter, not its file name; the '\0' for an empty one equals neither S nor
// F.
char LastUpper(std::string_view parameter) {
  return parameter.empty() ? '\0' : UpCase(parameter.back());
}

// The parameter's file name is `name`, in any case.
bool NamedWhole(std::string_view parameter, std::string_view name) {
  std::string_view file = FileNameOf(parameter);
  // Equal lengths keep name[i] below in range.
  if (file.size() != name.size()) return false;
  // Only the parameter's side is upper-cased, so `name` must be in capitals, as the table's names
  // are.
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

// A row's name is also what --drop-type is matched against, so it must be in capitals and hold no
// slash. RLOGIN takes only an empty parameter, so its place ahead of the files hides none of them.
const DropFileKind DropFileKinds[] = {
    {"RLOGIN", NamesLineCall, LineCallSetUp, false, true},
    {"DOOR32.SYS", NamesDoor32, Door32SetUp, true, true},
    {"CHAIN.TXT", NamesChainTxt, ChainTxtSetUp, true, false},
    {"DOORFILE.SR", NamesDoorfileSr, DoorfileSrSetUp, true, false},
    {"CALLINFO.BBS", NamesCallinfoBbs, CallinfoBbsSetUp, true, false},
    {"SFDOORS.DAT", NamesSfdoorsDat, SfdoorsDatSetUp, true, false},
    {"DOOR.SYS", NamesDoorSys, DoorSysSetUp, true, false},
    {"DORINFO", NamesDorinfo, DorinfoSetUp, true, false},
};
const int DropFileKindCount = sizeof DropFileKinds / sizeof DropFileKinds[0];

const DropFileKind* DropFileKindFor(std::string_view parameter) {
  for (const DropFileKind& kind : DropFileKinds)
    if (kind.names(parameter)) return &kind;
  return nullptr;
}

const DropFileKind* DropFileKindNamed(std::string_view name) {
  // NamedWhole drops any folder, so "x/door.sys" would otherwise pass as the kind DOOR.SYS.
  if (name.find_first_of("/\\") != std::string_view::npos) return nullptr;  // a name, no path
  for (const DropFileKind& kind : DropFileKinds)
    if (NamedWhole(name, kind.name)) return &kind;
  return nullptr;
}

const DropFileKind* DropFileKindOfCall(std::string_view parameter) {
  // An unknown type gives nullptr and does not fall back to the parameter. The row's `names` test
  // is skipped here, which is why LineCallSetUp checks the binding again itself.
  if (!dropFileOverrides.dropType.empty()) return DropFileKindNamed(dropFileOverrides.dropType);
  return DropFileKindFor(parameter);
}

CallSetUp DropFileSetUp(const DropFileKind& kind, const std::string& parameter) {
  std::string bytes;
  // A kind that reads no file goes straight to its setUp with empty bytes.
  if (kind.readsFile && !DropFileBytes(parameter, bytes)) {
    CallSetUp missing;
    // This refusal is at the Reading step, so ApplySetUp ends the program before it uses the other
    // fields' start values.
    missing.refusal = DropFileMissing(parameter);
    return missing;
  }
  return kind.setUp(parameter, bytes);
}

void ReadDropFile(DoorContext& ctx, const DropFileKind& kind) {
  // Set before the reading, since LineCallSetUp already logs while it binds the line; ApplySetUp
  // then leaves -N's number in place.
  if (dropFileOverrides.node > 0) LogSetNode(dropFileOverrides.node);
  ApplySetUp(ctx, DropFileSetUp(kind, DropFileParameter()), kind.bindsLine);
}
