// The table of the machine's settings: each setting's name, the check of
// its value, the field it fills, and the one-line refusal.
#include "platform/settings.h"

#include "platform/internal.h"

namespace machine {
namespace {

std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

// Reads decimal digits only, so a sign, a space or an empty text is refused, while leading zeros
// pass: "007" gives 7. `seed` is written only on success.
bool ParseSeed(const std::string& text, uint32_t& seed) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit sum cannot wrap however long the text is: the value
    // going in is at most 4294967295, and one more digit makes it at most 42949672959.
    // "4294967296" is refused at its last digit.
    if (value > 0xFFFFFFFFull) return false;
  }
  seed = static_cast<uint32_t>(value);
  return true;
}

bool NotEmpty(const std::string& value, std::string&) { return !value.empty(); }

// "none", a terminal's path, or unix:PATH with a path.
bool LocalValid(const std::string& value, std::string&) { return !value.empty() && value != "unix:"; }

bool SeedValid(const std::string& value, std::string&) {
  uint32_t seed;
  return ParseSeed(value, seed);
}

bool ZeroOrOne(const std::string& value, std::string&) { return value == "0" || value == "1"; }

// An empty value is refused before ComBindingValid is asked, which leaves `why` empty, so
// TakeSetting falls back on the row's own `expects` text.
bool ComValid(const std::string& value, std::string& why) {
  return !value.empty() && ComBindingValid(value, why);
}

bool SpeakerValid(const std::string& value, std::string& why) {
  return !value.empty() && SpeakerSettingValid(value, why);
}

// The port number is a template argument so that each COM row can name a plain function of value
// and settings. It indexes the arrays directly, 1 to 4, with no shift to zero.
template <int Com>
void StoreCom(const std::string& value, Settings& out) {
  out.com[Com] = value;
  out.comSet[Com] = true;
}

constexpr const char* ComExpects =
    "must name a line (a device, stdio, fd:N, tcp:HOST:PORT or listen:PORT)";

// ReadSettings goes through the rows in this order, so with several bad values the earliest row's
// refusal is the one reported.
const std::vector<SettingRow> rows = {
    {"GHOULRUN_LOCAL", "must be \"none\", the path of a terminal or unix:PATH", LocalValid,
     [](const std::string& v, Settings& out) {
       out.local = v;
       out.localSet = true;
     }},
    {"GHOULRUN_SCREEN_DUMP", "must be the path of a file", NotEmpty,
     [](const std::string& v, Settings& out) { out.screenDump = v; }},
    {"GHOULRUN_SEED", "must be a whole number from 0 to 4294967295", SeedValid,
     [](const std::string& v, Settings& out) {
       // The result can be ignored because TakeSetting stores only what SeedValid has already
       // parsed.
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
    {"GHOULRUN_LOG", "must be the path of a file, - or syslog", NotEmpty,
     [](const std::string& v, Settings& out) {
       out.log = v;
       out.logSet = true;
     }},
};

}  // namespace

const std::vector<SettingRow>& SettingRows() { return rows; }

const SettingRow* FindSetting(const std::string& name) {
  for (const SettingRow& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The check runs before the store, so a refused value leaves `out` as it was.
bool TakeSetting(const SettingRow& row, const std::string& value, Settings& out, std::string& message) {
  std::string why;
  if (row.check(value, why)) {
    row.store(value, out);
    return true;
  }
  const std::string name = row.name;
  // With no reason from the check, the row's text is used: GHOULRUN_PACE set to 2 gives
  // GHOULRUN_PACE must be 0 or 1, not "2".
  if (why.empty()) {
    message = name + " " + row.expects + ", not " + Quoted(value);
  } else if (why.rfind("must ", 0) == 0) {
    message = name + " " + why + ", not " + Quoted(value);
  } else {
    message = name + ": " + why;
  }
  return false;
}

// Starts from defaults and stops at the first refusal; rows taken before it stay stored in `out`.
bool ReadSettings(const std::function<const char*(const char*)>& lookup, Settings& out,
                  std::string& message) {
  out = Settings{};
  for (const SettingRow& row : rows) {
    // Null means not set and keeps the default. An empty string still goes to the check, which
    // refuses it.
    const char* value = lookup(row.name);
    if (value != nullptr && !TakeSetting(row, value, out, message)) return false;
  }
  return true;
}

}  // namespace machine
