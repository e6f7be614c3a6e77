// Kept files on Linux: following the name's symbolic links to the file,
// the fcntl lock beside it, the exclusive temporary file that takes the
// old file's mode, owner and group, and the rename with its directory sync.
#include "platform/files/file_lock.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/files/files_internal.h"
#include "platform/tools/log.h"
#include "platform/tools/syscalls.h"

namespace {

// As many links in a row as the kernel follows itself.
constexpr int LinkHopsMax = 40;
// A stale handle is met with a new look this many times.
constexpr int StaleTries = 10;
// How long a node on a network file system waits for its view of the kept
// file to agree with the lock file's note, and how often it looks again.
constexpr auto NoteWait = std::chrono::seconds(5);
constexpr auto LookAgain = std::chrono::milliseconds(20);
// The note: the inode and the size of the version in place, in decimal.
constexpr size_t NoteBytes = 43;

[[noreturn]] void FailOn(const std::string& doing, const std::string& path) {
  const int err = errno;
  RunErrorFor(DosErrorFromErrno(err), doing + " " + path + ": " + SystemReason(err));
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `fileName` beside `path`: in the same directory, named the same way
// (relative when `path` is).
std::string Beside(const std::string& path, std::string_view fileName) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string(fileName);
  return path.substr(0, slash + 1) + std::string(fileName);
}

bool ReadLink(const std::string& path, std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

void KeepName(char (&to)[256], const std::string& name) {
  const size_t n = name.size() < sizeof to - 1 ? name.size() : sizeof to - 1;
  std::memcpy(to, name.data(), n);
  to[n] = '\0';
}

void Adopt(TextFile& f, int fd, bool writing, const std::string& path) {
  f = TextFile{};
  f.fd = fd;
  f.writing = writing;
  KeepName(f.name, path);
}

void ClearNonblocking(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

}  // namespace

// Whether a link may be followed: it belongs to this node's user or to the
// owner of the folder it stands in (the sysop who set it up), as the
// kernel's own rule for links in shared folders has it. A link that
// another user planted is not.
bool TrustedLink(const std::string& link, const struct stat& st) {
  if (st.st_uid == geteuid()) return true;
  struct stat dir{};
  return stat(DirectoryOf(link).c_str(), &dir) == 0 && st.st_uid == dir.st_uid;
}

bool KeptFind(const PString& name, std::string_view tempName, std::string_view lockName, KeptFile& kept) {
  kept = KeptFile{};
  std::string path = machine::ResolveFileName(Std(name));
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ESTALE) {
        // A network file system's client that still knows a replaced
        // file: the name stands, to be looked at again.
        kept.stale = true;
        kept.refusal = path + " cannot be looked at: " + SystemReason(errno);
        break;
      }
      if (errno != ENOENT) {
        kept.refusal = path + " cannot be looked at: " + SystemReason(errno);
        return false;
      }
      // No file yet: it is created under the name given, or where the
      // link says, if that folder is there.
      struct stat dir{};
      if (hops > 0 && (stat(DirectoryOf(path).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))) {
        kept.refusal = Std(name) + " is a link to " + path + ", whose folder does not exist";
        return false;
      }
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (hops == LinkHopsMax || !ReadLink(path, target) || target.empty()) {
        kept.refusal = Std(name) + ": a loop of links or a link that cannot be read at " + path;
        return false;
      }
      if (!TrustedLink(path, st)) {
        kept.refusal = path + " is a link that neither this user nor the folder's owner made";
        return false;
      }
      path = target[0] == '/' ? target : Beside(path, target);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      kept.refusal = path + " is not a regular file";
      return false;
    }
    if (st.st_nlink == 0) {
      // A name that shows a file without names is a network file system's
      // client showing an old file that another client has replaced.
      kept.stale = true;
      kept.refusal = path + " shows a file that has been removed (a stale view)";
      break;
    }
    if (st.st_nlink != 1) {
      kept.refusal = path + " has " + std::to_string(st.st_nlink) +
                     " names (hard links); share it through a symbolic link instead";
      return false;
    }
    kept.exists = true;
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
    kept.mode = st.st_mode;
    kept.owner = st.st_uid;
    kept.group = st.st_gid;
    kept.size = st.st_size;
    break;
  }
  kept.path = path;
  kept.tempPath = Beside(path, tempName);
  kept.lockPath = Beside(path, lockName);
  return true;
}

namespace {

constexpr int Opened = 0;
constexpr int Changed = 1;  // something else stands there now (`refusal` says what)
constexpr int Stale = 2;    // ESTALE at the open, the fstat or a read

// Opens the file KeptFind found and reads it through once (what a network
// file system's client only now fetches may turn out stale), then puts
// the reading back at the start.
int OpenFound(TextFile& f, KeptFile& kept) {
  if (f.fd >= 0) TextClose(f);
  f = TextFile{};
  const int fd = sys::Open(kept.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ESTALE) return Stale;
    if (errno == ENOENT || errno == ELOOP) {
      kept.refusal = kept.path + " was replaced or removed while it was being read";
      return Changed;
    }
    FailOn("reading", kept.path);
  }
  auto fail = [&](const char* doing) {
    const int err = errno;
    sys::Close(fd);
    errno = err;
    if (err == ESTALE) return Stale;
    FailOn(doing, kept.path);
  };
  struct stat st{};
  if (sys::Fstat(fd, st) != 0) return fail("reading");
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_dev != kept.device || st.st_ino != kept.inode) {
    sys::Close(fd);
    kept.refusal = kept.path + " was replaced while it was being read";
    return Changed;
  }
  kept.size = st.st_size;
  ClearNonblocking(fd);
  uint8_t scratch[4096];
  for (;;) {
    const ssize_t n = sys::Read(fd, scratch, sizeof scratch);
    if (n < 0) return fail("reading");
    if (n == 0) break;
  }
  if (sys::Lseek(fd, 0, SEEK_SET) != 0) return fail("seeking in");
  Adopt(f, fd, false, kept.path);
  return Opened;
}

struct Note {
  bool known = false;
  uint64_t inode = 0;
  int64_t size = 0;
};

// Reads the note; on a network file system through the descriptor that
// passes the client's caches (their copy of the lock file's contents may
// be one written several rankings ago), whose buffer must be aligned.
Note ReadNote(const FileLock& lock) {
  Note note;
  if (!lock.held) return note;
  alignas(4096) static char block[4096];
  const int fd = lock.directFd >= 0 ? lock.directFd : lock.fd;
  if (sys::Lseek(fd, 0, SEEK_SET) != 0) return note;
  const ssize_t n = sys::Read(fd, block, lock.directFd >= 0 ? sizeof block : NoteBytes);
  const size_t got = n < 0 ? 0 : static_cast<size_t>(n);
  char text[NoteBytes + 1] = {};
  std::memcpy(text, block, got < NoteBytes ? got : NoteBytes);
  if (got >= NoteBytes && std::sscanf(text, "%20" SCNu64 " %20" SCNd64, &note.inode, &note.size) == 2) note.known = true;
  return note;
}

}  // namespace

bool KeptOpenNewest(TextFile& f, KeptFile& kept, const FileLock& lock, const PString& name,
                    std::string_view tempName, std::string_view lockName) {
  const Note note = ReadNote(lock);
  const bool shared = note.known && OnNetworkFileSystem(DirectoryOf(lock.held ? kept.lockPath : kept.path));
  const auto start = sys::MonotonicClock::now();
  int stale = 0;
  bool waited = false;
  for (;;) {
    if (f.fd >= 0) TextClose(f);
    int outcome = Opened;
    if (!KeptFind(name, tempName, lockName, kept)) return false;
    if (kept.stale) {
      outcome = Stale;
    } else if (kept.exists) {
      outcome = OpenFound(f, kept);
    }
    const bool inTime = sys::MonotonicClock::now() - start < NoteWait;
    if (outcome == Stale) {
      if (++stale >= StaleTries) {
        errno = ESTALE;
        FailOn("reading", kept.path + " (" + std::to_string(StaleTries) + " tries)");
      }
    } else if (outcome == Changed) {
      // Under the lock no node replaces the file: another look is a
      // cache that has not caught up yet.
      if (!shared || !inTime) return false;
    } else if (!shared || !inTime ||
               (kept.exists && note.inode == static_cast<uint64_t>(kept.inode) && note.size == kept.size)) {
      if (waited) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys::MonotonicClock::now() - start);
        LogEventF("%s: this node's view of it caught up with the newest after %lld ms%s", kept.path.c_str(),
                  static_cast<long long>(ms.count()), inTime ? "" : " (no longer waited for)");
      }
      return true;
    }
    waited = true;
    std::this_thread::sleep_for(LookAgain);
  }
}

void FileLockNote(const FileLock& lock, const KeptFile& kept) {
  if (!lock.held) return;
  char text[NoteBytes + 1];
  std::snprintf(text, sizeof text, "%020" PRIu64 " %020" PRId64 "\r\n", static_cast<uint64_t>(kept.placedInode),
                static_cast<int64_t>(kept.placedSize));
  bool written = sys::Lseek(lock.fd, 0, SEEK_SET) == 0;
  for (size_t done = 0; written && done < NoteBytes;) {
    const ssize_t n = sys::Write(lock.fd, text + done, NoteBytes - done);
    if (n <= 0) written = false;
    else done += static_cast<size_t>(n);
  }
  if (written) written = sys::Fsync(lock.fd) == 0;
  if (!written) LogEventF("%s: the note of the new version is not written: %s", kept.lockPath.c_str(),
                          SystemReason(errno).c_str());
}

namespace {
bool networkEverywhere = false;  // TestNetworkFileSystem
}  // namespace

void TestNetworkFileSystem(bool everywhere) { networkEverywhere = everywhere; }

bool OnNetworkFileSystem(const std::string& path) {
  if (networkEverywhere) return true;
  struct statfs fs{};
  if (statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case FUSE_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case V9FS_MAGIC:
    case 0x7461636Ful:  // OCFS2
    case 0x01161970ul:  // GFS2
      return true;
    default:
      return false;
  }
}

void KeptCreateTemp(TextFile& f, const KeptFile& kept) {
  if (f.fd >= 0) TextClose(f);
  const char* temp = kept.tempPath.c_str();
  // Whatever the name holds now is removed, not opened: a link is never
  // followed, a FIFO never waited on, nobody else's file ever emptied.
  if (sys::Unlink(temp) != 0 && errno != ENOENT) FailOn("removing the old", kept.tempPath);
  const int fd = sys::Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                           kept.exists ? 0600 : 0666);
  if (fd < 0) FailOn("creating", kept.tempPath);
  if (kept.exists) {
    // The owner and the group of the old file where this user may give
    // them (root: both; a member of the group: the group), then its mode.
    if (fchown(fd, kept.owner, kept.group) != 0 && fchown(fd, static_cast<uid_t>(-1), kept.group) != 0) {
      LogEventF("%s is replaced without its group %u: %s", kept.path.c_str(), static_cast<unsigned>(kept.group),
                SystemReason(errno).c_str());
    }
    if (fchmod(fd, kept.mode & 0777) != 0) {
      const int err = errno;
      sys::Close(fd);
      errno = err;
      FailOn("setting the mode of", kept.tempPath);
    }
  }
  ClearNonblocking(fd);
  Adopt(f, fd, true, kept.tempPath);
}

void KeptReplace(KeptFile& kept) {
  struct stat st{};
  if (lstat(kept.tempPath.c_str(), &st) == 0) {
    kept.placedInode = st.st_ino;
    kept.placedSize = st.st_size;
  }
  if (sys::Rename(kept.tempPath.c_str(), kept.path.c_str()) != 0) FailOn("renaming " + kept.tempPath + " to", kept.path);
  // The rename is durable only once the directory is on disk too. A file
  // system that cannot sync a directory (EINVAL) has nothing more to do.
  const std::string dirName = DirectoryOf(kept.path);
  const int dir = sys::Open(dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) FailOn("syncing the directory", dirName);
  const int r = sys::Fsync(dir);
  const int err = errno;
  sys::Close(dir);
  if (r != 0 && err != EINVAL) {
    errno = err;
    FailOn("syncing the directory", dirName);
  }
}

namespace {

// A lock file that a node on a network file system makes is born whole,
// with room for its note (blanks: no note yet), and put under its name by
// a link that fails when another node was first: a client that saw it
// empty would go on taking it for empty (its cached size) and read no
// note for a while. Nothing here fails the ranking: the open after it
// creates the file as on a local disk where this could not.
void MakeLockFileWhole(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;
  uint32_t r = static_cast<uint32_t>(getpid()) * 2654435761u ^
               static_cast<uint32_t>(sys::MonotonicNs());
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x", r);
  const std::string beside = path + suffix;
  const int fd = sys::Open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0660);
  if (fd < 0) return;
  char blank[NoteBytes];
  std::memset(blank, ' ', sizeof blank);
  blank[NoteBytes - 2] = '\r';
  blank[NoteBytes - 1] = '\n';
  const bool whole = sys::Write(fd, blank, sizeof blank) == static_cast<ssize_t>(sizeof blank) && sys::Fsync(fd) == 0;
  sys::Close(fd);
  // EEXIST: another node's is there; any other failure (a file system
  // without links): the open after this creates it.
  const bool linked = whole && link(beside.c_str(), path.c_str()) == 0;
  static_cast<void>(linked);
  sys::Unlink(beside.c_str());
}

// A write lock on the whole of `fd`'s file, waiting for it (F_SETLKW) or
// not (F_SETLK).
int LockWholeFile(int fd, int command) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file
  return sys::Lock(fd, command, fl);
}

}  // namespace

void FileLockTake(FileLock& lock, const std::string& name) {
  lock = FileLock{};
  const std::string path = machine::ResolveFileName(name);
  const bool shared = OnNetworkFileSystem(DirectoryOf(path));
  if (shared) MakeLockFileWhole(path);
  const int fd = sys::Open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0660);
  if (fd < 0) {
    // A read-only disk or directory: nothing can be changed there, by this
    // node or any other, so there is nothing to keep apart. A refusal in a
    // directory that does take writes is another matter: the lock file is
    // there and this node's user may not open it (another group's file),
    // while the other nodes lock it and write the list; ranking beside
    // them without the lock could lose their scores.
    const int err = errno;
    if (err == EROFS) return;
    if ((err == EACCES || err == EPERM) && access(DirectoryOf(path).c_str(), W_OK) != 0) return;
    errno = err;
    if (err == ELOOP) RunErrorFor(ErrorAccessDenied, "locking " + path + ": a symbolic link, refused");
    FailOn("locking", path);
  }
  struct stat st{};
  if (sys::Fstat(fd, st) != 0 || !S_ISREG(st.st_mode)) {
    sys::Close(fd);
    RunErrorFor(ErrorAccessDenied, "locking " + path + ": not a regular file, refused");
  }
  ClearNonblocking(fd);
  // Opened before the lock is taken and closed only with it: closing a
  // descriptor of the lock file while the lock is held would end it.
  const int directFd = shared
                           ? sys::Open(path.c_str(), O_RDONLY | O_DIRECT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)
                           : -1;
  if (LockWholeFile(fd, F_SETLKW) < 0) {
    const int err = errno;
    if (directFd >= 0) sys::Close(directFd);
    sys::Close(fd);
    errno = err;
    FailOn("locking", path);
  }
  lock.fd = fd;
  lock.directFd = directFd;
  lock.held = true;
}

LockTry FileLockTry(FileLock& lock, const std::string& name) {
  lock = FileLock{};
  const std::string path = machine::ResolveFileName(name);
  const int fd = sys::Open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0660);
  if (fd < 0) return LockTry::Unusable;
  struct stat st{};
  if (sys::Fstat(fd, st) != 0 || !S_ISREG(st.st_mode)) {
    sys::Close(fd);
    return LockTry::Unusable;
  }
  if (LockWholeFile(fd, F_SETLK) < 0) {
    const int err = errno;
    sys::Close(fd);
    return err == EAGAIN || err == EACCES ? LockTry::Busy : LockTry::Unusable;
  }
  lock.fd = fd;
  lock.held = true;
  return LockTry::Held;
}

void FileUnlock(FileLock& lock) {
  // Closing the descriptor ends the lock; a failing close changes nothing
  // that was written.
  if (lock.directFd >= 0) sys::Close(lock.directFd);
  if (lock.fd >= 0) sys::Close(lock.fd);
  lock = FileLock{};
}

void TextSync(TextFile& f) {
  TextFlush(f);
  if (sys::Fsync(f.fd) != 0) FailOn("writing", f.name);
}
