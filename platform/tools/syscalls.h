// The one seam for the platform's system calls: every call on a file, a
// caller's line, the sysop's terminal or the speaker goes through this
// table, so that a test (or a fault-injection tool) can make the n-th call
// of a kind in an area fail (once, or from then on) with the errno it
// names, as a full disk, a failing drive or a broken connection would.
// The platform's one clock is here too, with the one clock a test may set.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sys {

// ---- the clock ------------------------------------------------------------
// The platform reads the time here and nowhere else. MonotonicNs is the
// system's monotonic clock, the one its absolute waits (a futex, a timerfd)
// run by: the clock-tick thread's deadlines, the sleeps of Idle and the
// bus, the lines' and the servers' time limits read it, and no test ever
// moves it. NowNs is the machine's "now" for what a test steps by hand
// instead of waiting for: the key decoder's wait for the rest of a
// sequence and the UART's paced schedule. It is MonotonicNs unless a test
// set a clock of its own (TestClock).
int64_t MonotonicNs();
inline uint64_t MonotonicMs() { return static_cast<uint64_t>(MonotonicNs() / 1'000'000); }
int64_t NowNs();
inline uint64_t NowMs() { return static_cast<uint64_t>(NowNs() / 1'000'000); }
// MonotonicNs as a std::chrono clock, for code that measures in durations.
struct MonotonicClock {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<MonotonicClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept { return time_point(duration(MonotonicNs())); }
};
// For tests: NowNs comes from `nowNs` (nullptr: MonotonicNs again).
void TestClock(int64_t (*nowNs)());

// Who makes the call; each area counts its own calls, so a failure armed
// for one never fires in another (the line threads and the renderer keep
// calling while a file test counts its writes).
//   Files     the door's files (files.cpp, shared_file.cpp, file_lock.cpp),
//             their locks among them (counted as Fcntl); EINTR is retried
//             here and nowhere else.
//   Line      the caller's connection (line_fd.cpp): reads and writes
//             (recv and send on a socket count as Read and Write), poll,
//             close, the modem-line ioctls, the descriptor check (fcntl),
//             the connect and listen preamble (socket, connect, bind,
//             listen), the terminal modes a line sets and puts back, the
//             look at a device binding's path.
//   Terminal  the sysop's terminal (terminal.cpp): its reads and writes,
//             poll, the size ioctl, open and close, its raw mode set and
//             put back, the look at its device's name.
//   Speaker   the speaker's tone device and its discovery (speaker.cpp).
//   Machine   the descriptors the machine makes for itself: the clock's
//             and the bus's timers, the wake-ups of the bus, a line's
//             thread, the sysop's terminal and the monitor, the monitor's
//             socket (its path looked at, bound, listened on, a stale one
//             probed) and its accepts.
// The calls of Line, Terminal, Speaker and Machine are one system call
// each: EINTR comes back to the caller, whose poll loop deals with it as
// before.
enum class Area { Files, Line, Terminal, Speaker, Machine };
constexpr int AreaCount = 5;

enum class Call {
  Open, Read, Write, Fsync, Close, Rename, Unlink, Ftruncate, Lseek, Fstat, Poll, Ioctl, Fcntl,
  Eventfd, Timerfd, Pipe, Socket, Accept, Bind, Listen, Connect, Tcsetattr, Stat,
  Any  // in TestFailCall and TestCallCount: every kind of the area together
};

// ---- the door's files (Area::Files) -----------------------------------------
int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t Write(int fd, const void* buffer, size_t count);  // one call: may write less
int Fsync(int fd);
int Close(int fd);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int Ftruncate(int fd, off_t length);
off_t Lseek(int fd, off_t offset, int whence);
int Fstat(int fd, struct stat& st);
// fcntl with F_SETLK or F_SETLKW (counts as Fcntl); F_SETLKW waits for the
// lock, a signal on the way is retried.
int Lock(int fd, int command, struct flock& lock);

// ---- the machine's devices (Area::Line, Terminal, Speaker) -----------------
int Open(Area area, const char* path, int flags, mode_t mode = 0);
ssize_t Read(Area area, int fd, void* buffer, size_t count);
ssize_t Write(Area area, int fd, const void* buffer, size_t count);
ssize_t Recv(Area area, int fd, void* buffer, size_t count, int flags);        // counts as Read
ssize_t Send(Area area, int fd, const void* buffer, size_t count, int flags);  // counts as Write
int Poll(Area area, pollfd* fds, nfds_t count, int timeoutMs);
// A failing close releases the descriptor all the same, as on Linux.
int Close(Area area, int fd);
int Ioctl(Area area, int fd, unsigned long request, void* argument);
int Fcntl(Area area, int fd, int command, int argument = 0);
int Fstat(Area area, int fd, struct stat& st);
// The calls that make a descriptor (a failure: -1 and errno, EMFILE when
// the process has no descriptor left).
int Eventfd(Area area, unsigned initial, int flags);
int TimerfdCreate(Area area, int clock, int flags);
int Pipe2(Area area, int (&fds)[2], int flags);
int Socket(Area area, int domain, int type, int protocol);
int Accept4(Area area, int listener, int flags);
// The set-up of a socket, a terminal's mode and a look at a path (lstat
// counts as Stat too).
int Bind(Area area, int fd, const sockaddr* address, socklen_t length);
int Listen(Area area, int fd, int backlog);
int Connect(Area area, int fd, const sockaddr* address, socklen_t length);
int Tcsetattr(Area area, int fd, int action, const termios& mode);
int Stat(Area area, const char* path, struct stat& st);
int Lstat(Area area, const char* path, struct stat& st);

// ---- for tests ------------------------------------------------------------
// From now on the n-th call (counted from 1) of `call` in `area` (Any: of
// every kind of that area together) fails with `err` without reaching the
// system; with `persistent`, every call after it fails too. All counts
// start again. Without an area: the door's files.
void TestFailCall(Area area, Call call, int n, int err, bool persistent = false);
void TestFailCall(Call call, int n, int err, bool persistent = false);
// No more failures; the counts start again.
void TestClearFaults();
// Calls of `call` (Any: all) in `area` since the last TestFailCall or
// TestClearFaults. Without an area: the door's files.
int TestCallCount(Area area, Call call);
int TestCallCount(Call call);
// True once an armed failure has fired.
bool TestFaultFired();
// Called (on whichever thread made the call) each time an armed failure
// fires; null: nothing is called. The hook must be async-signal-safe in
// spirit: no locks, no allocation (a write(2) of a line is fine).
using FaultHook = void (*)(Area area, Call call, int err);
void TestOnFault(FaultHook hook);
// Called with the path and the flags just before each open of the door's
// files reaches the system (null: nothing is called), so that a test can
// change the file system between one call and the next, as another
// process could.
using OpenHook = void (*)(const char* path, int flags);
void TestBeforeOpen(OpenHook hook);

}  // namespace sys
