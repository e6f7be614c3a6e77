// The text file the nodes share in a directory others may write: opened only
// as a regular file, never through a link.
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/syscalls.h"

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t CtrlZ = 26;

// A permission the door's user lacks: another user's file kept to himself,
// or a directory the door may not write. The chat says so and goes back to
// the menu, as for a planted file.
bool Forbidden(int err) { return err == EACCES || err == EPERM; }

// Opens without following a link and without waiting on a FIFO, then keeps
// the descriptor only for a regular file with a single name (a hard link
// planted to another file has two). -1 with `outcome` set to SharedRefused
// when the name is not such a file, SharedDenied when the door may not
// open it, else SharedOk (errno tells the failure).
int OpenChecked(const std::string& path, int flags, int& outcome) {
  outcome = SharedOk;
  const int fd = sys::Open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0660);
  if (fd < 0) {
    // ELOOP: the name is a symbolic link. ENXIO: a FIFO without a reader.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) outcome = SharedRefused;
    else if (Forbidden(errno)) outcome = SharedDenied;
    return -1;
  }
  struct stat st{};
  if (sys::Fstat(fd, st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    sys::Close(fd);
    outcome = SharedRefused;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

void Adopt(TextFile& f, int fd, bool writing, const std::string& path) {
  f.fd = fd;
  f.writing = writing;
  f.atEnd = false;
  f.bufferPos = 0;
  f.bufferLen = 0;
  f.outLen = 0;
  f.taken = 0;
  size_t n = path.size() < sizeof f.name - 1 ? path.size() : sizeof f.name - 1;
  std::memcpy(f.name, path.data(), n);
  f.name[n] = '\0';
}

bool EndsFirstLine(uint8_t c) { return c == CarriageReturn || c == LineFeed || c == CtrlZ; }

}  // namespace

PString SharedFilePath(std::string_view fileName) {
  std::string dir = machine::CurrentSettings().chatDir;
  if (dir.empty()) return PS(fileName);
  if (dir.back() != '/') dir += '/';
  return PS(dir) + fileName;
}

int SharedOpenRead(TextFile& f, const PString& path) {
  f = TextFile{};
  std::string name = Std(path);
  int outcome = SharedOk;
  int fd = OpenChecked(name, O_RDONLY, outcome);
  if (fd < 0) {
    if (outcome != SharedOk) return outcome;
    if (errno == ENOENT) return SharedMissing;
    return SharedFailed;
  }
  Adopt(f, fd, false, name);
  return SharedOk;
}

int SharedReadFirstLine(const PString& path, PString& line) {
  std::string name = Std(path);
  int outcome = SharedOk;
  const int fd = OpenChecked(name, O_RDONLY, outcome);
  if (fd < 0) {
    if (outcome != SharedOk) return outcome;
    if (errno == ENOENT) return SharedMissing;
    return SharedFailed;
  }
  // The line holds 255 characters; whatever follows them in the file is the
  // skipped rest of the line or later lines, and is never read.
  uint8_t bytes[PStringMax];
  size_t got = 0;
  size_t end = 0;  // the line's length once its end is known
  bool ended = false;
  while (!ended && got < sizeof bytes) {
    const ssize_t n = sys::Read(fd, bytes + got, sizeof bytes - got);
    if (n < 0) {
      const int err = errno;
      sys::Close(fd);
      errno = err;
      return SharedFailed;
    }
    if (n == 0) break;  // the physical end
    for (size_t i = got; i < got + static_cast<size_t>(n); ++i) {
      if (EndsFirstLine(bytes[i])) {
        end = i;
        ended = true;
        break;
      }
    }
    got += static_cast<size_t>(n);
  }
  if (!ended) end = got;
  const bool empty = got == 0 || bytes[0] == CtrlZ;
  sys::Close(fd);  // only read from: a failing close loses nothing
  if (empty) return SharedEmpty;
  line = PS(std::string_view(reinterpret_cast<const char*>(bytes), end));
  return SharedOk;
}

int SharedCreate(TextFile& f, const PString& path) {
  f = TextFile{};
  std::string name = Std(path);
  int outcome = SharedOk;
  // No O_TRUNC: the file is emptied only once it is known to be a plain
  // file of ours to write.
  int fd = OpenChecked(name, O_WRONLY | O_CREAT, outcome);
  if (fd < 0) return outcome != SharedOk ? outcome : SharedFailed;
  if (sys::Ftruncate(fd, 0) != 0) {
    const int err = errno;
    sys::Close(fd);
    errno = err;
    // An append-only or immutable file: written to, it must not be.
    return Forbidden(err) ? SharedDenied : SharedFailed;
  }
  Adopt(f, fd, true, name);
  return SharedOk;
}

int SharedRewrite(TextFile& f, const PString& path, std::string_view text) {
  const int created = SharedCreate(f, path);
  if (created != SharedOk) return created;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = sys::Write(f.fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      sys::Close(f.fd);
      f = TextFile{};
      errno = err;
      return SharedFailed;
    }
    done += static_cast<size_t>(n);
  }
  return SharedOk;
}

int SharedClose(TextFile& f) {
  if (f.fd < 0) return SharedOk;
  const int fd = f.fd;
  f = TextFile{};
  // A late write error (a network file system, a quota) shows here.
  return sys::Close(fd) == 0 || errno == EINTR ? SharedOk : SharedFailed;
}

int SharedErase(const PString& path) {
  std::string name = Std(path);
  if (sys::Unlink(name.c_str()) == 0 || errno == ENOENT || Forbidden(errno)) return SharedOk;
  return SharedFailed;
}
