// What the sysop's terminal (terminal.cpp) offers the wings above it: its
// start and stop, for a terminal or for the monitors of a headless node,
// and the check of its descriptor. The door's code never includes this.
#pragma once

#include <functional>
#include <string>

namespace machine {

// ---- the sysop's terminal (terminal.cpp) ---------------------------------
// Opens the local terminal: path "" means /dev/tty, if it can be opened and
// is not the caller's line (`isCallerLine`, given by the machine, which
// knows the lines; nullptr: no line to check). Puts it in raw mode and
// starts the renderer and the keyboard reader. False when there is none.
bool LocalTerminalStart(const std::string& path, bool mustOpen, std::string& error,
                        bool (*isCallerLine)(int fd) = nullptr);
void LocalTerminalStop();  // restore mode, colours, cursor; idempotent
bool LocalTerminalPresent();
// After a LocalTerminalStart that found the terminal device held by
// another door (its `error` then says so, whatever `mustOpen`): that
// device; "" otherwise. The node then runs headless.
std::string LocalTerminalHeldBy();
// The terminal this node took (and gave back) is its standard error, and
// that is not the caller's line: the end is told there too.
bool LocalTerminalOnStderr();
// A headless node's local screen and keyboard, served on a Unix socket for
// ghoulrun-monitor (GHOULRUN_LOCAL=unix:PATH): starts the renderer for
// the monitors; LocalTerminalStop ends it. False with `error` saying why.
// LocalTerminalPresent stays false: the node runs as with none.
bool LocalMonitorStart(const std::string& path, std::string& error);
// While the sysop's terminal is open: `test` on its descriptor (the bus
// asks whether a binding would give that terminal to the caller).
bool LocalTerminalIs(const std::function<bool(int fd)>& test);

}  // namespace machine
