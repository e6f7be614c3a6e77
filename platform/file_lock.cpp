#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {

std::atomic<int> failAt{0};
std::atomic<int> failErrno{0};
std::atomic<int> operations{0};

// Counts one operation; true when the test asked this one to fail (errno
// is then set as the real call would have set it).
bool InjectedFailure() {
  int n = ++operations;
  if (failAt.load() != 0 && n == failAt.load()) {
    errno = failErrno.load();
    return true;
  }
  return false;
}

int RetryEintr(int (*call)(int), int fd) {
  int r;
  do r = call(fd); while (r < 0 && errno == EINTR);
  return r;
}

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
  std::string path = machine::ResolveFileName(Std(name));
  int fd;
  if (InjectedFailure()) {
    fd = -1;
  } else {
    do fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    // A read-only directory or disk: nothing can be changed there, by this
    // node or any other, so the readers need no lock.
    if (errno == EROFS || errno == EACCES || errno == EPERM) return;
    FailWithErrno();
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    RunError(ErrorAccessDenied);
  }
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file
  int r;
  if (InjectedFailure()) {
    r = -1;
  } else {
    do r = fcntl(fd, F_SETLKW, &fl); while (r < 0 && errno == EINTR);
  }
  if (r < 0) {
    int err = errno;
    close(fd);
    errno = err;
    FailWithErrno();
  }
  lock.fd = fd;
  lock.held = true;
}

void FileUnlock(FileLock& lock) {
  if (lock.fd >= 0) {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(lock.fd, F_SETLK, &fl);
    close(lock.fd);  // closing ends the lock in any case
  }
  lock = FileLock{};
}

void TextSync(TextFile& f) {
  TextFlush(f);
  if (InjectedFailure() || RetryEintr(fsync, f.fd) != 0) FailWithErrno();
}

void FileReplace(const PString& from, const PString& to) {
  std::string source = machine::ResolveFileName(Std(from));
  std::string target = machine::ResolveFileName(Std(to));
  if (InjectedFailure() || rename(source.c_str(), target.c_str()) != 0) FailWithErrno();
  // The rename is durable only once the directory is on disk too. A file
  // system that cannot sync a directory (EINVAL) has nothing more to do.
  int dir;
  do dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (dir < 0 && errno == EINTR);
  if (dir < 0) FailWithErrno();
  int r = InjectedFailure() ? -1 : RetryEintr(fsync, dir);
  int err = errno;
  close(dir);
  if (r != 0 && err != EINVAL) {
    errno = err;
    FailWithErrno();
  }
}

int TestFailFileOperationAt(int n, int err) {
  int done = operations.exchange(0);
  failAt = n;
  failErrno = err;
  return done;
}
