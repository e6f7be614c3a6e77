// Starts the real door as a BBS does: in the door's folder, with the
// descriptors the BBS hands over and no terminal of the test's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct BbsLaunch {
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // added to a clean environment
  std::string workDir;
  int stdioFd = -1;  // stdin, stdout and stderr (as a BBS's forkpty leaves them); -1: /dev/null
  int outFd = -1;    // when set, stdout and stderr go here instead
  bool controllingTty = false;  // stdioFd becomes the controlling terminal
  std::vector<int> keep;        // inherited under their own numbers
};

// The environment always holds PATH, TERM=ansi, GHOULRUN_LOCAL=none,
// GHOULRUN_SPEAKER=none and GHOULRUN_SEED=7 unless `env` says otherwise.
pid_t Launch(const BbsLaunch& launch);
// The exit code, or -1 when the door was killed after `timeout`.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// How a launched door ended: its exit code (-1: killed after WaitExit's
// time) and all it wrote on stdout and stderr.
struct Ended {
  int exitCode = -1;
  std::string said;
};
// Launches the door with stdout and stderr on a pipe, reads them until the
// door closes them (or says nothing for 15 s), and waits for its end.
Ended RunToEnd(BbsLaunch launch);

}  // namespace e2e
