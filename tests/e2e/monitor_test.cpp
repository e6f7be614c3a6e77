// A headless node's local screen served on a Unix socket, watched and
// driven from ghoulrun-monitor; and what a node does with monitors that
// misbehave, with other users, and with what it finds at the socket's path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/monitor/monitor_protocol.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using namespace monitor;

const std::string Legend = "F1 = Dump   F2 = Kick   F3 = Screen";

// ghoulrun-monitor on a pseudo-terminal of its own.
e2e::DoorProcess StartMonitor(const std::string& path, int rows = 25) {
  e2e::DoorProcess mon;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = 80;
  pid_t pid = forkpty(&mon.master, nullptr, nullptr, &ws);
  if (pid == 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C.UTF-8"),
                          const_cast<char*>("TERM=xterm-256color"), nullptr};
    execle(GHOULRUN_MONITOR, "ghoulrun-monitor", path.c_str(), static_cast<char*>(nullptr), envp);
    _exit(127);
  }
  mon.pid = pid;
  fcntl(mon.master, F_SETFL, fcntl(mon.master, F_GETFL) | O_NONBLOCK);
  return mon;
}

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Put(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// For a node that may have refused and closed already.
void TryPut(int fd, const std::string& bytes) {
  ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  (void)sent;
}

// Everything the node sends until it closes (or the time is up).
std::string ReadToEnd(int fd, std::chrono::milliseconds limit = 5s) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
  return got + "(still open)";
}

struct Node {
  std::string workDir = e2e::MakeWorkDir();
  std::string socketPath = workDir + "/node.sock";
  e2e::DoorProcess door;

  ~Node() {
    e2e::Kill(door);
    e2e::RemoveTree(workDir);
  }

  void Start(const std::vector<std::string>& args = {}, const std::string& com1 = "") {
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.args = args;
    options.env["GHOULRUN_LOCAL"] = "unix:" + socketPath;
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "3";
    if (!com1.empty()) options.env["GHOULRUN_COM1"] = com1;
    door = e2e::StartDoor(options);
  }

  bool Serving(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      struct stat st;
      if (lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
      e2e::Pump(door, 20ms);
    }
    return false;
  }

  std::string Log() { return e2e::ReadFile(workDir + "/ghoulrun.log"); }

  // Whether `text` is in the log, past its first `from` bytes.
  bool Logged(const std::string& text, std::chrono::milliseconds limit = 5s, size_t from = 0) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::string log = Log();
      if (log.size() > from && log.find(text, from) != std::string::npos) return true;
      e2e::Pump(door, 20ms);
    }
    return false;
  }

  bool Running() {
    e2e::Pump(door, 200ms);
    return door.exitStatus < 0;
  }
};

// A local node with nobody at it: the monitor shows it with its status
// line, its keys are the local keyboard, detaching leaves the node as it
// was, and the sysop's F1 through a second monitor ends the call.
TEST(Monitor, WatchesDrivesDetachesAndEndsALocalNode) {
  Node node;
  node.Start();
  ASSERT_TRUE(node.Serving()) << node.door.output;
  struct stat st;
  ASSERT_EQ(lstat(node.socketPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the node's own user only";
  EXPECT_EQ(st.st_uid, geteuid());

  e2e::DoorProcess first = StartMonitor(node.socketPath);
  ASSERT_TRUE(e2e::WaitForShown(first, "press any key")) << first.output;
  e2e::SendKeys(first, " ");
  ASSERT_TRUE(e2e::WaitForShown(first, "Choose your fate")) << first.output;
  ASSERT_TRUE(e2e::WaitForShown(first, Legend)) << "the status line\n" << first.output;
  e2e::SendKeys(first, "\x1d");  // Ctrl-]
  EXPECT_EQ(e2e::WaitForExit(first), 0);
  EXPECT_NE(first.output.find("detached; the node runs on"), std::string::npos) << first.output;
  EXPECT_TRUE(node.Running()) << "detaching ended the node";
  EXPECT_TRUE(node.Logged("monitor attached on " + node.socketPath));
  EXPECT_TRUE(node.Logged("monitor detached"));

  // A new monitor gets the whole screen at once, then the sysop's F1.
  e2e::DoorProcess second = StartMonitor(node.socketPath, 24);
  ASSERT_TRUE(e2e::WaitForShown(second, "Choose your fate")) << second.output;
  ASSERT_TRUE(e2e::WaitForShown(second, Legend)) << "on 80x24 too\n" << second.output;
  e2e::SendKeys(second, "\x1bOP");
  EXPECT_EQ(e2e::WaitForExit(node.door), 3) << node.door.output;
  EXPECT_EQ(e2e::WaitForExit(second), 0);
  EXPECT_NE(second.output.find("the node has ended with exit code 3"), std::string::npos) << second.output;
  EXPECT_NE(lstat(node.socketPath.c_str(), &st), 0) << "the socket is left behind";
}

// A caller plays on a headless node with nobody watching, as with no
// local screen; a monitor that attaches mid-call sees the caller's screen,
// and the sysop's F2 hangs the caller up.
TEST(Monitor, WatchesACallAndKicksTheCaller) {
  Node node;
  e2e::Caller caller;
  ASSERT_TRUE(caller.Start({"--listen", "0"}));
  std::string portLine = caller.Line();
  ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
  e2e::WriteFile(node.workDir + "/DOOR.SYS", e2e::DoorSysText({{10, "WATCHED CALLER"}}));
  node.Start({"DOOR.SYS"}, "tcp:127.0.0.1:" + portLine.substr(5));
  ASSERT_EQ(caller.Line(), "CONNECTED");
  ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen();
  caller.Send(" ");
  ASSERT_TRUE(caller.WaitScreen("Choose your fate", 15000)) << caller.Screen();

  e2e::DoorProcess mon = StartMonitor(node.socketPath);
  ASSERT_TRUE(e2e::WaitForShown(mon, "Choose your fate")) << mon.output;
  ASSERT_TRUE(e2e::WaitForShown(mon, "WATCHED CALLER")) << "the status line names the caller\n" << mon.output;
  e2e::SendKeys(mon, "\x1bOQ");  // F2
  EXPECT_EQ(e2e::WaitForExit(node.door, 15s), 0) << node.door.output;
  EXPECT_EQ(e2e::WaitForExit(mon), 0);
  caller.Stop();
}

// Monitors that misbehave: each is logged and let go, and the node runs on
// for the next one.
TEST(Monitor, GarbageHalfFramesSilenceAndASecondMonitorLeaveTheNodeRunning) {
  Node node;
  node.Start();
  ASSERT_TRUE(node.Serving()) << node.door.output;
  const std::string hello = Frame(FrameHello, MonitorHello) + SizeFrame(80, 25);

  const struct {
    const char* name;
    std::string sent;
    const char* logged;
  } cases[] = {
      {"not a monitor at all", "GET / HTTP/1.0\r\n\r\n", "monitor refused: it did not greet as ghoulrun-monitor"},
      {"a wrong greeting", Frame(FrameHello, "ghoulrun-monitor 9"), "monitor refused: it did not greet"},
      {"a frame of no known type", hello + Frame('Z', ""),
       "monitor detached: it sent garbage (a frame of type 5Ah and 0 bytes)"},
      {"a frame too long", hello + std::string("K\xff\xff", 3), "a frame longer than 4096 bytes"},
      // F1 inside a frame cut short: never a key, so the node runs on.
      {"gone in the middle of a frame", hello + std::string("K\x00\x64", 3) + "\x1bOP",
       "monitor went away in the middle of a frame; detached"},
      {"gone before greeting", "", "monitor refused: it left before it greeted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged = node.Log().size();
    int fd = Connect(node.socketPath);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (!c.sent.empty()) Put(fd, c.sent);
    if (std::string(c.logged).find("went away") != std::string::npos ||
        std::string(c.logged).find("left before") != std::string::npos) {
      std::this_thread::sleep_for(100ms);
      close(fd);
    } else {
      std::string got = ReadToEnd(fd);
      EXPECT_EQ(got.find("(still open)"), std::string::npos) << "the node kept the connection";
      close(fd);
    }
    EXPECT_TRUE(node.Logged(c.logged, 5s, logged)) << node.Log();
    EXPECT_TRUE(node.Running()) << node.door.output;
  }

  {
    SCOPED_TRACE("silent");
    const size_t logged = node.Log().size();
    int fd = Connect(node.socketPath);
    ASSERT_GE(fd, 0);
    // The real monitor, while the silent connection waits out its time to
    // greet: the silent one is not an attached monitor, so it keeps
    // nobody out.
    e2e::DoorProcess watching = StartMonitor(node.socketPath);
    EXPECT_TRUE(e2e::WaitForShown(watching, "press any key")) << watching.output;
    EXPECT_EQ(watching.output.find("refused"), std::string::npos) << watching.output;
    std::string got = ReadToEnd(fd, 5s);
    EXPECT_EQ(got.find("(still open)"), std::string::npos) << "a silent monitor holds the node";
    close(fd);
    EXPECT_TRUE(node.Logged("monitor refused: no greeting within 2 s", 5s, logged)) << node.Log();
    e2e::Kill(watching);
    EXPECT_TRUE(node.Logged("monitor detached", 5s, logged)) << node.Log();
  }

  {
    SCOPED_TRACE("a second monitor");
    e2e::DoorProcess first = StartMonitor(node.socketPath);
    ASSERT_TRUE(e2e::WaitForShown(first, "press any key")) << first.output;
    int fd = Connect(node.socketPath);
    ASSERT_GE(fd, 0);
    TryPut(fd, hello);
    std::string got = ReadToEnd(fd);
    EXPECT_EQ(got, Frame(FrameRefusal, "another monitor is attached to this node"));
    close(fd);
    EXPECT_TRUE(node.Logged("monitor refused: a second monitor")) << node.Log();
    // The same through the real tool: a message, exit 1.
    e2e::DoorProcess refused = StartMonitor(node.socketPath);
    EXPECT_EQ(e2e::WaitForExit(refused), 1);
    EXPECT_NE(refused.output.find("refused: another monitor is attached to this node"), std::string::npos)
        << refused.output;
    // The first one still drives the node.
    e2e::SendKeys(first, " ");
    ASSERT_TRUE(e2e::WaitForShown(first, "Choose your fate")) << first.output;
    e2e::SendKeys(first, "q");
    EXPECT_EQ(e2e::WaitForExit(node.door), 0) << node.door.output;
    EXPECT_EQ(e2e::WaitForExit(first), 0);
  }
}

// Another user: the socket's mode keeps them out; where a sysop has opened
// it up by mistake, the node still checks who connects.
TEST(Monitor, AnotherUserIsKeptOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Node node;
  // Others may reach the socket's directory: the socket's own mode is what
  // keeps them out.
  ASSERT_EQ(chmod(node.workDir.c_str(), 0755), 0);
  node.Start();
  ASSERT_TRUE(node.Serving()) << node.door.output;
  // The child becomes nobody, tries, and tells what happened: C connected
  // (then what the node sent), or the errno.
  auto asNobody = [&]() {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      int fd = Connect(node.socketPath);
      std::string report;
      if (fd < 0) {
        report = "E" + std::to_string(errno);
      } else {
        std::string hello = Frame(FrameHello, MonitorHello);
        TryPut(fd, hello);
        report = "C" + ReadToEnd(fd);
      }
      ssize_t w = write(pipeFds[1], report.data(), report.size());
      (void)w;
      _exit(0);
    }
    close(pipeFds[1]);
    std::string report = ReadToEnd(pipeFds[0], 10s);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return report;
  };
  EXPECT_EQ(asNobody(), "E" + std::to_string(EACCES)) << "mode 0600 lets nobody in";
  ASSERT_EQ(chmod(node.socketPath.c_str(), 0666), 0);
  EXPECT_EQ(asNobody(), "C" + Frame(FrameRefusal, "only the node's own user may watch it"));
  EXPECT_TRUE(node.Logged("monitor refused: uid 65534")) << node.Log();
  EXPECT_TRUE(node.Logged("is not the node's user (uid 0)")) << node.Log();
  EXPECT_TRUE(node.Running());
}

// What a node finds at the socket's path at start.
TEST(Monitor, TheSocketsPathAtStart) {
  {
    SCOPED_TRACE("a file that is not a socket is left alone");
    Node node;
    e2e::WriteFile(node.socketPath, "sysop's notes");
    node.Start();
    EXPECT_EQ(e2e::WaitForExit(node.door), 1);
    EXPECT_NE(node.door.output.find("GHOULRUN_LOCAL: " + node.socketPath + ": exists and is not a socket"),
              std::string::npos)
        << node.door.output;
    EXPECT_EQ(e2e::ReadFile(node.socketPath), "sysop's notes");
    EXPECT_TRUE(node.Logged("refused: GHOULRUN_LOCAL: " + node.socketPath + ": exists and is not a socket"))
        << node.Log();
  }
  {
    SCOPED_TRACE("a socket left by a node that has ended is replaced");
    Node node;
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, node.socketPath.c_str(), node.socketPath.size() + 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);  // no listener: as after a crash
    node.Start();
    ASSERT_TRUE(node.Logged("local screen served on " + node.socketPath)) << node.door.output;
    e2e::DoorProcess mon = StartMonitor(node.socketPath);
    ASSERT_TRUE(e2e::WaitForShown(mon, "press any key", 15s)) << mon.output << node.door.output;
    e2e::SendKeys(mon, "\x1bOP");
    EXPECT_EQ(e2e::WaitForExit(node.door), 3);
    e2e::WaitForExit(mon);
  }
  {
    SCOPED_TRACE("a node already serving there keeps it");
    Node first;
    first.Start();
    ASSERT_TRUE(first.Serving());
    Node second;
    second.socketPath = first.socketPath;
    second.Start();
    EXPECT_EQ(e2e::WaitForExit(second.door), 1);
    EXPECT_NE(second.door.output.find("another node serves its local screen there"), std::string::npos)
        << second.door.output;
    EXPECT_TRUE(first.Running());
    e2e::DoorProcess mon = StartMonitor(first.socketPath);
    ASSERT_TRUE(e2e::WaitForShown(mon, "press any key")) << mon.output;
    e2e::Kill(mon);
  }
}

}  // namespace
