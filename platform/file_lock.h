// Keeping a data file that several nodes change whole: an exclusive lock
// that every node honours, writing a file through to the disk, and putting
// a finished file in place of the old one in one step, so that a reader or
// a crash only ever finds the old file or the new one.
#pragma once

#include "platform/files.h"
#include "platform/pstring.h"

struct FileLock {
  int fd = -1;
  bool held = false;
};

// Waits until this process holds the exclusive lock on the lock file
// `name` (a fcntl record lock, which also works over NFS). The lock file is
// created when missing, for the owner and group only, and never opened
// through a symbolic link; it is never replaced, so every node locks the
// same file. The lock ends with FileUnlock or with the process, however it
// ends. On a disk or in a directory that takes no writes (EROFS, or the
// directory itself not writable) nothing can be changed, by any node: no
// lock is taken and `held` stays false. Any other failure, among them a
// lock file this node's user may not open in a writable directory, is a
// run-time error.
void FileLockTake(FileLock& lock, const PString& name);
void FileUnlock(FileLock& lock);

// Flushes a text file being written and makes its contents durable
// (fsync); a failure is a run-time error (101 for a full disk).
void TextSync(TextFile& f);

// Puts the closed file `from` in place of `to` in one step (rename, which
// replaces `to` if it exists), then makes the change durable (fsync of the
// directory). `to` is the name a case-insensitive lookup finds, so a list
// that exists as "ghoulrun.hig" is replaced under its own name. A failure
// is a run-time error and leaves `to` as it was.
void FileReplace(const PString& from, const PString& to);


// Creates `name` empty when no file of that name exists (never emptying
// one that does). A file that exists already is run-time error 5: it is
// there but could not be opened, and must not be lost. Any other failure is
// a run-time error too.
void FileCreateMissing(const PString& name);
