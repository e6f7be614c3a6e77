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

#include "platform/files/files.h"
#include "platform/tools/pstring.h"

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
  off_t size = 0;
  std::string refusal;   // why the file may not be used ("" when it may)
  bool stale = false;    // the refusal is a stale handle (ESTALE): look again
  ino_t placedInode = 0; // what KeptReplace put in place
  off_t placedSize = 0;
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
// A name that a network file system's client shows stale (ESTALE, or a
// file without names) is found with `stale` set and `exists` false: the
// paths are known, and KeptOpenNewest looks again.
bool KeptFind(const PString& name, std::string_view tempName, std::string_view lockName, KeptFile& kept);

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
// failure is a run-time error and leaves the kept file as it was. The new
// file's identity is kept in `placedInode` and `placedSize`, for
// FileLockNote.
void KeptReplace(KeptFile& kept);

struct FileLock {
  int fd = -1;
  bool held = false;
  // On a network file system: the lock file opened a second time, for
  // reading past the client's caches (O_DIRECT), kept open as long as the
  // lock (closing any descriptor of the file would end the lock).
  int directFd = -1;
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

// Under the lock: finds the kept file anew and opens it for reading, as
// the newest version that the nodes sharing it have put in place, with
// the door's text-file rules and without waiting on a FIFO. What it opens
// is the file it found (the same file, still regular, one name); something
// else there now is refused. On a
// file system shared over the network a client may still show a name's
// old file for a while after another client renamed a new one over it
// (its cache of names, attributes and small files' contents), though the
// lock itself is honoured; so the node that replaces the file notes the
// new one's inode and size in the lock file (FileLockNote), and this looks
// again, every 20 ms and for at most 5 s, until what it finds agrees with
// that note. After 5 s what it finds is taken: a file replaced by hand
// (an editor) agrees with no note until the next ranking notes it. On a
// local disk the first look is the newest. A stale handle (ESTALE) at the
// look, the open, the fstat or the read of the file is met with a new
// look and a new open, 10 times at most, and then is a run-time error.
// True with the file open in `f` (when it exists: `kept.exists`); false
// with `refusal` set when it may not be used, as for KeptFind.
bool KeptOpenNewest(TextFile& f, KeptFile& kept, const FileLock& lock, const PString& name,
                    std::string_view tempName, std::string_view lockName);
// Notes in the lock file the version KeptReplace put in place. A failing
// write is logged: the file is in place, and a node elsewhere then waits
// out its cache once.
void FileLockNote(const FileLock& lock, const KeptFile& kept);

// Whether `path` is on a file system shared over the network (NFS, SMB,
// FUSE such as GlusterFS's client, Ceph, AFS, 9P...), by its statfs magic.
bool OnNetworkFileSystem(const std::string& path);
// For tests: take every folder for one shared over the network (false: as
// statfs says).
void TestNetworkFileSystem(bool everywhere);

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
