// The node's side of ghoulrun-monitor: the Unix socket, the checks on who
// connects and what they send, the monitor's keys into the BIOS keyboard
// and the renderer's output out to it, on a thread of its own.
#include "platform/monitor/monitor_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/devices/devices_internal.h"
#include "platform/dos/dos_internal.h"
#include "platform/monitor/monitor_protocol.h"
#include "platform/tools/log.h"
#include "platform/tools/syscalls.h"

namespace machine {
namespace {

using namespace monitor;

// Output queued for a monitor that does not read; past this it is dropped.
constexpr size_t OutputLimit = 1 << 20;
constexpr int LoneEscapeMs = 50;
constexpr uint64_t StopFlushMs = 1000;

std::string socketPath;
dev_t socketDev = 0;
ino_t socketIno = 0;
int listener = -1;
int wakeFd = -1;
std::thread* serverThread = nullptr;
std::atomic<bool> stopping{false};
std::atomic<uint64_t> generation{0};
void (*monitorChanged)() = nullptr;  // the renderer's "draw all again"

// The attached monitor. Guarded by clientMutex; only the server thread
// reads, writes and closes it.
std::mutex clientMutex;
int client = -1;
bool attached = false;
// `attached`, for readers that take no lock (the door's waits).
std::atomic<bool> attachedSeen{false};
int clientCols = 0, clientRows = 0;
std::string clientOut;  // queued for the monitor
std::string endReason;  // set by Stop: the last frame
bool overflowed = false;  // the monitor stopped reading: the server drops it

void Wake() {
  uint64_t one = 1;
  ssize_t r = write(wakeFd, &one, sizeof one);
  (void)r;
}

// Best effort, for a connection the node refuses: a frame that says why.
void SendNow(int fd, const std::string& frame) {
  ssize_t r = sys::Send(sys::Area::Terminal, fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)r;
}

void Refuse(int fd, const std::string& why, const std::string& logged) {
  SendNow(fd, Frame(FrameRefusal, why));
  sys::Close(sys::Area::Terminal, fd);
  LogEvent("monitor refused: " + logged);
}

// The connection ends (under clientMutex).
void DropClientLocked(const std::string& logged) {
  if (client < 0) return;
  sys::Close(sys::Area::Terminal, client);
  client = -1;
  if (attached) LogEvent(logged);
  attached = false;
  attachedSeen.store(false);
  clientOut.clear();
  clientCols = clientRows = 0;
}

struct Connection {
  FrameReader reader{MaxMonitorFrame};
};
Connection connection;

// Connections that have not greeted yet, each with its own time to do so
// and none counted as attached: one that stays silent keeps nobody out,
// and the first to greet as ghoulrun-monitor is attached. Server thread
// only.
constexpr int MaxGreeting = 4;
struct Greeting {
  int fd = -1;
  FrameReader reader{MaxMonitorFrame};
  uint64_t deadline = 0;
};
Greeting greeters[MaxGreeting];

// With no descriptor left an accept fails while the caller stays queued:
// the listener is left alone for a while instead of polled in a loop.
constexpr uint64_t AcceptPauseMs = 500;
uint64_t acceptPausedUntil = 0;

void EndGreeting(Greeting& g, const std::string& logged) {
  sys::Close(sys::Area::Terminal, g.fd);
  g = Greeting{};
  if (!logged.empty()) LogEvent("monitor refused: " + logged);
}

void Accept() {
  int fd = sys::Accept4(sys::Area::Machine, listener, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) acceptPausedUntil = sys::MonotonicMs() + AcceptPauseMs;
    return;
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    Refuse(fd, "the node cannot tell who you are", "its credentials cannot be read");
    return;
  }
  if (peer.uid != geteuid()) {
    Refuse(fd, "only the node's own user may watch it",
           "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
               ") is not the node's user (uid " + std::to_string(geteuid()) + ")");
    return;
  }
  {
    std::lock_guard lock(clientMutex);
    if (client >= 0) {
      Refuse(fd, "another monitor is attached to this node",
             "a second monitor (pid " + std::to_string(peer.pid) + ") while one is attached");
      return;
    }
  }
  for (Greeting& g : greeters) {
    if (g.fd >= 0) continue;
    g.fd = fd;
    g.deadline = sys::MonotonicMs() + HelloWaitMs;
    return;
  }
  Refuse(fd, "too many monitors are connecting to this node at once",
         "pid " + std::to_string(peer.pid) + " while " + std::to_string(MaxGreeting) + " others had not greeted");
}

bool OnFrame(uint8_t type, const std::string& payload, std::string& why);
void ReadFrames();

// Acts on one frame from the connection; false: garbage, drop it.
bool OnFrame(uint8_t type, const std::string& payload, std::string& why) {
  std::lock_guard lock(clientMutex);
  if (!attached) {
    if (type != FrameHello || payload != MonitorHello) {
      why = "it did not greet as ghoulrun-monitor";
      return false;
    }
    attached = true;
    attachedSeen.store(true);
    NotifyEvent();  // a waiting door draws what it let pass unseen
    clientCols = 80;
    clientRows = 25;
    clientOut += Frame(FrameHello, "node pid " + std::to_string(getpid()));
    generation.fetch_add(1);
    LogEvent("monitor attached on " + socketPath);
    return true;
  }
  switch (type) {
    case FrameSize: {
      if (payload.size() != 4) break;
      int cols = (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]);
      int rows = (static_cast<uint8_t>(payload[2]) << 8) | static_cast<uint8_t>(payload[3]);
      clientCols = cols;
      clientRows = rows;
      return true;
    }
    case FrameKeys:
      KeyboardFeed(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int>(payload.size()));
      return true;
    default:
      break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "a frame of type %02Xh and %zu bytes", type, payload.size());
  why = text;
  return false;
}

void ReadClient() {
  char buffer[4096];
  ssize_t n = sys::Recv(sys::Area::Terminal, client, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    std::lock_guard lock(clientMutex);
    bool wasAttached = attached;
    std::string logged = connection.reader.Partial() ? "monitor went away in the middle of a frame; detached"
                                                     : "monitor detached";
    if (!wasAttached) LogEvent("monitor refused: it left before it greeted");
    DropClientLocked(logged);
    return;
  }
  connection.reader.Feed(buffer, static_cast<size_t>(n));
  ReadFrames();
}

// Acts on the whole frames the attached connection has sent.
void ReadFrames() {
  bool redraw = false;
  for (;;) {
    uint8_t type = 0;
    std::string payload;
    int got = connection.reader.Next(type, payload);
    if (got == 0) break;
    std::string why;
    if (got < 0) {
      std::lock_guard lock(clientMutex);
      why = attached ? "a frame longer than " + std::to_string(MaxMonitorFrame) + " bytes"
                     : "it did not greet as ghoulrun-monitor";
    }
    if (got < 0 || !OnFrame(type, payload, why)) {
      std::lock_guard lock(clientMutex);
      bool wasAttached = attached;
      attached = false;  // logged here, not as a detach
      DropClientLocked("");
      LogEvent(std::string(wasAttached ? "monitor detached: it sent garbage (" : "monitor refused: ") +
               why + (wasAttached ? ")" : ""));
      return;
    }
    if (type == FrameHello || type == FrameSize) redraw = true;
  }
  if (redraw && monitorChanged) monitorChanged();
}

// Reads from a connection that has not greeted: its first frame must be
// the monitor's hello, and then it is the attached monitor, unless another
// greeted first.
void ReadGreeting(Greeting& g) {
  char buffer[4096];
  ssize_t n = sys::Recv(sys::Area::Terminal, g.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) return EndGreeting(g, "it left before it greeted");
  g.reader.Feed(buffer, static_cast<size_t>(n));
  uint8_t type = 0;
  std::string payload;
  const int got = g.reader.Next(type, payload);
  if (got == 0) return;
  if (got < 0 || type != FrameHello || payload != MonitorHello)
    return EndGreeting(g, "it did not greet as ghoulrun-monitor");
  {
    std::lock_guard lock(clientMutex);
    if (client >= 0) {
      Refuse(g.fd, "another monitor is attached to this node", "a second monitor while one is attached");
      g = Greeting{};
      return;
    }
    client = g.fd;
    attached = false;
    connection = Connection{};
    connection.reader = std::move(g.reader);
    g = Greeting{};
  }
  std::string why;
  OnFrame(type, payload, why);  // attaches it
  ReadFrames();                 // what came after the hello
  if (monitorChanged) monitorChanged();
}

// Writes what is queued; false when the monitor has gone.
bool WriteClient() {
  std::lock_guard lock(clientMutex);
  while (!clientOut.empty()) {
    ssize_t n = sys::Send(sys::Area::Terminal, client, clientOut.data(), clientOut.size(),
                          MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      clientOut.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    DropClientLocked("monitor detached");
    return false;
  }
  return true;
}

void Serve() {
  while (!stopping.load()) {
    pollfd fds[3 + MaxGreeting];
    nfds_t count = 0;
    const uint64_t before = sys::MonotonicMs();
    fds[count++] = pollfd{wakeFd, POLLIN, 0};
    // Left out (a negative descriptor is ignored) while accepts pause.
    fds[count++] = pollfd{before >= acceptPausedUntil ? listener : -1, POLLIN, 0};
    int fd;
    bool writing;
    {
      std::lock_guard lock(clientMutex);
      fd = client;
      writing = !clientOut.empty();
    }
    fds[count++] = pollfd{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const nfds_t greetingAt = count;
    for (const Greeting& g : greeters) fds[count++] = pollfd{g.fd, POLLIN, 0};
    int timeout = -1;
    if (KeyboardDecoderPending()) timeout = LoneEscapeMs;
    auto until = [&](uint64_t deadline) {
      const int left = deadline > before ? static_cast<int>(deadline - before) : 0;
      if (timeout < 0 || left < timeout) timeout = left;
    };
    if (before < acceptPausedUntil) until(acceptPausedUntil);
    for (const Greeting& g : greeters)
      if (g.fd >= 0) until(g.deadline);
    int ready = sys::Poll(sys::Area::Terminal, fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t drained;
      ssize_t r = read(wakeFd, &drained, sizeof drained);
      (void)r;
    }
    if (stopping.load()) break;
    if (ready == 0 && KeyboardDecoderPending()) KeyboardTimeout();
    if (fds[1].revents & POLLIN) Accept();
    if (fd >= 0) {
      if (fds[2].revents & POLLOUT) WriteClient();
      if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient();
    }
    for (int i = 0; i < MaxGreeting; ++i) {
      Greeting& g = greeters[i];
      if (g.fd >= 0 && (fds[greetingAt + i].revents & (POLLIN | POLLHUP | POLLERR))) ReadGreeting(g);
      if (g.fd >= 0 && sys::MonotonicMs() >= g.deadline)
        EndGreeting(g, "no greeting within " + std::to_string(HelloWaitMs / 1000) + " s");
    }
    std::lock_guard lock(clientMutex);
    if (overflowed) {
      overflowed = false;
      DropClientLocked("monitor detached: it stopped reading");
    }
  }
}

// The end: what is queued, then the end frame, for at most StopFlushMs.
void FlushAtStop() {
  std::unique_lock lock(clientMutex);
  if (client < 0) return;
  if (attached) clientOut += Frame(FrameEnd, endReason);
  const uint64_t until = sys::MonotonicMs() + StopFlushMs;
  while (attached && !clientOut.empty() && sys::MonotonicMs() < until) {
    ssize_t n = sys::Send(sys::Area::Terminal, client, clientOut.data(), clientOut.size(),
                          MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      clientOut.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    pollfd p{client, POLLOUT, 0};
    lock.unlock();
    sys::Poll(sys::Area::Terminal, &p, 1, 50);
    lock.lock();
  }
  DropClientLocked("monitor detached: the node has ended");
}

// Whatever is at `path` may go only if it is a socket nobody serves.
bool ClearStale(const std::string& path, std::string& error) {
  struct stat st;
  if (sys::Lstat(sys::Area::Machine, path.c_str(), st) != 0) {
    if (errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = path + ": exists and is not a socket";
    return false;
  }
  int probe = sys::Socket(sys::Area::Machine, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0 && (errno == EMFILE || errno == ENFILE)) NoDescriptor("a probe of the monitor's socket", errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc = probe >= 0 ? sys::Connect(sys::Area::Machine, probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) : -1;
  int err = errno;
  if (probe >= 0) close(probe);
  if (rc == 0 || err != ECONNREFUSED) {
    error = path + ": " + (rc == 0 ? std::string("another node serves its local screen there") : std::strerror(err));
    return false;
  }
  unlink(path.c_str());  // a socket left by a node that has ended
  return true;
}

}  // namespace

bool MonitorServerStart(const std::string& path, void (*changed)(), std::string& error) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    error = path + ": a socket path must have 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
    return false;
  }
  // The server thread's wake-up first: a node that cannot make it ends
  // here, before any socket is made.
  if (wakeFd < 0) wakeFd = sys::Eventfd(sys::Area::Machine, 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) NoDescriptor("the monitor's wake-up", errno);
  if (!ClearStale(path, error)) return false;
  int fd = sys::Socket(sys::Area::Machine, AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) NoDescriptor("the monitor's socket", errno);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Created 0600 from the start: nobody else can open it even for a moment.
  mode_t oldMask = umask(0177);
  int rc = sys::Bind(sys::Area::Machine, fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  umask(oldMask);
  struct stat st;
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || sys::Lstat(sys::Area::Machine, path.c_str(), st) != 0 ||
      sys::Listen(sys::Area::Machine, fd, 4) != 0) {
    if (rc == 0) err = errno;
    error = path + ": " + std::strerror(err);
    close(fd);
    if (rc == 0) unlink(path.c_str());
    return false;
  }
  monitorChanged = changed;
  socketPath = path;
  socketDev = st.st_dev;
  socketIno = st.st_ino;
  listener = fd;
  stopping.store(false);
  endReason.clear();
  serverThread = new std::thread([] {
    ShieldThreadFromSignals();
    NameThread("monitor");
    Serve();
  });
  LogEvent("local screen served on " + path + " for ghoulrun-monitor");
  return true;
}

void MonitorServerStop(const std::string& reason) {
  if (!serverThread) return;
  {
    std::lock_guard lock(clientMutex);
    endReason = reason;
  }
  stopping.store(true);
  Wake();
  serverThread->join();
  delete serverThread;
  serverThread = nullptr;
  FlushAtStop();
  for (Greeting& g : greeters)
    if (g.fd >= 0) EndGreeting(g, "");
  acceptPausedUntil = 0;
  close(listener);
  listener = -1;
  close(wakeFd);
  wakeFd = -1;
  // Removed only while it is still the one this node made.
  struct stat st;
  if (sys::Lstat(sys::Area::Machine, socketPath.c_str(), st) == 0 && st.st_dev == socketDev && st.st_ino == socketIno)
    unlink(socketPath.c_str());
}

bool MonitorAttached() { return attachedSeen.load(); }

bool MonitorSize(int& cols, int& rows) {
  std::lock_guard lock(clientMutex);
  if (!attached) return false;
  cols = clientCols;
  rows = clientRows;
  return true;
}

bool MonitorWrite(const std::string& bytes) {
  {
    std::lock_guard lock(clientMutex);
    if (!attached) return false;
    if (overflowed) return false;
    if (clientOut.size() + bytes.size() > OutputLimit) {
      // A monitor that does not read (stopped, or its terminal hangs) is
      // let go rather than held in memory without end; the server thread
      // closes it.
      overflowed = true;
      clientOut.clear();
    }
    if (overflowed) {
      Wake();
      return false;
    }
    for (size_t at = 0; at < bytes.size(); at += MaxFrame)
      clientOut += Frame(FrameOutput, std::string_view(bytes).substr(at, MaxFrame));
  }
  Wake();
  return true;
}

uint64_t MonitorGeneration() { return generation.load(); }

}  // namespace machine
