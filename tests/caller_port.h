// Opening a port in the tests: a COM port bound to a scripted line (DCD,
// CTS and DSR high) and opened by the serial driver, and the caller's port
// as a drop file's set-up leaves it (console initialised, local keyboard
// off). Call them through ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "console/console.h"
#include "console/serial.h"
#include "platform/bus/uart.h"

namespace testport {

// COM `com` on a scripted line, opened by the driver on `irq` at the
// port's own address.
inline void OpenScriptedPort(uint16_t com = 1, uint8_t irq = 4) {
  TestBindScriptedLine(com);
  uint16_t status = 99;
  OpenPort(com, status, irq, 0);
  ASSERT_EQ(status, 0) << "COM" << com << " did not open";
}

// A caller on COM1: whatever port was open is closed and every line
// unbound first.
inline void OpenCallerPort() {
  ClosePort();
  TestUnbindLines();
  ConsoleInit();
  localKeys = false;
  OpenScriptedPort(1, 4);
}

}  // namespace testport
