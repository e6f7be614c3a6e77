// A caller on a socket line: the real door started from a DOOR.SYS that
// names the caller, with COM1 bound to one end of a socket pair; the test
// holds the other end and reads the raw bytes the door sends the caller.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

namespace e2e {

struct SocketCaller {
  DoorProcess door;
  int fd = -1;       // the caller's end of the line
  std::string seen;  // every byte the door sent the caller so far

  // Reads until `text` has come (true) or the time is up.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      struct pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
      }
    }
    return seen.find(text) != std::string::npos;
  }
  // Reads what has come so far, from the line and the sysop's terminal,
  // without waiting.
  void Pump() {
    for (;;) {
      struct pollfd p{fd, POLLIN, 0};
      if (fd < 0 || poll(&p, 1, 0) <= 0) break;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    if (door.exitStatus < 0 && door.master >= 0) e2e::Pump(door, std::chrono::milliseconds(0));
  }
  // A door that has ended already (a failing test) must not kill the test
  // with SIGPIPE.
  bool Type(const std::string& keys) {
    return fd >= 0 && send(fd, keys.data(), keys.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(keys.size());
  }
  void HangUp() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~SocketCaller() {
    HangUp();
    if (door.pid > 0 && door.exitStatus < 0) Kill(door);
  }
};

// The DOOR.SYS of a caller named `name` with `seconds` left, in `workDir`.
inline void WriteCallerDoorSys(const std::string& workDir, const std::string& name, int seconds) {
  std::string doorSys;
  const std::string lines[] = {"COM1:", "38400", "8", "1", "N", "Y", "", "", "", name, "", "", "", "", "", "", "",
                               std::to_string(seconds), std::to_string(seconds / 60), "GR", "Test BBS"};
  for (const std::string& l : lines) doorSys += l + "\r\n";
  WriteFile(workDir + "/DOOR.SYS", doorSys);
}

// Starts the door in `workDir` for a caller named `name` with `seconds`
// left (the DOOR.SYS is written first unless `writeDoorSys` is false);
// `env` is added to the door's environment. The caller stands at the
// intro's pause once WaitFor("press any key") is true.
inline void StartSocketCaller(SocketCaller& caller, const std::string& workDir, const std::string& name,
                              int seconds = 3600, const std::map<std::string, std::string>& env = {},
                              bool writeDoorSys = true) {
  if (writeDoorSys) WriteCallerDoorSys(workDir, name, seconds);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  DoorOptions options;
  options.workDir = workDir;
  options.args = {workDir + "/DOOR.SYS"};
  options.env = env;
  options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(sv[1]);
  if (!options.env.count("GHOULRUN_SPEAKER")) options.env["GHOULRUN_SPEAKER"] = "none";
  options.keepFds = {sv[1]};
  caller.door = StartDoor(options);
  close(sv[1]);
  caller.fd = sv[0];
}

}  // namespace e2e
