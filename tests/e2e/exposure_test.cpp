// What a call may reach outside the door: the real door, traced with
// strace through a whole call (a game ranked, the list, the chat), writes
// files only in its folder, the chat directory, the log and the screen-dump
// path, and never starts another program, whatever its settings and its
// caller's name hold; a listening line binds loopback unless a host is
// named.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

// A name and a chat directory made of what a shell would act on.
const std::string HostileName = "$(touch ../pwned-name) `touch ../pwned-tick`;|&";
const std::string HostileDirName = "chat;$(touch pwned-dir)";

std::string DoorSys(const std::string& name) { return e2e::DoorSysText({{10, name}, {35, "Exposure BBS"}}); }

void CallerSend(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// One traced system call that changes the file system or starts a program.
struct Change {
  std::string call;
  std::vector<std::string> paths;
  std::string line;
};

// The calls of an strace log that write: an open or creat with write
// access or creation, and every rename, unlink, mkdir, link, symlink,
// truncate and exec.
std::vector<Change> Changes(const std::string& log) {
  std::vector<Change> changes;
  std::istringstream in(log);
  std::string line;
  const std::regex call(R"(^(?:\d+\s+)?(\w+)\((.*)$)");
  const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    const std::string name = m[1].str(), rest = m[2].str();
    if (rest.find("= -1") != std::string::npos && name != "execve") continue;  // refused: nothing changed
    bool writes = false;
    if (name == "open" || name == "openat") {
      writes = rest.find("O_WRONLY") != std::string::npos || rest.find("O_RDWR") != std::string::npos ||
               rest.find("O_CREAT") != std::string::npos || rest.find("O_TRUNC") != std::string::npos;
    } else {
      writes = name != "chdir";
    }
    if (name == "chdir" || name == "fchdir") writes = true;
    if (!writes) continue;
    Change c{name, {}, line};
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), quoted); it != std::sregex_iterator(); ++it)
      c.paths.push_back((*it)[1].str());
    changes.push_back(c);
  }
  return changes;
}

bool Under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

TEST(Exposure, ACallWritesOnlyItsOwnFilesAndStartsNoProgram) {
  const std::string door = e2e::MakeWorkDir();
  const std::string outside = e2e::MakeWorkDir(false);  // holds the chat directory and the dump
  const std::string chatDir = outside + "/" + HostileDirName;
  ASSERT_EQ(mkdir(chatDir.c_str(), 0700), 0);
  const std::string dump = outside + "/screen.bin";
  const std::string trace = outside + "/strace.log";
  e2e::WriteFile(door + "/DOOR.SYS", DoorSys(HostileName));

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  e2e::DoorOptions options;
  options.workDir = door;
  options.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
                     "trace=open,openat,creat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,"
                     "link,linkat,symlink,symlinkat,truncate,chdir,fchdir,execve,execveat"};
  options.args = {door + "/DOOR.SYS"};
  options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(sv[1]);
  options.env["GHOULRUN_CHAT_DIR"] = chatDir;
  options.env["GHOULRUN_SCREEN_DUMP"] = dump;
  options.env["GHOULRUN_SPEAKER"] = "none";
  options.keepFds = {sv[1]};
  e2e::DoorProcess process = e2e::StartDoor(options);
  close(sv[1]);

  // The whole call: a game quit at once and ranked, the list, the chat
  // with a line of text, and the goodbye.
  std::string seen;
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "press any key", 20s)) << seen;
  CallerSend(sv[0], " ");
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "Choose your fate")) << seen;
  seen.clear();
  CallerSend(sv[0], "p");
  e2e::Pump(process, 700ms);
  CallerSend(sv[0], "q");
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "[Enter]")) << seen;
  CallerSend(sv[0], "\r");
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "Choose your fate")) << seen;
  seen.clear();
  CallerSend(sv[0], "h");
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "Key]")) << seen;
  CallerSend(sv[0], " ");
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "Choose your fate")) << seen;
  seen.clear();
  CallerSend(sv[0], "!");
  e2e::Pump(process, 500ms);
  CallerSend(sv[0], "$(touch pwned-chat)\r");
  e2e::Pump(process, 500ms);
  CallerSend(sv[0], "/x");
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "Choose your fate")) << seen;
  CallerSend(sv[0], "q");
  EXPECT_EQ(e2e::WaitForExit(process, 10s), 0) << process.output;
  close(sv[0]);

  const std::string log = e2e::ReadFile(trace);
  ASSERT_FALSE(log.empty()) << "strace wrote nothing";
  int execs = 0, writtenOutside = 0;
  const std::vector<Change> changes = Changes(log);
  for (const Change& c : changes) {
    if (c.call == "execve" || c.call == "execveat") {
      ++execs;
      EXPECT_EQ(execs, 1) << "the door started a program: " << c.line;
      continue;
    }
    EXPECT_NE(c.call, "chdir") << "the door changed its directory: " << c.line;
    EXPECT_NE(c.call, "fchdir") << "the door changed its directory: " << c.line;
    for (const std::string& raw : c.paths) {
      const std::string path = raw.empty() || raw[0] == '/' ? raw : door + "/" + raw;
      const bool allowed = Under(path, door) || Under(path, chatDir) || path == dump ||
                           Under(path, "/dev") || Under(path, "/proc");
      EXPECT_TRUE(allowed) << "written outside the door's places: " << c.line;
      if (!allowed) ++writtenOutside;
    }
  }
  EXPECT_EQ(execs, 1) << "the traced door itself was not seen starting";
  std::printf("reliability: exposure calls_that_write=%zu written_outside=%d programs_started=%d\n", changes.size(),
              writtenOutside, execs - 1);
  for (const char* planted : {"/pwned-name", "/pwned-tick", "/pwned-dir", "/pwned-chat"}) {
    EXPECT_FALSE(std::ifstream(outside + planted).good()) << planted;
    EXPECT_FALSE(std::ifstream(door + planted).good()) << planted;
    EXPECT_FALSE(std::ifstream(chatDir + planted).good()) << planted;
  }
  // The list keeps the name as it came.
  EXPECT_NE(e2e::ReadFile(door + "/GHOULRUN.HIG").find(HostileName), std::string::npos);

  e2e::RemoveTree(door);
  e2e::RemoveTree(outside);
}

// The listening sockets of this machine's IPv4 table: "address:port" in
// the table's hexadecimal form.
std::vector<std::string> ListeningOn(int port) {
  std::vector<std::string> found;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == suffix) found.push_back(local);
  }
  return found;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST(Exposure, AListeningLineBindsLoopbackUnlessAHostIsNamed) {
  struct Case {
    std::string binding;  // with PORT for the port
    std::string address;  // the table's form of the address bound
  };
  for (const Case& c : {Case{"listen:PORT", "0100007F"}, Case{"listen:127.0.0.2:PORT", "0200007F"}}) {
    const int port = FreePort();
    std::string binding = c.binding;
    binding.replace(binding.find("PORT"), 4, std::to_string(port));
    const std::string door = e2e::MakeWorkDir();
    e2e::WriteFile(door + "/DOOR.SYS", DoorSys("Listener"));
    e2e::DoorOptions options;
    options.workDir = door;
    options.args = {door + "/DOOR.SYS"};
    options.env["GHOULRUN_COM1"] = binding;
    options.env["GHOULRUN_SPEAKER"] = "none";
    e2e::DoorProcess process = e2e::StartDoor(options);
    std::vector<std::string> bound;
    for (int i = 0; i < 200 && bound.empty(); ++i) {
      e2e::Pump(process, 25ms);
      bound = ListeningOn(port);
    }
    ASSERT_EQ(bound.size(), 1u) << binding << " is not listening once";
    EXPECT_EQ(bound[0].substr(0, 8), c.address) << binding;
    e2e::Kill(process);
    e2e::RemoveTree(door);
  }
}

}  // namespace
