// What the two drop-file readers share beyond the port set-up: the usage
// message for a missing file, the 16-bit speed and the tick conversions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pstring.h"

// The two lines for a drop file that cannot be opened (the parameter, then
// " not found!", then the usage text), and exit code 0.
[[noreturn]] void DropFileNotFound(const std::string& parameter);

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
