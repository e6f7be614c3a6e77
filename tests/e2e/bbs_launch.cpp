// Starting the real door as a BBS does.
#include "tests/e2e/bbs_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/exec_door.h"

namespace e2e {

// Forks a child that rewires its descriptors, folder and environment and then becomes the door,
// while the parent gets the pid at once. RunToEnd() builds on this with a pipe for the output, and
// WaitExit() reaps the child, so a launched pid stays a zombie after its end until it is waited
// for.
pid_t Launch(const BbsLaunch& l) {
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, which TIOCSCTTY below requires.
    setsid();
    int io = l.stdioFd >= 0 ? l.stdioFd : open("/dev/null", O_RDWR);
    if (l.controllingTty) ioctl(io, TIOCSCTTY, 0);
    const int out = l.outFd >= 0 ? l.outFd : io;
    dup2(io, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Descriptors 0 to 2 are already in place. Setting the flags of a kept one to 0 drops
    // close-on-exec, so it survives the exec.
    for (int fd = 3; fd < 1024; ++fd) {
      bool kept = false;
      for (int k : l.keep) kept = kept || k == fd;
      if (kept) {
        fcntl(fd, F_SETFD, 0);
      } else {
        close(fd);
      }
    }
    if (chdir(l.workDir.c_str()) != 0) _exit(126);
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"TERM", "ansi"},
                                              {"GHOULRUN_LOCAL", "none"},
                                              {"GHOULRUN_SPEAKER", "none"},
                                              {"GHOULRUN_SEED", "7"}};
    for (const auto& [k, v] : l.env) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<std::string> argStrings = {GHOULRUN_BINARY};
    argStrings.insert(argStrings.end(), l.args.begin(), l.args.end());
    ExecWith(argStrings, envStrings);
  }
  return pid;
}

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // A door ended by a signal also gives -1.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

Ended RunToEnd(BbsLaunch l) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  l.outFd = pipeFds[1];
  l.keep.push_back(pipeFds[1]);
  pid_t pid = Launch(l);
  // While the parent holds the write end, read() would not return 0 at the door's end.
  close(pipeFds[1]);
  Ended ended;
  char buf[4096];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    // The 15 s start anew with each chunk, so they limit silence and not the whole run.
    if (poll(&p, 1, 15000) <= 0) break;
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    ended.said.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  ended.exitCode = WaitExit(pid);
  return ended;
}

}  // namespace e2e
