// What the drop-file readers and the set-up share: the command line's
// overrides, the refusal of a missing file, the making of a refusal and a
// log line, the speed and the tick conversions.
#include "dropfile/reading.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "platform/dos.h"

namespace {
int32_t Clamp32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
// Past this the products below would leave 64 bits; any such value clamps.
constexpr int64_t ProductLimit = int64_t{1} << 40;
}  // namespace

DropFileOverrides dropFileOverrides;

std::string DropFileParameter() {
  if (dropFileOverrides.dropFileSet) return dropFileOverrides.dropFile;
  return ParamText(1);
}

std::string LogLine(std::string text) {
  if (text.size() > LogLineMost) text.resize(LogLineMost);
  return text;
}

std::string FileLogLine(const std::string& parameter, const std::string& text) {
  return LogLine(parameter + ": " + text);
}

SetUpRefusal Refusal(SetUpStep step, std::string log, std::string localLine, int exitCode) {
  SetUpRefusal r;
  r.step = step;
  r.log = std::move(log);
  r.localLines.push_back(std::move(localLine));
  r.exitCode = exitCode;
  return r;
}

SetUpRefusal DropFileMissing(const std::string& parameter) {
  // The local screen says "not found" whatever the reason; the log says it.
  const std::string why = DropFileRefusal();
  SetUpRefusal r;
  r.step = SetUpStep::Reading;
  r.log = FileLogLine(parameter, "the drop file cannot be opened" + (why.empty() ? "" : ": " + why));
  r.endReason = "drop file " + parameter +
                (why.empty() || why == SystemReason(ENOENT) ? std::string(" not found") : " refused: " + why);
  r.localLines = {parameter + " not found!",
                  "The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS drop "
                  "file\n\rTo play locally, type \"GHOULRUN\" with no parameters."};
  r.exitCode = 0;
  return r;
}

uint16_t SpeedFromNumber(int64_t rate) {
  if (rate > 65535) return 65535;
  return static_cast<uint16_t>(static_cast<uint64_t>(rate) & 0xFFFF);
}

int32_t TicksFromSeconds(int64_t seconds) {
  if (seconds > ProductLimit) return std::numeric_limits<int32_t>::max();
  if (seconds < -ProductLimit) return std::numeric_limits<int32_t>::min();
  // seconds * 18.2, rounded: 182 * seconds is even, so never a half.
  int64_t tenths = seconds * 182;
  return Clamp32((tenths + (tenths >= 0 ? 5 : -5)) / 10);
}

int32_t TicksFromMinutes(int64_t minutes) {
  if (minutes > ProductLimit) return std::numeric_limits<int32_t>::max();
  if (minutes < -ProductLimit) return std::numeric_limits<int32_t>::min();
  return Clamp32(minutes * 1092 - 1);
}

int32_t TicksFromWholeMinutes(int64_t minutes) {
  if (minutes > ProductLimit) return std::numeric_limits<int32_t>::max();
  if (minutes < -ProductLimit) return std::numeric_limits<int32_t>::min();
  return Clamp32(minutes * 1092);
}
