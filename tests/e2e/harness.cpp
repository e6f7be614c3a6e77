// Running the real door behind a pseudo-terminal in a work directory of its
// own, and reading its screen.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/exec_door.h"

namespace fs = std::filesystem;

namespace e2e {

// The scan lists the source tree's data folder and finds just names ending in .ANS, so the level
// is put in by hand. Directory order is unspecified, hence the sort.
std::vector<std::string> BundledFiles() {
  std::vector<std::string> names = {"GHOULLV1.SCN"};
  for (const auto& entry : fs::directory_iterator(fs::path(GHOULRUN_SOURCE_DIR) / "data")) {
    if (entry.is_regular_file() && entry.path().extension() == ".ANS")
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names come from the source tree, the bytes from the build's data folder, and copy_file
// throws if one is not there. mkdtemp writes the final name into tmpl, which must therefore be a
// writable array. The caller removes the folder with RemoveTree.
std::string MakeWorkDir(bool withData) {
  char tmpl[] = "/tmp/ghoulrun-e2e-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  if (withData) {
    // Only what the build bundles: a list, a log or a lock that a game
    // left in the build's data folder is no part of a fresh door folder.
    for (const std::string& name : BundledFiles())
      fs::copy_file(fs::path(GHOULRUN_DATA_DIR) / name, fs::path(dir) / name);
  }
  return dir;
}

// The error_code overload keeps a failed removal from throwing, since fixtures call this from
// destructors and TearDown.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A file that cannot be opened reads as an empty string; ReadScreenDump relies on that to report a
// dump that was never written. Binary mode keeps CR LF as it stands.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The kernel lists here the children started by the parent's main thread. If the parent is gone
// the file does not open and the count is 0.
int ChildCount(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  int count = 0;
  std::string child;
  while (in >> child) ++count;
  return count;
}

bool NoChildrenWithin(pid_t parent, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (ChildCount(parent) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Counted once more after the loop, so a child that ended during the last sleep is still
  // noticed.
  return ChildCount(parent) == 0;
}

// For tests that open the terminals themselves: the door gets callerSlave as its terminal, while
// door.master is the sysop's side, or negative if there is none.
DoorProcess StartDoorOnTerminal(const DoorOptions& options, int callerSlave, int localMaster) {
  DoorProcess door;
  if (options.env.count("GHOULRUN_SCREEN_DUMP")) door.dumpPath = options.env.at("GHOULRUN_SCREEN_DUMP");
  pid_t pid = fork();
  if (pid == 0) {
    // Only a session leader can take a controlling terminal, so setsid has to come before
    // TIOCSCTTY.
    setsid();
    ioctl(callerSlave, TIOCSCTTY, 0);
    dup2(callerSlave, 0);
    dup2(callerSlave, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // Runs after the dup2 calls because it closes callerSlave's own number too. An inherited copy
    // of a terminal or socket would keep that line open after the test closes its end.
    for (int fd = 3; fd < 1024; ++fd) {
      bool keep = false;
      for (int k : options.keepFds) keep = keep || k == fd;
      if (!keep) close(fd);
    }
    // _exit skips the exit handlers and stdio buffers copied from the test process. The test sees
    // the failure as exit status 126.
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"};
    for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
    std::vector<std::string> argStrings = {GHOULRUN_BINARY};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    ExecWith(argStrings, envStrings);
  }
  door.pid = pid;
  door.master = localMaster;
  // ReadSome reads until read fails, so on a blocking master it would hang once the output is
  // drained.
  if (localMaster >= 0) fcntl(localMaster, F_SETFL, fcntl(localMaster, F_GETFL) | O_NONBLOCK);
  return door;
}

DoorProcess StartDoor(const DoorOptions& options) {
  DoorProcess door;
  struct winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  if (options.env.count("GHOULRUN_SCREEN_DUMP")) door.dumpPath = options.env.at("GHOULRUN_SCREEN_DUMP");
  // forkpty gives the child a new session with the terminal as stdin, stdout and stderr, so error
  // messages land in door.output too, unlike in StartDoorOnTerminal.
  pid_t pid = forkpty(&door.master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    for (int fd = 3; fd < 1024; ++fd) {
      bool keep = false;
      for (int k : options.keepFds) keep = keep || k == fd;
      if (!keep) close(fd);
    }
    std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"};
    for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
    // The wrapper's words come first: wrapper {a, b} and args {c} run as a b binary c, and
    // door.pid is then the process started as a.
    std::vector<std::string> argStrings = options.wrapper;
    argStrings.push_back(options.binary.empty() ? std::string(GHOULRUN_BINARY) : options.binary);
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    ExecWith(argStrings, envStrings);
  }
  door.pid = pid;
  fcntl(door.master, F_SETFL, fcntl(door.master, F_GETFL) | O_NONBLOCK);
  return door;
}

// The keys are line numbers counted from 1: {18, "8"} replaces lines[17], the 3600 seconds. A
// number outside 1 to 52 makes at() throw.
std::string DoorSysText(const std::map<int, std::string>& given, const std::string& end) {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[2] = "8";
  lines[5] = "Y";
  lines[9] = "CALLER";
  lines[17] = "3600";
  lines[19] = "GR";
  for (const auto& [number, text] : given) lines.at(static_cast<size_t>(number - 1)) = text;
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

void WriteOneZombieLevel(const std::string& dir) {
  std::string text;
  for (int row = 1; row <= 21; ++row) {
    std::string line(75, '.');
    // Rows 9 to 11 get #### in columns 37 to 40, and row 10 then becomes #Z@#, so Z and @ stand
    // side by side with # all round them.
    if (row >= 9 && row <= 11) line.replace(36, 4, "####");
    if (row == 10) line.replace(37, 2, "Z@");
    text += line + "\n";
  }
  WriteFile(dir + "/level.txt", text);
  const std::string command = std::string(GHOULRUN_LEVELC) + " build " + dir + "/level.txt " + dir + "/GHOULLV1.SCN";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the level tool failed: %s\n", command.c_str());
}

// `seen` belongs to the caller and grows over several calls. The whole of it is searched, so text
// split between two reads is found, and text from an earlier call matches at once.
bool CallerWaitFor(int fd, std::string& seen, const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    struct pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
  }
  return seen.find(text) != std::string::npos;
}

// The master does not block: a short write goes on from where it stopped, a full terminal is tried
// again after 1 ms, and another error drops the rest.
void SendKeys(DoorProcess& door, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(door.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    else usleep(1000);
  }
}

// Waits only for the first byte, then drains what is there. An empty terminal and one the door has
// closed both just end the loop; Reap is what notices the door's end.
static void ReadSome(DoorProcess& door, int timeoutMs) {
  if (door.master < 0) return;
  struct pollfd p{door.master, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char buf[8192];
  for (;;) {
    ssize_t n = read(door.master, buf, sizeof buf);
    if (n > 0) door.output.append(buf, static_cast<size_t>(n));
    else break;
  }
}

static void Reap(DoorProcess& door, bool block) {
  // A status is collected once. After that the system may give the pid to another process.
  if (door.pid <= 0 || door.exitStatus >= 0) return;
  int status = 0;
  pid_t r = waitpid(door.pid, &status, block ? 0 : WNOHANG);
  if (r == door.pid) {
    // A signal n is kept as 128 + n, as shells do: SIGKILL, 9, gives 137. `signalled` tells it
    // from a plain exit with 137.
    if (WIFEXITED(status)) door.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) { door.exitStatus = 128 + WTERMSIG(status); door.signalled = true; }
  }
}

bool WaitForOutput(DoorProcess& door, const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (door.output.find(text) != std::string::npos) return true;
    ReadSome(door, 20);
    Reap(door, false);
    // The door's last bytes may still wait in the terminal after it has ended, so they are read
    // before the final search.
    if (door.exitStatus >= 0) { ReadSome(door, 50); break; }
  }
  return door.output.find(text) != std::string::npos;
}

std::string ShownScreen(const std::string& output) {
  constexpr int Rows = 25, Cols = 80;
  // A cell holds a whole UTF-8 glyph of one to four bytes, so a byte offset in a returned row
  // equals the column only while the cells before it are single bytes.
  std::vector<std::vector<std::string>> cells(Rows, std::vector<std::string>(Cols, " "));
  int row = 0, col = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(output[i]);
    if (b == 0x1b) {
      if (i + 1 < output.size() && output[i + 1] == '[') {
        size_t start = i + 2, j = start;
        while (j < output.size() && !(output[j] >= '@' && output[j] <= '~')) ++j;
        // A sequence cut off at the end draws nothing yet; a later call with the longer output
        // replays it from the start.
        if (j >= output.size()) break;
        std::string params = output.substr(start, j - start);
        char final = output[j];
        i = j;
        if (!params.empty() && params[0] == '?') continue;
        std::vector<int> n;
        std::stringstream ps(params);
        for (std::string part; std::getline(ps, part, ';');) n.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        // Absent, empty and 0 parameters take the default: ESC[;5H gives n = {0, 5}, hence row 0
        // and column 4 counted from 0.
        auto arg = [&](size_t k, int dflt) { return k < n.size() && n[k] > 0 ? n[k] : dflt; };
        if (final == 'H' || final == 'f') {
          row = std::min(arg(0, 1), Rows) - 1;
          col = std::min(arg(1, 1), Cols) - 1;
        } else if (final == 'J' && arg(0, 0) == 2) {
          for (auto& r : cells) r.assign(Cols, " ");
        } else if (final == 'K') {
          for (int c = col; c < Cols; ++c) cells[row][c] = " ";
        }
      } else {
        ++i;
      }
      continue;
    }
    if (b == '\r') { col = 0; continue; }
    if (b == '\n') { row = std::min(row + 1, Rows - 1); continue; }
    if (b < 0x20) continue;
    // The lead byte gives the length: 0xE2 starts three bytes, so i moves on by 2 here and by 1 in
    // the loop.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::string glyph = output.substr(i, len);
    i += len - 1;
    // Text beyond column 80 is dropped, not wrapped, until the cursor moves back.
    if (col < Cols) cells[row][col++] = glyph;
  }
  std::string text;
  for (const auto& r : cells) {
    for (const auto& c : r) text += c;
    text += "\n";
  }
  return text;
}

// Text drawn left to right in one or more frames: its pieces are joined once
// the escape sequences between them are removed.
static std::string WithoutEscapes(const std::string& output) {
  std::string text;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      // Stops on the final byte, which the loop's own ++i then passes over.
      i += 2;
      while (i < output.size() && !(output[i] >= '@' && output[i] <= '~')) ++i;
      continue;
    }
    text += output[i];
  }
  return text;
}

// The stream also finds text since overwritten or cleared; the replayed screen finds text whose
// cells were drawn out of order. Old text thus goes on matching until the test clears door.output.
bool Shows(const std::string& output, const std::string& text) {
  return WithoutEscapes(output).find(text) != std::string::npos ||
         ShownScreen(output).find(text) != std::string::npos;
}

bool WaitForShown(DoorProcess& door, const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Shows(door.output, text)) return true;
    if (door.exitStatus >= 0 || std::chrono::steady_clock::now() >= end) return false;
    ReadSome(door, 20);
    Reap(door, false);
    // The loop then searches these last bytes once more before it gives up.
    if (door.exitStatus >= 0) ReadSome(door, 50);
  }
}

bool PassIntro(DoorProcess& door, std::chrono::milliseconds timeout) {
  if (!WaitForShown(door, "press any key", timeout)) return false;
  SendKeys(door, " ");
  return true;
}

void Pump(DoorProcess& door, std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    ReadSome(door, 20);
    Reap(door, false);
  }
}

// Reads while waiting, because a door blocked on a full terminal would never exit. The master is
// closed afterwards, but door.output stays readable.
int WaitForExit(DoorProcess& door, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (door.exitStatus < 0 && std::chrono::steady_clock::now() < end) {
    ReadSome(door, 20);
    Reap(door, false);
  }
  // Kill leaves 137 in door.exitStatus; the -1 returned tells a timeout from a door that ended by
  // itself.
  if (door.exitStatus < 0) {
    Kill(door);
    return -1;
  }
  ReadSome(door, 20);
  if (door.master >= 0) { close(door.master); door.master = -1; }
  return door.exitStatus;
}

void Kill(DoorProcess& door) {
  if (door.pid > 0 && door.exitStatus < 0) {
    kill(door.pid, SIGKILL);
    // Blocks until the killed door is collected, so the work folder can be removed without the
    // door still writing there.
    Reap(door, true);
  }
  if (door.master >= 0) { close(door.master); door.master = -1; }
}

// Rows count from 1, but the string from 0: column 39 is Row(12)[38]. The bytes are the dump's raw
// character codes, not UTF-8.
std::string ScreenImage::Row(int row) const {
  std::string s;
  for (int c = 0; c < 80; ++c) s.push_back(static_cast<char>(cells[row - 1][c][0]));
  return s;
}

unsigned char ScreenImage::Attr(int col, int row) const { return cells[row - 1][col - 1][1]; }

ScreenImage ReadScreenDump(const std::string& path) {
  ScreenImage image;
  std::string bytes = ReadFile(path);
  // 25 rows of 80 cells with two bytes each, character then attribute, make 4000. Another size,
  // such as 0 for an absent file, does not set valid.
  if (bytes.size() == 4000) {
    std::memcpy(image.cells, bytes.data(), 4000);
    image.valid = true;
  }
  return image;
}

}  // namespace e2e
