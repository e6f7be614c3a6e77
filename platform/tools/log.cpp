// The sysop's log: destination, the line format with time, node and process,
// the start and end lines of a call and the checks made at start.
#include "platform/tools/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/tools/tools_internal.h"
#include "platform/tools/syscalls.h"

namespace {

// Guards all the state below. Functions named ...Locked expect it to be held, and it is not
// recursive: code that holds it must call WriteLocked, since LogEvent would lock it again.
std::mutex logLock;
std::string destination = "ghoulrun.log";
int logFd = -1;          // the open file; -1 before the first event
bool openFailed = false;  // a file that cannot be opened is not retried
bool syslogOpen = false;
int logNode = 0;

// The end line's parts, under logLock.
std::string endReason;       // given by LogEndReason
std::string lastLocalLine;   // the last message for the local screen alone
bool callStarted = false;
std::string endText;         // the end line once written
// Set at load as well, so an end line written without a LogClockStart still has a time to count
// from.
sys::MonotonicClock::time_point startTime = sys::MonotonicClock::now();

void CloseLocked() {
  // Descriptors 0 to 2 are left open: for "-" logFd is standard error itself, which the log does
  // not own.
  if (logFd > 2) close(logFd);
  logFd = -1;
  // A new destination gets a fresh try even if the last one could not be opened.
  openFailed = false;
  if (syslogOpen) closelog();
  syslogOpen = false;
}

// Goes on after a short write and repeats one broken off by a signal. On another error the rest of
// the line is dropped and the caller isn't told.
void WriteAll(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// Keeps an event on one line whatever a name in it holds. Bytes from 80h up pass unchanged, and
// the length stays the same.
std::string Clean(const std::string& text) {
  std::string clean = text;
  for (char& c : clean) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r' || c == '\t') {
      c = ' ';
    } else if (b < 0x20 || b == 0x7F) {
      c = '?';
    }
  }
  return clean;
}

void WriteLocked(const std::string& text) {
  const std::string clean = Clean(text);
  if (destination.empty()) return;
  if (destination == "syslog") {
    if (!syslogOpen) {
      openlog("ghoulrun", LOG_PID, LOG_USER);
      syslogOpen = true;
    }
    // LOG_PID adds the process and syslog its own time, so only the node is put in front. The text
    // goes through "%s" so that a percent sign in it is not read as a format.
    if (logNode > 0)
      syslog(LOG_INFO, "node %d: %s", logNode, clean.c_str());
    else
      syslog(LOG_INFO, "%s", clean.c_str());
    return;
  }
  // The file is opened at the first event, not when the destination is set, so a run that logs
  // nothing creates none.
  if (logFd < 0) {
    if (destination == "-") {
      logFd = 2;
    } else {
      if (openFailed) return;
      // O_APPEND puts each write at the file's end, also when several nodes share it. O_NOFOLLOW
      // refuses a symbolic link as the last part of the path, and O_NONBLOCK makes a FIFO without
      // a reader fail at once instead of holding up the door.
      logFd = open(destination.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                   0644);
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
  // Joined first, so that a line normally goes out in one write and lines of other processes don't
  // fall into its middle.
  WriteAll(logFd, head + clean + "\n");
}

// "M:SS", or "H:MM:SS" from an hour on.
std::string Length(sys::MonotonicClock::duration d) {
  // Part seconds are cut off. 125 seconds give "2:05"; 3725 give "1:02:05".
  const long long total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  char text[32];
  if (total >= 3600)
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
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
  std::lock_guard<std::mutex> guard(logLock);
  WriteLocked(text);
}

// Text past 1023 bytes is cut. The formatting is done before LogEvent takes the lock.
void LogEventF(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  LogEvent(buffer);
}

// The first reason given stays; later ones are ignored until LogClockStart clears it.
void LogEndReason(const std::string& reason) {
  std::lock_guard<std::mutex> guard(logLock);
  if (endReason.empty()) endReason = reason;
}

void LogCallStart(const std::string& caller, const std::string& dropFile, const std::string& line,
                  const std::string& arrival) {
  std::lock_guard<std::mutex> guard(logLock);
  std::string text = "start: ";
  if (logNode > 0) text += "node " + std::to_string(logNode) + ", ";
  text += "caller \"" + caller + "\", ";
  // `arrival` wins over the drop file, and with neither the call is told as local play.
  text += !arrival.empty() ? arrival : dropFile.empty() ? std::string("local play") : "drop file " + dropFile;
  text += line.empty() ? std::string(", no line") : ", line " + line;
  callStarted = true;
  WriteLocked(text);
}

namespace machine {

void LogClockStart() {
  std::lock_guard<std::mutex> guard(logLock);
  startTime = sys::MonotonicClock::now();
  endReason.clear();
  lastLocalLine.clear();
  endText.clear();
  callStarted = false;
}

// The text is kept whether or not it is logged, as the last resort but one for LogProgramEnd's
// reason.
void LogLocalMessage(std::string_view text, bool noScreen) {
  std::lock_guard<std::mutex> guard(logLock);
  lastLocalLine = text;
  if (noScreen) WriteLocked(std::string(text));
}

void LogProgramEnd(int exitCode, const std::string& fallback) {
  std::lock_guard<std::mutex> guard(logLock);
  std::string reason = endReason;
  if (reason.empty()) reason = fallback;
  if (reason.empty()) reason = lastLocalLine;
  if (reason.empty()) reason = "ended";
  // With no reason from anywhere and no LogCallStart, a run of five seconds ends as "end: ended
  // (before the call started); exit code 0; call 0:05".
  if (!callStarted) reason += " (before the call started)";
  endText = "end: " + reason + "; exit code " + std::to_string(exitCode) + "; call " +
            Length(sys::MonotonicClock::now() - startTime);
  WriteLocked(endText);
}

std::string LogEndText() {
  std::lock_guard<std::mutex> guard(logLock);
  // endText is stored as composed, so it is cleaned here to match what WriteLocked logged.
  return Clean(endText);
}

}  // namespace machine
