// A text file that the nodes share in a directory that other local users
// may be able to write (the chat file). It is never opened through a
// symbolic link, only ever used when it is a regular file with one name,
// and created for the owner and group only (mode 0660, less the umask),
// so a planted link or device can neither redirect the door's writes nor
// hand the door's file to another user.
#pragma once

#include <string_view>

#include "platform/files/files.h"
#include "platform/tools/pstring.h"

constexpr int SharedOk = 0;
constexpr int SharedMissing = 1;  // reading: there is no such file now
constexpr int SharedRefused = 2;  // a link, not a regular file, or a second name
constexpr int SharedDenied = 3;   // the door's user may not open or create it
constexpr int SharedEmpty = 4;    // reading the first line: the file holds none
constexpr int SharedFailed = 5;   // the system failed it (a full or read-only
                                  // disk, a failing drive): errno says why

// None of these ends the program: a shared file that cannot be used ends
// what uses it (the chat), not the call.

// The path of `fileName` in the chat directory (GHOULRUN_CHAT_DIR; unset,
// the current directory). The exact name is used, never a lookup that
// ignores case, so every node meets the same file.
PString SharedFilePath(std::string_view fileName);

// Opens the file for reading with the door's text-file rules. SharedOk,
// SharedMissing, SharedRefused, SharedDenied or SharedFailed (nothing is
// opened then).
int SharedOpenRead(TextFile& f, const PString& path);

// Opens the file, reads its first line and closes it again. Only what the
// line can hold is ever read: at most 255 characters, ending at CR, LF,
// Ctrl-Z or the physical end, so a huge file costs no more than a small
// one. SharedOk with `line` set; SharedEmpty, with `line` unchanged, when
// the file holds no whole first line yet: it ends at once (empty, or
// Ctrl-Z first), it ends before the first line's end within 255
// characters, or the line holds a NUL (bytes a network file system has not
// yet brought); SharedMissing, SharedRefused, SharedDenied or SharedFailed
// (an open or read the system failed) with `line` unchanged.
int SharedReadFirstLine(const PString& path, PString& line);

// Creates the file, or empties it if it exists, for writing with the door's
// text-file rules. SharedOk, SharedRefused, SharedDenied (a file that
// another user owns and keeps to himself, or a directory the door may not
// write: EACCES, EPERM) or SharedFailed (a read-only or full disk...);
// nothing is opened then.
int SharedCreate(TextFile& f, const PString& path);

// Puts `text` in the file's place as one new file: the name must be free
// or hold a plain file this node may write (else SharedRefused or
// SharedDenied, as for SharedCreate); `text` is written whole into a new
// file beside it (the name, a dot and eight random hexadecimal digits,
// created exclusively for the owner and group, never through a link),
// which is closed and renamed over the name. A node reading the name
// meanwhile, on this machine or another sharing the directory, finds the
// old contents or the new, never a file half written. SharedOk, or
// SharedFailed (a full disk, a late write error at the close, a failing
// rename), after which the name is as it was and nothing is left beside.
// Nothing stays open: `f` is left closed, and SharedClose has nothing to
// do.
int SharedRewrite(TextFile& f, const PString& path, std::string_view text);
// Closes a file SharedRewrite left open (nothing when none is). SharedOk,
// or SharedFailed for a late write error the close reports.
int SharedClose(TextFile& f);

// Removes the file's name. A file that another node has removed already is
// no failure, nor one that the door's user may not remove (another user's
// file in a sticky directory): it is left as it is. SharedFailed when the
// system fails it otherwise (a read-only disk).
int SharedErase(const PString& path);
