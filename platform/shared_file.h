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

// The path of `fileName` in the chat directory (GHOULRUN_CHAT_DIR; unset,
// the current directory). The exact name is used, never a lookup that
// ignores case, so every node meets the same file.
PString SharedFilePath(std::string_view fileName);

// Opens the file for reading with the door's text-file rules. SharedOk,
// SharedMissing, or SharedRefused (nothing is opened then). Any other
// failure is a run-time error.
int SharedOpenRead(TextFile& f, const PString& path);

// Creates the file, or empties it if it exists, for writing with the door's
// text-file rules. SharedOk or SharedRefused (nothing is opened or emptied
// then). Any other failure (a directory that cannot be written) is a
// run-time error.
int SharedCreate(TextFile& f, const PString& path);

// Removes the file's name; a file that another node has removed already is
// no failure.
void SharedErase(const PString& path);
