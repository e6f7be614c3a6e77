// A peer played by a node script from tests/node: it reads commands, one a
// line, on its standard input and prints its answers and events, one a line,
// on its standard output. The line and mirror tests' callers are such peers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct ScriptPeer {
  pid_t pid = -1;
  int toScript = -1;
  int fromScript = -1;
  std::string pending;
  bool closedSeen = false;  // the script has told of the line's end

  // Starts `node script args...`; `passFd`, when given, is the script's fd 3.
  bool Start(const std::string& script, const std::vector<std::string>& args, int passFd = -1);
  // The next line the script prints, or "" after the time-out.
  std::string Line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // A command's answer: the event line CLOSED may come before it.
  std::string Answer(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  void Command(const std::string& line);
  // `verb "text" ms`, answered OK or TIMEOUT.
  bool Wait(const std::string& verb, const std::string& text, int ms);
  void Send(const std::string& text);
  void Stop();
  ~ScriptPeer() { Stop(); }

  static std::string Json(const std::string& text);
};

}  // namespace e2e
