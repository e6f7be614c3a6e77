// Figures of the caller's line, measured on the real door binary and on the
// driver in this process:
//   1. a 16 KiB screen file (the intro) reaching a caller, unpaced, over a
//      loopback socket (tcp: binding) and over a pseudo-terminal;
//   2. the door's CPU use while a caller sits at the menu;
//   3. 115200 bit/s of input from a caller for 10 s through the line, the
//      UART, the handler and the receive ring to GetKey: every byte, in
//      order.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/serial.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ScreenBytes = 16384;
const std::string EndMarker = "<<END-OF-SCREEN>>";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string MakeWorkDir(bool localEcho) {
  char tmpl[] = "/tmp/ghoulrun-linebench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The bundled level and screens only: never a list or a log left there.
  for (const auto& e : fs::directory_iterator(GHOULRUN_DATA_DIR))
    if (e.is_regular_file() && (e.path().extension() == ".ANS" || e.path().filename() == "GHOULLV1.SCN"))
      fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
  // A 16 KiB intro of the bench's own: lines of text, the marker last, and
  // no pause byte (the bundled intro waits for a key; this one does not),
  // so the menu follows at once and the caller need not press a key.
  std::string screen;
  while (screen.size() + 80 < ScreenBytes - EndMarker.size()) {
    std::string line(78, static_cast<char>('A' + (screen.size() / 80) % 26));
    screen += line + "\r\n";
  }
  screen += std::string(ScreenBytes - EndMarker.size() - screen.size(), '.');
  screen += EndMarker;
  std::ofstream(dir + "/GHOULINT.ANS", std::ios::binary) << screen;
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM1:";
  lines[1] = "115200";
  lines[2] = "8";
  lines[5] = localEcho ? "Y" : "N";
  lines[9] = "BENCH CALLER";
  lines[17] = "3600";
  lines[19] = "GR";
  lines[34] = "Bench BBS";
  std::ofstream sys(dir + "/DOOR.SYS", std::ios::binary);
  for (const auto& l : lines) sys << l << "\r\n";
  return dir;
}

pid_t StartDoor(const std::string& dir, const std::string& com1) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::string c = "GHOULRUN_COM1=" + com1;
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("GHOULRUN_LOCAL=none"),
                    const_cast<char*>("GHOULRUN_SPEAKER=none"), c.data(), nullptr};
    char* argv[] = {const_cast<char*>(GHOULRUN_BINARY), const_cast<char*>("DOOR.SYS"), nullptr};
    execve(GHOULRUN_BINARY, argv, envp);
    _exit(127);
  }
  return pid;
}

void StopDoor(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Reads from fd until `marker` has arrived; the time from the first byte.
bool ReadUntil(int fd, const std::string& marker, std::string& got, double& seconds, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Clock::time_point first{};
  char buf[65536];
  while (Clock::now() < deadline) {
    struct pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    if (got.empty()) first = Clock::now();
    got.append(buf, static_cast<size_t>(n));
    if (got.find(marker) != std::string::npos) {
      seconds = Seconds(Clock::now() - first);
      return true;
    }
  }
  return false;
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> f;
  std::string cur;
  for (size_t i = close + 2; i < s.size(); ++i) {
    if (s[i] == ' ') { f.push_back(cur); cur.clear(); } else cur += s[i];
  }
  // Fields after the name: state is [0]; utime [11], stime [12].
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void ScreenOverSocket(const std::string& dir, bool measureCpu) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  pid_t door = StartDoor(dir, "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  int fd = accept(listener, nullptr, nullptr);
  close(listener);
  std::string got;
  double seconds = 0;
  bool ok = ReadUntil(fd, EndMarker, got, seconds, 20000);
  if (ok && !measureCpu) {
    std::printf("screen 16 KiB over loopback socket: %.1f ms, %.0f bytes/s (%zu bytes)\n",
                seconds * 1000, got.size() / seconds, got.size());
  } else if (ok) {
    std::printf("screen 16 KiB over loopback socket: %.1f ms, %.0f bytes/s (%zu bytes)\n",
                seconds * 1000, got.size() / seconds, got.size());
    // The caller sits at the menu: the door's CPU over 5 s.
    std::string menu;
    double ignored = 0;
    bool atMenu = got.find("Play a game") != std::string::npos ||
                  ReadUntil(fd, "Play a game", menu, ignored, 10000);
    usleep(500000);
    double before = CpuSeconds(door);
    auto t0 = Clock::now();
    sleep(5);
    double used = CpuSeconds(door) - before;
    std::printf("door at the menu with a caller connected: %.3f%% of one core over %.1f s "
                "(%.3f s CPU in all, menu %s)\n",
                100.0 * used / Seconds(Clock::now() - t0), Seconds(Clock::now() - t0),
                CpuSeconds(door), atMenu ? "reached" : "NOT reached");
  } else {
    std::printf("screen 16 KiB over loopback socket: FAILED (%zu bytes)\n", got.size());
  }
  close(fd);
  StopDoor(door);
}

void ScreenOverPty(const std::string& dir) {
  int master = -1, slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
  struct termios t{};
  tcgetattr(master, &t);
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);
  pid_t door = StartDoor(dir, name);
  std::string got;
  double seconds = 0;
  bool ok = ReadUntil(master, EndMarker, got, seconds, 20000);
  if (ok)
    std::printf("screen 16 KiB over a pseudo-terminal: %.1f ms, %.0f bytes/s (%zu bytes)\n",
                seconds * 1000, got.size() / seconds, got.size());
  else
    std::printf("screen 16 KiB over a pseudo-terminal: FAILED (%zu bytes)\n", got.size());
  StopDoor(door);
  close(master);
  close(slave);
}

// In this process: the driver on COM1 bound to a loopback socket whose far
// end sends at 115200 bit/s (11520 bytes a second, 10 bits a byte).
void InputAt115200() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::string com1 = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  setenv("GHOULRUN_COM1", com1.c_str(), 1);
  setenv("GHOULRUN_LOCAL", "none", 1);
  setenv("GHOULRUN_SPEAKER", "none", 1);
  std::atomic<int> peer{-1};
  std::thread acceptor([&] { peer.store(accept(listener, nullptr, nullptr)); });
  char prog[] = "line_bench";
  char* argv[] = {prog, nullptr};
  MachineStart(1, argv);
  acceptor.join();
  close(listener);
  ConsoleInit();
  localKeys = false;
  uint16_t status = 9;
  OpenPort(1, status, 4, 0);
  SetBaud(57600);
  if (status != 0) {
    std::printf("input at 115200 bit/s: port failed (%u)\n", status);
    return;
  }
  constexpr int Seconds10 = 10;
  constexpr int BytesPerSecond = 11520;
  constexpr int Total = BytesPerSecond * Seconds10;
  auto pattern = [](int i) { return static_cast<uint8_t>(1 + i % 255); };  // never 0
  std::thread sender([&] {
    int fd = peer.load();
    auto start = Clock::now();
    int sent = 0;
    std::vector<uint8_t> chunk;
    while (sent < Total) {
      auto due = static_cast<int>(Seconds(Clock::now() - start) * BytesPerSecond);
      if (due > Total) due = Total;
      chunk.clear();
      for (; sent < due; ++sent) chunk.push_back(pattern(sent));
      if (!chunk.empty()) (void)!write(fd, chunk.data(), chunk.size());
      usleep(1000);
    }
  });
  int received = 0, wrong = 0;
  auto start = Clock::now();
  while (received < Total && Seconds(Clock::now() - start) < Seconds10 + 10) {
    uint8_t key = GetKey();
    if (key == 0) {
      Idle();
      continue;
    }
    if (key != pattern(received)) ++wrong;
    ++received;
  }
  double took = Seconds(Clock::now() - start);
  sender.join();
  std::printf("input at 115200 bit/s for %d s: %d of %d bytes reached GetKey, %d out of order, "
              "%.1f s\n", Seconds10, received, Total, wrong, took);
  std::fflush(stdout);
  // The peer stays open: closing it would hang up, and GetKey would end the
  // program. Halt ends it in order instead.
  Halt(0);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir = MakeWorkDir(true);
  ScreenOverSocket(dir, true);
  for (int i = 0; i < 4; ++i) ScreenOverSocket(dir, false);
  for (int i = 0; i < 5; ++i) ScreenOverPty(dir);
  fs::remove_all(dir);
  // The same without the local echo (DOOR.SYS line 6 "N"): the line alone.
  std::printf("-- without local echo\n");
  dir = MakeWorkDir(false);
  for (int i = 0; i < 3; ++i) ScreenOverSocket(dir, false);
  for (int i = 0; i < 3; ++i) ScreenOverPty(dir);
  fs::remove_all(dir);
  InputAt115200();
}
