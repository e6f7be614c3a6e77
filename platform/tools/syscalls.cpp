// The system-call table of the platform and its fault injection: each call
// is counted for its area and kind, and fails without reaching the system
// when a test armed it to.
#include "platform/tools/syscalls.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace sys {
namespace {

constexpr int Kinds = static_cast<int>(Call::Any) + 1;
std::atomic<int> counts[AreaCount][Kinds];
std::atomic<int> faultArea{0};
std::atomic<int> faultKind{-1};  // -1: no failure armed
std::atomic<int> faultAt{0};
std::atomic<int> faultErrno{0};
std::atomic<bool> faultPersistent{false};
std::atomic<bool> faultFired{false};
std::atomic<FaultHook> faultHook{nullptr};
std::atomic<OpenHook> openHook{nullptr};
std::atomic<int64_t (*)()> testClock{nullptr};

// Counts one call of `call` in `area`; true (errno set) when the test armed
// it to fail. Only atomics: safe on every thread of the machine.
bool Injected(Area area, Call call) {
  const int a = static_cast<int>(area);
  const int own = counts[a][static_cast<int>(call)].fetch_add(1) + 1;
  const int all = counts[a][static_cast<int>(Call::Any)].fetch_add(1) + 1;
  const int kind = faultKind.load();
  if (kind < 0 || faultArea.load() != a) return false;
  const int n = kind == static_cast<int>(Call::Any) ? all : (kind == static_cast<int>(call) ? own : 0);
  if (n == 0) return false;
  if (n == faultAt.load() || (faultPersistent.load() && n > faultAt.load())) {
    faultFired.store(true);
    if (FaultHook hook = faultHook.load()) hook(area, call, faultErrno.load());
    errno = faultErrno.load();
    return true;
  }
  return false;
}

bool Injected(Call call) { return Injected(Area::Files, call); }

template <typename F>
auto Retry(F call) {
  decltype(call()) r;
  do r = call(); while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

// ---- the clock ----------------------------------------------------------------

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t NowNs() {
  int64_t (*now)() = testClock.load(std::memory_order_acquire);
  return now != nullptr ? now() : MonotonicNs();
}

void TestClock(int64_t (*nowNs)()) { testClock.store(nowNs, std::memory_order_release); }

// ---- the door's files -------------------------------------------------------

int Open(const char* path, int flags, mode_t mode) {
  if (Injected(Call::Open)) return -1;
  if (OpenHook hook = openHook.load()) hook(path, flags);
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
int Close(int fd) { return Close(Area::Files, fd); }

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

int Fstat(int fd, struct stat& st) { return Fstat(Area::Files, fd, st); }

int Lock(int fd, int command, struct flock& lock) {
  if (Injected(Call::Fcntl)) return -1;
  return Retry([&] { return fcntl(fd, command, &lock); });
}

// ---- the machine's devices ------------------------------------------------------

int Open(Area area, const char* path, int flags, mode_t mode) {
  if (Injected(area, Call::Open)) return -1;
  return open(path, flags, mode);
}

ssize_t Read(Area area, int fd, void* buffer, size_t count) {
  if (Injected(area, Call::Read)) return -1;
  return read(fd, buffer, count);
}

ssize_t Write(Area area, int fd, const void* buffer, size_t count) {
  if (Injected(area, Call::Write)) return -1;
  return write(fd, buffer, count);
}

ssize_t Recv(Area area, int fd, void* buffer, size_t count, int flags) {
  if (Injected(area, Call::Read)) return -1;
  return recv(fd, buffer, count, flags);
}

ssize_t Send(Area area, int fd, const void* buffer, size_t count, int flags) {
  if (Injected(area, Call::Write)) return -1;
  return send(fd, buffer, count, flags);
}

int Poll(Area area, pollfd* fds, nfds_t count, int timeoutMs) {
  if (Injected(area, Call::Poll)) return -1;
  return poll(fds, count, timeoutMs);
}

int Close(Area area, int fd) {
  if (Injected(area, Call::Close)) {
    const int err = errno;
    close(fd);  // the descriptor is released all the same, as a failing close does
    errno = err;
    return -1;
  }
  return close(fd);
}

int Ioctl(Area area, int fd, unsigned long request, void* argument) {
  if (Injected(area, Call::Ioctl)) return -1;
  return ioctl(fd, request, argument);
}

int Fcntl(Area area, int fd, int command, int argument) {
  if (Injected(area, Call::Fcntl)) return -1;
  return fcntl(fd, command, argument);
}

int Fstat(Area area, int fd, struct stat& st) {
  if (Injected(area, Call::Fstat)) return -1;
  return fstat(fd, &st);
}

int Eventfd(Area area, unsigned initial, int flags) {
  if (Injected(area, Call::Eventfd)) return -1;
  return eventfd(initial, flags);
}

int TimerfdCreate(Area area, int clock, int flags) {
  if (Injected(area, Call::Timerfd)) return -1;
  return timerfd_create(clock, flags);
}

int Pipe2(Area area, int (&fds)[2], int flags) {
  if (Injected(area, Call::Pipe)) return -1;
  return pipe2(fds, flags);
}

int Socket(Area area, int domain, int type, int protocol) {
  if (Injected(area, Call::Socket)) return -1;
  return socket(domain, type, protocol);
}

int Accept4(Area area, int listener, int flags) {
  if (Injected(area, Call::Accept)) return -1;
  return accept4(listener, nullptr, nullptr, flags);
}

int Bind(Area area, int fd, const sockaddr* address, socklen_t length) {
  if (Injected(area, Call::Bind)) return -1;
  return bind(fd, address, length);
}

int Listen(Area area, int fd, int backlog) {
  if (Injected(area, Call::Listen)) return -1;
  return listen(fd, backlog);
}

int Connect(Area area, int fd, const sockaddr* address, socklen_t length) {
  if (Injected(area, Call::Connect)) return -1;
  return connect(fd, address, length);
}

int Tcsetattr(Area area, int fd, int action, const termios& mode) {
  if (Injected(area, Call::Tcsetattr)) return -1;
  return tcsetattr(fd, action, &mode);
}

int Stat(Area area, const char* path, struct stat& st) {
  if (Injected(area, Call::Stat)) return -1;
  return stat(path, &st);
}

int Lstat(Area area, const char* path, struct stat& st) {
  if (Injected(area, Call::Stat)) return -1;
  return lstat(path, &st);
}

// ---- for tests ------------------------------------------------------------------

void TestFailCall(Area area, Call call, int n, int err, bool persistent) {
  TestClearFaults();
  faultArea.store(static_cast<int>(area));
  faultAt.store(n);
  faultErrno.store(err);
  faultPersistent.store(persistent);
  faultKind.store(n > 0 ? static_cast<int>(call) : -1);
}

void TestFailCall(Call call, int n, int err, bool persistent) {
  TestFailCall(Area::Files, call, n, err, persistent);
}

void TestClearFaults() {
  faultKind.store(-1);
  faultFired.store(false);
  for (auto& area : counts) {
    for (auto& c : area) c.store(0);
  }
}

int TestCallCount(Area area, Call call) {
  return counts[static_cast<int>(area)][static_cast<int>(call)].load();
}

int TestCallCount(Call call) { return TestCallCount(Area::Files, call); }

bool TestFaultFired() { return faultFired.load(); }

void TestOnFault(FaultHook hook) { faultHook.store(hook); }

void TestBeforeOpen(OpenHook hook) { openHook.store(hook); }

}  // namespace sys
