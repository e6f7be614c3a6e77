// Keeping a data file that several nodes change whole: finding the one file
// that a name in the door folder stands for (a symbolic link to a file that
// several door folders share is followed), an exclusive lock that every
// node honours, writing a new version beside the file and putting it in
// place of the old one in one step, so that a reader or a crash only ever
// finds the old file or the new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/pstring.h"

// A kept file as this node finds it.
struct KeptFile {
  std::string path;      // the file itself: the name, or the file its link names
  std::string tempPath;  // the new version is written here, beside it
  std::string lockPath;  // the lock file beside it
  bool exists = false;
  dev_t device = 0;      // the existing file's identity, mode, owner and group
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string refusal;   // why the file may not be used ("" when it may)
};

// Finds the file `name` stands for. A name that does not exist exactly is
// looked up case-insensitively, as every open does. A symbolic link (up to
// 40 in a row) is followed to the file it names, and `tempName` and
// `lockName` are taken in that file's directory, so every node that shares
// the file through a link writes and locks beside the same file; a link to
// a file not made yet names where it will be made. Only a link that this
// user or the owner of its folder made is followed. False, with `refusal`
// set, when the file may not be replaced: a link another user planted, a
// loop of links, a link into a folder that does not exist, anything but a
// regular file (a FIFO, a device, a directory), or a regular file with a
// second name (replacing it would part the names silently).
bool KeptFind(const PString& name, std::string_view tempName, std::string_view lockName, KeptFile& kept);

// Opens the kept file for reading with the door's text-file rules, without
// waiting on a FIFO. True when it is the file KeptFind found (the same
// file, still regular, one name); false with `refusal` set when something
// else stands there now. A failing open is a run-time error.
bool KeptOpenRead(TextFile& f, KeptFile& kept);

// Creates the kept file's temporary file for writing, empty. A name left
// there (a ranking that ended early, or anything planted: a link, a FIFO)
// is removed first, never followed or emptied, and the new file is created
// exclusively. It takes the existing file's mode, and its owner and group
// as far as this node's user may give them (the group when he belongs to
// it); a new file gets mode 0666 less the umask. Failures are run-time
// errors.
void KeptCreateTemp(TextFile& f, const KeptFile& kept);

// Puts the closed temporary file in place of the kept file in one step
// (rename), then makes the change durable (fsync of the directory). A
// failure is a run-time error and leaves the kept file as it was.
void KeptReplace(const KeptFile& kept);

struct FileLock {
  int fd = -1;
  bool held = false;
};

// Waits until this process holds the exclusive lock on the lock file
// `path` (a fcntl record lock, which also works over NFS). The lock file is
// created when missing, for the owner and group only, and never opened
// through a symbolic link nor when it is not a regular file; it is never
// replaced, so every node locks the same file. The lock ends with
// FileUnlock or with the process, however it ends. On a disk or in a
// directory that takes no writes (EROFS, or the directory itself not
// writable) nothing can be changed, by any node: no lock is taken and
// `held` stays false. Any other failure, among them a lock file this node's
// user may not open in a writable directory, is a run-time error.
void FileLockTake(FileLock& lock, const std::string& path);
void FileUnlock(FileLock& lock);

// The same lock without waiting: Held when this process holds it now, Busy
// when another process does, Unusable when it cannot be taken here at all
// (a folder that takes no writes, a link or anything but a regular file
// planted under the name, any other failure). Nothing of the file's
// contents counts, only the lock: a process that ends, however, frees it.
enum class LockTry { Held, Busy, Unusable };
LockTry FileLockTry(FileLock& lock, const std::string& path);

// Flushes a text file being written and makes its contents durable
// (fsync); a failure is a run-time error (101 for a full disk).
void TextSync(TextFile& f);
