// A text file that the nodes share in a directory that other local users
// may be able to write (the chat file). It is never opened through a
// symbolic link, only ever used when it is a regular file with one name,
// and created for the owner and group only (mode 0660, less the umask),
// so a planted link or device can neither redirect the door's writes nor
// hand the door's file to another user.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "platform/pstring.h"

constexpr int SharedOk = 0;
constexpr int SharedMissing = 1;  // reading: there is no such file now
constexpr int SharedRefused = 2;  // a link, not a regular file, or a second name
constexpr int SharedDenied = 3;   // the door's user may not open or create it
constexpr int SharedEmpty = 4;    // reading the first line: the file holds none

// The path of `fileName` in the chat directory (GHOULRUN_CHAT_DIR; unset,
// the current directory). The exact name is used, never a lookup that
// ignores case, so every node meets the same file.
PString SharedFilePath(std::string_view fileName);

// Opens the file for reading with the door's text-file rules. SharedOk,
// SharedMissing, SharedRefused or SharedDenied (nothing is opened then).
// Any other failure is a run-time error.
int SharedOpenRead(TextFile& f, const PString& path);

// Opens the file, reads its first line and closes it again. Only what the
// line can hold is ever read: at most 255 characters, ending at CR, LF,
// Ctrl-Z or the physical end, so a huge file costs no more than a small
// one. SharedOk with `line` set; SharedEmpty (the file ends at once: empty,
// or Ctrl-Z first), SharedMissing, SharedRefused or SharedDenied with
// `line` unchanged. A failing read is a run-time error.
int SharedReadFirstLine(const PString& path, PString& line);

// Creates the file, or empties it if it exists, for writing with the door's
// text-file rules. SharedOk, SharedRefused or SharedDenied (a file that
// another user owns and keeps to himself, or a directory the door may not
// write: EACCES, EPERM); nothing is opened or emptied then. Any other
// failure is a run-time error.
int SharedCreate(TextFile& f, const PString& path);

// Removes the file's name. A file that another node has removed already is
// no failure, nor one that the door's user may not remove (another user's
// file in a sticky directory): it is left as it is.
void SharedErase(const PString& path);
