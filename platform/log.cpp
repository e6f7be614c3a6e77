// The sysop's log: destination, the line format with time, node and process.
#include "platform/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// Each event is flattened to one line, then, under one mutex, goes to syslog or is written with a
// time stamp to a descriptor opened on first use. Changing the destination closes what is open, so
// the next event opens the new one. Failures are silent: the caller is not told that a line was
// lost.
std::mutex logLock;
std::string destination = "ghoulrun.log";
int logFd = -1;          // the open file; -1 before the first event
bool openFailed = false;  // a file that cannot be opened is not retried
bool syslogOpen = false;
int logNode = 0;

void CloseLocked() {
  // For "-" logFd is 2, the process's own standard error, which must stay open.
  if (logFd > 2) close(logFd);
  logFd = -1;
  openFailed = false;
  if (syslogOpen) closelog();
  syslogOpen = false;
}

void WriteAll(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line, so the next one resumes at `done`.
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void LogSetDestination(const std::string& dest) {
  std::lock_guard<std::mutex> guard(logLock);
  CloseLocked();
  destination = dest;
}

void LogSetNode(int node) {
  std::lock_guard<std::mutex> guard(logLock);
  logNode = node;
}

void LogEvent(const std::string& text) {
  // Cleaned on a copy before locking; "a\r\nb" becomes "a", two blanks, "b".
  std::string clean = text;
  for (char& c : clean)
    if (c == '\n' || c == '\r') c = ' ';
  std::lock_guard<std::mutex> guard(logLock);
  if (destination.empty()) return;
  if (destination == "syslog") {
    if (!syslogOpen) {
      openlog("ghoulrun", LOG_PID, LOG_USER);
      syslogOpen = true;
    }
    if (logNode > 0)
      syslog(LOG_INFO, "node %d: %s", logNode, clean.c_str());
    else
      syslog(LOG_INFO, "%s", clean.c_str());
    return;
  }
  if (logFd < 0) {
    if (destination == "-") {
      logFd = 2;
    } else {
      if (openFailed) return;
      // O_NONBLOCK keeps a FIFO without a reader from hanging the caller; O_APPEND puts each write
      // at the file's current end.
      logFd = open(destination.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
      if (logFd < 0) {
        openFailed = true;
        return;
      }
    }
  }
  char stamp[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[96];
  if (logNode > 0)
    snprintf(head, sizeof head, "%s node %d [%d] ", stamp, logNode, static_cast<int>(getpid()));
  else
    snprintf(head, sizeof head, "%s [%d] ", stamp, static_cast<int>(getpid()));
  // Joined first, so head and text normally go out in a single write.
  WriteAll(logFd, head + clean + "\n");
}

void LogEventF(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 bytes is cut off.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  LogEvent(buffer);
}
