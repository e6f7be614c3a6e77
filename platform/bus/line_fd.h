// The bindings GHOULRUN_COM1..4 name: a device path, stdio, fd:N,
// tcp:HOST:PORT, listen:[HOST:]PORT, the socket ones optionally ",telnet".
#pragma once

#include <string>

namespace machine {

class Line;

// The syntax alone; `error` states the rule.
bool BindingSyntaxValid(const std::string& value, std::string& error);
// Opens the binding (a listen: binding waits here for its one caller, and
// a pending SIGTERM, SIGINT or SIGHUP ends the wait and the program).
// nullptr when it cannot be opened, with `why` saying why.
Line* OpenBinding(const std::string& value, std::string& why);
// `fd` is the terminal that `value` binds to a caller.
bool SameTerminalAsBinding(int fd, const std::string& value);

}  // namespace machine
