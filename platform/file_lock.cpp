// The exclusive lock on a shared data file, writing through to the disk, and
// replacing a file in one step.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/syscalls.h"

namespace {

[[noreturn]] void FailWithErrno() { RunError(DosErrorFromErrno(errno)); }

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void FileLockTake(FileLock& lock, const PString& name) {
  lock = FileLock{};
  const std::string path = machine::ResolveFileName(Std(name));
  const int fd = sys::Open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0660);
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
    FailWithErrno();
  }
  struct stat st{};
  if (sys::Fstat(fd, st) != 0 || !S_ISREG(st.st_mode)) {
    sys::Close(fd);
    RunError(ErrorAccessDenied);
  }
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file
  int r;
  do r = fcntl(fd, F_SETLKW, &fl); while (r < 0 && errno == EINTR);
  if (r < 0) {
    const int err = errno;
    sys::Close(fd);
    errno = err;
    FailWithErrno();
  }
  lock.fd = fd;
  lock.held = true;
}

void FileUnlock(FileLock& lock) {
  // Closing the descriptor ends the lock; a failing close changes nothing
  // that was written.
  if (lock.fd >= 0) sys::Close(lock.fd);
  lock = FileLock{};
}

void TextSync(TextFile& f) {
  TextFlush(f);
  if (sys::Fsync(f.fd) != 0) FailWithErrno();
}

void FileReplace(const PString& from, const PString& to) {
  const std::string source = machine::ResolveFileName(Std(from));
  const std::string target = machine::ResolveFileName(Std(to));
  if (sys::Rename(source.c_str(), target.c_str()) != 0) FailWithErrno();
  // The rename is durable only once the directory is on disk too. A file
  // system that cannot sync a directory (EINVAL) has nothing more to do.
  const int dir = sys::Open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) FailWithErrno();
  const int r = sys::Fsync(dir);
  const int err = errno;
  sys::Close(dir);
  if (r != 0 && err != EINVAL) {
    errno = err;
    FailWithErrno();
  }
}

void FileCreateMissing(const PString& name) {
  const std::string path = machine::ResolveFileName(Std(name));
  const int fd = sys::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) RunError(ErrorAccessDenied);
    FailWithErrno();
  }
  if (sys::Close(fd) != 0) FailWithErrno();
}
