// What a caller's line says of its caller when the call arrives with it (an
// RLogin hand-shake, from a board's gateway or the web page): the name, the
// board that the allow list accepted it for, the terminal; and the settings
// that give what such a line does not say.
#pragma once

#include <string>

struct LineCallerT {
  bool arrived = false;   // a hand-shake was read and accepted on this call
  std::string name;       // the client user name: control bytes dropped, a
                          // typed [TAG] taken off, CP437 on a UTF-8 line
  std::string board;      // the tag of the allow-list entry that accepted it
  std::string typedTag;   // the [TAG] the caller's board typed (logged only)
  std::string terminal;   // the terminal field before its '/', lower case
  std::string speed;      // the terminal field after its '/'
  std::string xtrnCode;   // the code of a terminal field "xtrn=CODE"
  std::string peer;       // the peer's address as the allow list saw it
};
extern LineCallerT LineCaller;

// Whether a binding (GHOULRUN_COMn's syntax) reads its caller from the
// line: it carries ,rlogin.
bool BindingBringsCaller(const std::string& binding);

// GHOULRUN_CALL_MINUTES (call_minutes): the minutes a caller from the line
// has; 60 when not set.
int SettingCallMinutes();
