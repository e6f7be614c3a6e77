// What the bus (ports.cpp) offers the machine beyond the door's port
// interface: the check of a COM binding, the binding of COM1..4 at start
// and stop, and the caller's line as SIGHUP and the sysop's terminal see
// it. The door's code never includes this.
#pragma once

#include <string>

namespace machine {

// ---- the bus, the 8259 and the UARTs (ports.cpp, uart.cpp, lines*.cpp) ---
// Checks the syntax of a COM binding at start.
bool ComBindingValid(const std::string& value, std::string& error);
// Binds COM1..4 as the settings say (a binding that cannot be opened
// answers as a missing UART); stops them.
void PortsStart();
void PortsStop();
// True while a bound line takes SIGHUP as the caller's hang-up (stdio, or
// the door's controlling terminal).
bool SighupIsHangup();
void LineHangupSignal();  // SIGHUP arrived: the carrier drops
// True when the sysop's terminal candidate is the caller's line.
bool IsCallerLine(int fd);

}  // namespace machine
