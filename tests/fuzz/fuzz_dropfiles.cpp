// Fuzz target: the drop-file parsers, DOOR.SYS, DORINFO, DOOR32.SYS,
// CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS and SFDOORS.DAT, on the same bytes,
// and the choice of a DOOR32.SYS caller's line for every kind of handle. A
// file reads the same whatever its line ends (CR LF or LF alone, as Linux
// BBSes write them); the player's name is the alias or, when that is
// blank, the real name; a line is bound only where the file or the sysop
// named one; a corrupt file opens no port and gives no time, and a port is
// never programmed at a speed of 0.
#include <string>

#include "dropfile/records.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

bool Same(const PString& a, const PString& b) { return View(a) == View(b); }

bool Same(const DoorSysRecord& a, const DoorSysRecord& b) {
  return a.comCorrupt == b.comCorrupt && a.badNumberLine == b.badNumberLine && a.port == b.port &&
         a.speedIsNumber == b.speedIsNumber && a.speed == b.speed && a.dataBits == b.dataBits &&
         a.echoOff == b.echoOff && Same(a.userName, b.userName) && a.ticks == b.ticks &&
         a.ansiVouched == b.ansiVouched && Same(a.bbsName, b.bbsName);
}

bool Same(const DorinfoRecord& a, const DorinfoRecord& b) {
  return a.comCorrupt == b.comCorrupt && a.baudCorrupt == b.baudCorrupt && a.minutesBad == b.minutesBad &&
         Same(a.bbsName, b.bbsName) && a.port == b.port && a.speed == b.speed && Same(a.firstName, b.firstName) &&
         Same(a.lastName, b.lastName) && Same(a.graphics, b.graphics) && a.ticks == b.ticks;
}

bool Same(const Door32Record& a, const Door32Record& b) {
  return a.commCorrupt == b.commCorrupt && a.minutesCorrupt == b.minutesCorrupt && a.comm == b.comm &&
         a.handle == b.handle && a.speedIsNumber == b.speedIsNumber && a.speed == b.speed &&
         Same(a.bbsName, b.bbsName) && Same(a.realName, b.realName) && Same(a.alias, b.alias) &&
         Same(a.userName, b.userName) && a.ticks == b.ticks && a.emulation == b.emulation && a.node == b.node;
}

bool Same(const CallerFileRecord& a, const CallerFileRecord& b) {
  return a.fault == b.fault && a.faultLine == b.faultLine && a.port == b.port && a.linkSpeed == b.linkSpeed &&
         a.portSpeed == b.portSpeed && Same(a.userName, b.userName) && Same(a.bbsName, b.bbsName) &&
         a.ticks == b.ticks && a.timeUnknown == b.timeUnknown && a.ansiVouched == b.ansiVouched &&
         a.graphicsAsked == b.graphicsAsked && a.node == b.node;
}

// The same file with every line end (CR LF, CR or LF) written as LF.
std::string LfOnly(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += bytes[i];
    }
  }
  return out;
}

bool Blank(const PString& s) { return View(s).find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string lf = LfOnly(bytes);

  FUZZ_CHECK(Same(ParseDoorSys(bytes), ParseDoorSys(lf)), "DOOR.SYS reads otherwise with LF line ends");
  FUZZ_CHECK(Same(ParseDorinfo(bytes), ParseDorinfo(lf)), "DORINFO reads otherwise with LF line ends");
  const Door32Record door32 = ParseDoor32(bytes);
  FUZZ_CHECK(Same(door32, ParseDoor32(lf)), "DOOR32.SYS reads otherwise with LF line ends");

  FUZZ_CHECK(door32.node >= 0, "a negative node");

  struct Other {
    const char* name;
    CallerFileRecord (*parse)(std::string_view);
  };
  const Other others[] = {{"CHAIN.TXT", ParseChainTxt},
                          {"DOORFILE.SR", ParseDoorfileSr},
                          {"CALLINFO.BBS", ParseCallinfoBbs},
                          {"SFDOORS.DAT", ParseSfdoorsDat}};
  for (const Other& other : others) {
    const CallerFileRecord r = other.parse(bytes);
    FUZZ_CHECK(Same(r, other.parse(lf)), "a file of the other kinds reads otherwise with LF line ends");
    if (r.fault != CallerFileFault::None)
      FUZZ_CHECK(r.port == 0 && r.ticks == 0 && r.faultLine > 0, "a corrupt file with a port or time left");
    if (r.port != 0) FUZZ_CHECK(r.portSpeed > 0 && r.linkSpeed > 0, "a port opened at a speed of 0");
    FUZZ_CHECK(r.node >= 0, "a negative node");
    (void)other.name;
  }
  FUZZ_CHECK(Same(door32.userName, Blank(door32.alias) ? door32.realName : door32.alias) ||
                 (Blank(door32.alias) && Blank(door32.realName)),
             "the player's name is neither the alias nor the real name");

  const HandleKind kinds[] = {HandleKind::Closed, HandleKind::Socket, HandleKind::Terminal, HandleKind::Other};
  for (HandleKind kind : kinds) {
    for (bool comGiven : {false, true}) {
      CallerLineChoice c = ChooseDoor32Line(door32, kind, -1, HandleKind::Closed, comGiven);
      if (comGiven) FUZZ_CHECK(!c.rebind, "a DOOR32.SYS line over the sysop's own binding");
      if (door32.comm == CommType::Local && !door32.commCorrupt)
        FUZZ_CHECK(!c.rebind || c.binding.empty(), "a local call given a line");
      CallerLineChoice o = ChooseDoor32Line(door32, kind, 7, HandleKind::Socket, comGiven);
      (void)o;
    }
  }
  return 0;
}
