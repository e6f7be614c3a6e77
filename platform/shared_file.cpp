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

// Opens without following a link and without waiting on a FIFO, then keeps
// the descriptor only for a regular file with a single name (a hard link
// planted to another file has two). -1 with `refused` set when the name is
// not such a file.
int OpenChecked(const std::string& path, int flags, bool& refused) {
  refused = false;
  const int fd = sys::Open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0660);
  if (fd < 0) {
    // ELOOP: the name is a symbolic link. ENXIO: a FIFO without a reader.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) refused = true;
    return -1;
  }
  struct stat st{};
  if (sys::Fstat(fd, st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    sys::Close(fd);
    refused = true;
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
  size_t n = path.size() < sizeof f.name - 1 ? path.size() : sizeof f.name - 1;
  std::memcpy(f.name, path.data(), n);
  f.name[n] = '\0';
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
  bool refused = false;
  int fd = OpenChecked(name, O_RDONLY, refused);
  if (fd < 0) {
    if (refused) return SharedRefused;
    if (errno == ENOENT) return SharedMissing;
    RunError(DosErrorFromErrno(errno));
  }
  Adopt(f, fd, false, name);
  return SharedOk;
}

int SharedCreate(TextFile& f, const PString& path) {
  f = TextFile{};
  std::string name = Std(path);
  bool refused = false;
  // No O_TRUNC: the file is emptied only once it is known to be a plain
  // file of ours to write.
  int fd = OpenChecked(name, O_WRONLY | O_CREAT, refused);
  if (fd < 0) {
    if (refused) return SharedRefused;
    RunError(DosErrorFromErrno(errno));
  }
  if (sys::Ftruncate(fd, 0) != 0) {
    const int err = errno;
    sys::Close(fd);
    RunError(DosErrorFromErrno(err));
  }
  Adopt(f, fd, true, name);
  return SharedOk;
}

void SharedErase(const PString& path) {
  std::string name = Std(path);
  if (sys::Unlink(name.c_str()) != 0 && errno != ENOENT) RunError(DosErrorFromErrno(errno));
}
