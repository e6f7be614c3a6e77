// The sysop's log: one line per event (start, refusals, run-time errors,
// rankings, the end of a call), to a file, standard error or syslog.
#pragma once

#include <string>

// Where the log goes: a path (appended to, created 0644 if missing, never
// through a symbolic link), "-" for standard error, "syslog", or "" for
// nowhere. Until it is set the log is "ghoulrun.log" in the current
// directory (the door folder), opened at the first event.
void LogSetDestination(const std::string& destination);
// The node number that each line names (0: none known yet).
void LogSetNode(int node);
// One event, one line; a line end inside `text` is written as a blank and
// any other control character as '?', so no text can forge a line or
// drive the terminal of a sysop who reads the log.
void LogEvent(const std::string& text);
// The same with printf formatting.
void LogEventF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Why the program is ending, for the end line: set where the decision is
// made, just before Halt. The first reason given is kept.
void LogEndReason(const std::string& reason);
// The start of the call, once the drop file has been read: the caller, the
// drop file ("" for local play) and the caller's line ("COM1 stdio"; "":
// none open). `arrival`, when given, says how a call without a drop file
// came instead ("RLogin from 192.0.2.7 for [DOVE]").
void LogCallStart(const std::string& caller, const std::string& dropFile, const std::string& line,
                  const std::string& arrival = "");
