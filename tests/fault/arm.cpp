// Linked only into ghoulrun-faults, the door built for the fault tests:
// before main runs, arms one failure of the system-call seam from
// GHOULRUN_TEST_FAULT ("AREA:CALL:N:ERRNO", e.g. "line:write:5:EIO";
// areas files, line, terminal, speaker, machine; calls open, read, write,
// fsync, close, rename, unlink, poll, ioctl, fcntl, eventfd, timerfd,
// pipe, socket, accept, bind, listen, connect, tcsetattr, stat (lstat
// too), any), and appends a line to
// the file GHOULRUN_TEST_FAULT_REPORT each time it fires. The door that
// sysops run has none of this.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tools/syscalls.h"

namespace {

struct Name {
  const char* text;
  int value;
};

const Name Areas[] = {{"files", static_cast<int>(sys::Area::Files)},
                      {"line", static_cast<int>(sys::Area::Line)},
                      {"terminal", static_cast<int>(sys::Area::Terminal)},
                      {"speaker", static_cast<int>(sys::Area::Speaker)},
                      {"machine", static_cast<int>(sys::Area::Machine)}};
const Name Calls[] = {{"open", static_cast<int>(sys::Call::Open)},   {"read", static_cast<int>(sys::Call::Read)},
                      {"write", static_cast<int>(sys::Call::Write)}, {"fsync", static_cast<int>(sys::Call::Fsync)},
                      {"close", static_cast<int>(sys::Call::Close)}, {"rename", static_cast<int>(sys::Call::Rename)},
                      {"unlink", static_cast<int>(sys::Call::Unlink)}, {"poll", static_cast<int>(sys::Call::Poll)},
                      {"ioctl", static_cast<int>(sys::Call::Ioctl)}, {"fcntl", static_cast<int>(sys::Call::Fcntl)},
                      {"eventfd", static_cast<int>(sys::Call::Eventfd)}, {"timerfd", static_cast<int>(sys::Call::Timerfd)},
                      {"pipe", static_cast<int>(sys::Call::Pipe)}, {"socket", static_cast<int>(sys::Call::Socket)},
                      {"accept", static_cast<int>(sys::Call::Accept)}, {"bind", static_cast<int>(sys::Call::Bind)},
                      {"listen", static_cast<int>(sys::Call::Listen)}, {"connect", static_cast<int>(sys::Call::Connect)},
                      {"tcsetattr", static_cast<int>(sys::Call::Tcsetattr)}, {"stat", static_cast<int>(sys::Call::Stat)},
                      {"any", static_cast<int>(sys::Call::Any)}};
const Name Errors[] = {{"EIO", EIO},       {"EPIPE", EPIPE},   {"ECONNRESET", ECONNRESET}, {"ENOSPC", ENOSPC},
                       {"EBADF", EBADF},   {"EINVAL", EINVAL}, {"ENOMEM", ENOMEM},         {"EINTR", EINTR},
                       {"EAGAIN", EAGAIN}, {"EACCES", EACCES}, {"EROFS", EROFS},
                       {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOLCK", ENOLCK},
                       {"EADDRINUSE", EADDRINUSE}, {"ECONNREFUSED", ECONNREFUSED}, {"ENOTTY", ENOTTY}};

template <size_t N>
bool Lookup(const Name (&table)[N], const std::string& text, int& value) {
  for (const Name& n : table)
    if (text == n.text) {
      value = n.value;
      return true;
    }
  return false;
}

int reportFd = -1;

void Report(sys::Area, sys::Call, int) {
  if (reportFd >= 0) {
    const char line[] = "fired\n";
    ssize_t ignored = write(reportFd, line, sizeof line - 1);
    (void)ignored;
  }
}

struct Arm {
  Arm() {
    const char* fault = std::getenv("GHOULRUN_TEST_FAULT");
    if (fault == nullptr || *fault == '\0') return;
    std::string parts[4];
    int field = 0;
    for (const char* p = fault; *p && field < 4; ++p) {
      if (*p == ':') ++field;
      else parts[field] += *p;
    }
    int area = 0, call = 0, err = 0;
    const int n = std::atoi(parts[2].c_str());
    if (field != 3 || !Lookup(Areas, parts[0], area) || !Lookup(Calls, parts[1], call) ||
        !Lookup(Errors, parts[3], err) || n < 1) {
      const char refused[] = "GHOULRUN_TEST_FAULT not understood\n";
      ssize_t ignored = write(2, refused, sizeof refused - 1);
      (void)ignored;
      std::_Exit(125);
    }
    if (const char* report = std::getenv("GHOULRUN_TEST_FAULT_REPORT"))
      reportFd = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    sys::TestOnFault(Report);
    sys::TestFailCall(static_cast<sys::Area>(area), static_cast<sys::Call>(call), n, err);
  }
} arm;

}  // namespace
