// What the drop-file readers and the set-up share: the refusal of a file
// that cannot be opened, the making of a refusal and a log line, the 16-bit
// speed and the tick conversions. (The command line's overrides, kept in
// reading.cpp too, are declared in dropfile.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dropfile/set_up.h"
#include "platform/pstring.h"

// A drop file that cannot be opened is refused before anything is set: the
// two local lines (the parameter, then " not found!", then the usage text),
// the reason in the log, and exit code 0.
SetUpRefusal DropFileMissing(const std::string& parameter);

// The refusal most steps make: a log line, one local line, an exit code.
SetUpRefusal Refusal(SetUpStep step, std::string log, std::string localLine, int exitCode = 0);

// A line for the log as LogEventF writes its lines, for a note or a
// refusal: at most LogLineMost characters. FileLogLine's is about the drop
// file `parameter`: "<parameter>: <text>".
constexpr size_t LogLineMost = 1023;
std::string LogLine(std::string text);
std::string FileLogLine(const std::string& parameter, const std::string& text);

// A speed as the driver takes it: 16 bits. A rate above 65535 (115200,
// 460800) counts as fast and becomes 65535 (divisor 1) rather than wrapping
// to a slow-looking value; a negative one keeps its low 16 bits.
uint16_t SpeedFromNumber(int64_t rate);

// Seconds (DOOR.SYS) and minutes (DORINFO) to ticks at 18.2 a second,
// rounded; DORINFO's result is one tick short. Results beyond 32 bits are
// clamped to what TimeLeftTicks holds.
int32_t TicksFromSeconds(int64_t seconds);
int32_t TicksFromMinutes(int64_t minutes);
// DOOR32.SYS's minutes: 1092 ticks each, clamped the same way.
int32_t TicksFromWholeMinutes(int64_t minutes);
