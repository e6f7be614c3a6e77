// The system-call table under the door's files (see syscalls.h).
#include "platform/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace sys {
namespace {

// Each wrapper first asks Injected whether to fail; if so it returns -1 with the armed errno and
// skips the system call, except Close, which still releases the descriptor. Otherwise it makes the
// real call, through Retry where an interrupted call is repeated. The counters and the armed
// failure are process-wide atomics, set by TestFailCall and reset by TestClearFaults. Any is the
// last Call, so its value plus one sizes the counter array.
constexpr int Kinds = static_cast<int>(Call::Any) + 1;
std::atomic<int> counts[Kinds];
std::atomic<int> faultKind{-1};  // -1: no failure armed
std::atomic<int> faultAt{0};
std::atomic<int> faultErrno{0};
std::atomic<bool> faultPersistent{false};
std::atomic<bool> faultFired{false};

// Counts one call of `call`; true (errno set) when the test armed it to fail.
bool Injected(Call call) {
  const int own = counts[static_cast<int>(call)].fetch_add(1) + 1;
  const int all = counts[static_cast<int>(Call::Any)].fetch_add(1) + 1;
  const int kind = faultKind.load();
  if (kind < 0) return false;
  // With Read armed at 2, the sequence Read, Open, Read fails the second Read; with Any armed at 2
  // it fails the Open.
  const int n = kind == static_cast<int>(Call::Any) ? all : (kind == static_cast<int>(call) ? own : 0);
  if (n == 0) return false;
  if (n == faultAt.load() || (faultPersistent.load() && n > faultAt.load())) {
    faultFired.store(true);
    errno = faultErrno.load();
    return true;
  }
  return false;
}

template <typename F>
auto Retry(F call) {
  decltype(call()) r;
  // An armed EINTR still reaches the caller, because Injected is checked outside this loop.
  do r = call(); while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  if (Injected(Call::Open)) return -1;
  return Retry([&] { return open(path, flags, mode); });
}

ssize_t Read(int fd, void* buffer, size_t count) {
  if (Injected(Call::Read)) return -1;
  return Retry([&] { return read(fd, buffer, count); });
}

ssize_t Write(int fd, const void* buffer, size_t count) {
  if (Injected(Call::Write)) return -1;
  return Retry([&] { return write(fd, buffer, count); });
}

int Fsync(int fd) {
  if (Injected(Call::Fsync)) return -1;
  return Retry([&] { return fsync(fd); });
}

// close is not retried: after EINTR the descriptor is gone on Linux.
int Close(int fd) {
  if (Injected(Call::Close)) {
    // The real close may overwrite errno, so the armed value is kept across it.
    const int err = errno;
    close(fd);  // the descriptor is released all the same, as a failing close does
    errno = err;
    return -1;
  }
  return close(fd);
}

int Rename(const char* from, const char* to) {
  if (Injected(Call::Rename)) return -1;
  return Retry([&] { return rename(from, to); });
}

int Unlink(const char* path) {
  if (Injected(Call::Unlink)) return -1;
  return Retry([&] { return unlink(path); });
}

int Ftruncate(int fd, off_t length) {
  if (Injected(Call::Ftruncate)) return -1;
  return Retry([&] { return ftruncate(fd, length); });
}

off_t Lseek(int fd, off_t offset, int whence) {
  if (Injected(Call::Lseek)) return -1;
  return lseek(fd, offset, whence);
}

int Fstat(int fd, struct stat& st) {
  if (Injected(Call::Fstat)) return -1;
  return fstat(fd, &st);
}

void TestFailCall(Call call, int n, int err, bool persistent) {
  TestClearFaults();
  faultAt.store(n);
  faultErrno.store(err);
  faultPersistent.store(persistent);
  // Stored last because this arms the failure: a call that sees the new kind also sees its count,
  // errno and persistence. With n of 0 or less nothing is armed.
  faultKind.store(n > 0 ? static_cast<int>(call) : -1);
}

void TestClearFaults() {
  faultKind.store(-1);
  faultFired.store(false);
  for (auto& c : counts) c.store(0);
}

int TestCallCount(Call call) { return counts[static_cast<int>(call)].load(); }

bool TestFaultFired() { return faultFired.load(); }

}  // namespace sys
