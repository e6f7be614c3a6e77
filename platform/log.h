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
// One event, one line; a line end inside `text` is written as a blank.
void LogEvent(const std::string& text);
// The same with printf formatting.
void LogEventF(const char* format, ...) __attribute__((format(printf, 1, 2)));
