// The text file the nodes share in a directory others may write: opened only
// as a regular file, never through a link.
#include "platform/files/shared_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/tools/settings.h"
#include "platform/tools/syscalls.h"

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t CtrlZ = 26;

// A permission the door's user lacks: another user's file kept to himself,
// or a directory the door may not write. The chat says so and goes back to
// the menu, as for a planted file.
bool Forbidden(int err) { return err == EACCES || err == EPERM; }

// Opens without following a link and without waiting on a FIFO, then keeps
// the descriptor only for a regular file with at most one name (a hard
// link planted to another file has two). -1 with `outcome` set to SharedRefused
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
  // No name at all (0) is a file another node has just renamed a new
  // version over: its old line, read once more, changes nothing.
  struct stat st{};
  if (sys::Fstat(fd, st) != 0) {  // the system's failure: errno tells it
    const int err = errno;
    sys::Close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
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

// How often a new name for the file written beside is drawn when one is
// taken already (by a file a node left behind when it was killed).
constexpr int BesideTries = 8;

// A fresh name beside `path` for a new version of it: the name, a dot and
// eight random hexadecimal digits, so nodes on several machines (whose
// process numbers may be the same) never meet on one.
std::string BesideName(const std::string& path) {
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint32_t>(getpid()) * 2654435761u;
  static const char Hex[] = "0123456789abcdef";
  std::string name = path + ".";
  for (int i = 7; i >= 0; --i) name.push_back(Hex[(r >> (4 * i)) & 0xF]);
  return name;
}

// Writes all of `text`; false with errno set when a write fails.
bool WriteWhole(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = sys::Write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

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
    // A stale handle: a network file system's client still knew the file
    // that another client's new line has replaced. The next poll looks
    // again; this one changes nothing.
    if (errno == ENOENT || errno == ESTALE) return SharedMissing;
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
      return err == ESTALE ? SharedMissing : SharedFailed;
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
  // What cannot be a line yet is none: a file that ends before its first
  // line does (a writer's bytes still on their way, or a file being
  // written in place by a node of another kind), or one with a NUL in it,
  // which the door never writes (a network file system shows bytes that
  // have not arrived as NULs).
  const bool whole = ended || got == sizeof bytes;
  const bool empty = got == 0 || bytes[0] == CtrlZ || !whole ||
                     std::memchr(bytes, 0, end) != nullptr;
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
  f = TextFile{};
  const std::string name = Std(path);
  // What stands under the name now must be a plain file of one name that
  // this node may write, as for every other use of it: a planted link,
  // FIFO or device, or another user's file kept to himself, is refused,
  // never replaced.
  int outcome = SharedOk;
  const int old = OpenChecked(name, O_WRONLY, outcome);
  if (old >= 0) {
    sys::Close(old);
  } else if (outcome != SharedOk) {
    return outcome;
  } else if (errno != ENOENT && errno != ESTALE) {  // ESTALE: replaced by another client
    return Forbidden(errno) ? SharedDenied : SharedFailed;
  }
  // The new contents go into a file of their own beside it, whole, and
  // are renamed over the name: a node polling on this machine or another
  // finds the old line or the new one, never a file being written.
  std::string beside;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < BesideTries; ++tries) {
    beside = BesideName(name);
    fd = sys::Open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0660);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Forbidden(errno) ? SharedDenied : SharedFailed;
  const bool written = WriteWhole(fd, text);
  int err = errno;
  // A late write error (a network file system, a quota) shows at the close.
  const bool closed = sys::Close(fd) == 0 || errno == EINTR;
  if (!closed && written) err = errno;
  if (!written || !closed) {
    sys::Unlink(beside.c_str());
    errno = err;
    return SharedFailed;
  }
  if (sys::Rename(beside.c_str(), name.c_str()) != 0) {
    err = errno;
    sys::Unlink(beside.c_str());
    errno = err;
    if (err == EISDIR) return SharedRefused;
    return Forbidden(err) ? SharedDenied : SharedFailed;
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
  if (sys::Unlink(name.c_str()) == 0 || errno == ENOENT || errno == ESTALE || Forbidden(errno)) return SharedOk;
  return SharedFailed;
}
