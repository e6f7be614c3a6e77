// The door as a door game server: systemd-socket-activate --accept starts
// one real door per RLogin connection on the accepted socket, as the
// socket unit and inetd do. Many callers at once with nodes of their own,
// boards refused and accepted by the allow list, bad hand-shakes; no node
// and no door is left behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"
#include "tests/exec_door.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string Nul(1, '\0');
std::string Handshake(const std::string& client, const std::string& server, const std::string& terminal) {
  return Nul + client + Nul + server + Nul + terminal + Nul;
}
// sha256("dove-secret"), as sha256sum gives it.
const char DoveDigest[] = "sha256:96fb054dc5f2a6bc667050337e3cd2c27281526e91cbc8b4fe21024dad4ec921";
const std::string Refused = "\x01Ghoulrun: calls from here are not accepted.\r\n";

// A door game server on a loopback port: systemd-socket-activate with a
// door per connection, in its own door folder.
class RloginServer {
 public:
  // `door`: the door's command line (DIR stands for the door folder).
  explicit RloginServer(const std::vector<std::string>& env = {},
                        const std::vector<std::string>& door = {GHOULRUN_BINARY, "-L", "stdio,rlogin"})
      : dir(e2e::MakeWorkDir()) {
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) Start(env, door);
  }
  ~RloginServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    // The doors it started end with their callers' connections.
    e2e::RemoveTree(dir);
  }
  RloginServer(const RloginServer&) = delete;
  RloginServer& operator=(const RloginServer&) = delete;

  // The doors still running (the server's children).
  int Doors() const { return e2e::ChildCount(pid); }
  bool NoDoorsWithin(std::chrono::seconds patience) const { return e2e::NoChildrenWithin(pid, patience); }
  std::string Log() const { return e2e::ReadFile(dir + "/ghoulrun.log"); }

  std::string dir;
  pid_t pid = -1;
  int port = 0;

 private:
  void Start(const std::vector<std::string>& extraEnv, const std::vector<std::string>& door) {
    // A port that was free a moment ago; taken meanwhile, the next try.
    const int candidate = e2e::FreePort();
    if (candidate == 0) return;
    // What it says goes to a file of the folder (a pipe closed later would
    // end it with SIGPIPE at its next message).
    const std::string said = dir + "/socket-activate.txt";
    std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "-l",
                                     "127.0.0.1:" + std::to_string(candidate), "--accept", "--inetd",
                                     "-E", "GHOULRUN_LOCAL=none", "-E", "GHOULRUN_SPEAKER=none",
                                     "-E", "GHOULRUN_LOG=" + dir + "/ghoulrun.log"};
    for (const std::string& e : extraEnv) {
      argv.push_back("-E");
      argv.push_back(e);
    }
    for (std::string word : door) {
      if (size_t at = word.find("DIR"); at != std::string::npos) word.replace(at, 3, dir);
      argv.push_back(word);
    }
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0) _exit(127);
      dup2(out, 2);
      ExecWith(argv, {"PATH=/usr/bin:/bin"});
    }
    // It says where it listens once the socket is bound, or ends.
    const auto until = Clock::now() + 10s;
    while (e2e::ReadFile(said).find("Listening on") == std::string::npos && Clock::now() < until &&
           waitpid(child, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(10ms);
    if (e2e::ReadFile(said).find("Listening on") == std::string::npos) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
      return;
    }
    pid = child;
    port = candidate;
  }
};

// One caller's connection to the server.
struct Caller {
  int fd = -1;
  std::string seen;
  bool ended = false;

  explicit Caller(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Caller() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool Send(const std::string& bytes) {
    return fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `text` has come, the door closed the connection, or the time is up.
  bool WaitFor(const std::string& text, std::chrono::seconds patience = 20s) {
    const auto until = Clock::now() + patience;
    while (seen.find(text) == std::string::npos && !ended && Clock::now() < until) Read(50);
    return seen.find(text) != std::string::npos;
  }
  bool WaitForEnd(std::chrono::seconds patience = 20s) {
    const auto until = Clock::now() + patience;
    while (!ended && Clock::now() < until) Read(50);
    return ended;
  }
  void Read(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, ms) <= 0) return;
    char buffer[8192];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) ended = true;
    else seen.append(buffer, static_cast<size_t>(n));
  }
};

// "start: node N, caller "NAME", ..." lines of the log: node by name.
std::map<std::string, int> StartedNodes(const std::string& log) {
  std::map<std::string, int> nodes;
  std::regex start("start: node ([0-9]+), caller \"([^\"]*)\", RLogin from");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), start); it != std::sregex_iterator(); ++it)
    nodes[(*it)[2]] = std::stoi((*it)[1]);
  return nodes;
}

}  // namespace

TEST(RloginServer, ManyCallersAtOnceEachOnANodeOfItsOwn) {
  RloginServer server;
  ASSERT_GT(server.port, 0) << "systemd-socket-activate did not listen";
  constexpr int Callers = 24;
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < Callers; ++i) {
    callers.push_back(std::make_unique<Caller>(server.port));
    ASSERT_GE(callers.back()->fd, 0);
    ASSERT_TRUE(callers.back()->Send(Handshake("caller" + std::to_string(i), "caller", "ansi-bbs/38400")));
  }
  // Every one is answered with the one NUL, then the intro, no question.
  for (auto& c : callers) {
    ASSERT_TRUE(c->WaitFor("press any key")) << c->seen.substr(0, 200);
    EXPECT_EQ(c->seen[0], '\0');
    EXPECT_EQ(c->seen.find("ANSI"), std::string::npos);  // an ANSI terminal is not asked
    EXPECT_EQ(c->seen.find("\xff\xfb"), std::string::npos);  // no telnet
  }
  // All are in at once: the nodes are told apart by their locks.
  std::map<std::string, int> nodes = StartedNodes(server.Log());
  ASSERT_EQ(nodes.size(), static_cast<size_t>(Callers)) << server.Log();
  std::set<int> distinct;
  for (const auto& [name, node] : nodes) distinct.insert(node);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(Callers));
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), Callers);
  EXPECT_EQ(nodes.count("caller7 [LOCAL]"), 1u);
  for (auto& c : callers) ASSERT_TRUE(c->Send(" "));
  for (auto& c : callers) ASSERT_TRUE(c->WaitFor("uit")) << c->seen.substr(c->seen.size() > 300 ? c->seen.size() - 300 : 0);
  for (auto& c : callers) ASSERT_TRUE(c->Send("Q"));
  for (auto& c : callers) {
    EXPECT_TRUE(c->WaitFor("Returning to LOCAL..."));
    EXPECT_TRUE(c->WaitForEnd());
  }
  EXPECT_TRUE(server.NoDoorsWithin(20s));

  // A door that is killed frees its node: the next caller gets node 1.
  {
    Caller first(server.port);
    ASSERT_TRUE(first.Send(Handshake("killed", "", "ansi")));
    ASSERT_TRUE(first.WaitFor("press any key"));
    ASSERT_TRUE(server.Doors() == 1);
    std::ifstream in("/proc/" + std::to_string(server.pid) + "/task/" + std::to_string(server.pid) + "/children");
    pid_t door = 0;
    in >> door;
    ASSERT_GT(door, 0);
    kill(door, SIGKILL);
    EXPECT_TRUE(first.WaitForEnd());
  }
  EXPECT_TRUE(server.NoDoorsWithin(20s));
  Caller next(server.port);
  ASSERT_TRUE(next.Send(Handshake("next", "", "ansi")));
  ASSERT_TRUE(next.WaitFor("press any key"));
  EXPECT_EQ(StartedNodes(server.Log())["next [LOCAL]"], 1);
}

TEST(RloginServer, TheAllowListDecidesAndTheBoardIsTheEntrys) {
  struct Case {
    const char* what;
    std::string list;
    std::string handshake;
    bool accepted;
    std::string logged;  // accepted: the start line's caller; refused: the reason
  } cases[] = {
      {"loopback not listed", "DOVE 192.0.2.0/24\n", Handshake("ann", "", "ansi"), false,
       "127.0.0.1 is on no line of the allow list"},
      {"a wrong secret", "DOVE 127.0.0.1 secret=" + std::string(DoveDigest) + "\n",
       Handshake("ann", "guessed-pw", "ansi"), false, "127.0.0.1 did not give the secret of [DOVE]"},
      {"the secret, and a typed tag that is not trusted",
       "DOVE 127.0.0.1 secret=" + std::string(DoveDigest) + "\n", Handshake("[EVIL]SysOp", "dove-secret", "ansi"),
       true, "caller \"SysOp [DOVE]\""},
      {"password first, a door code", "FSX 127.0.0.0/8 order=password-first\n",
       Handshake("pw", "SysOp", "xtrn=GHOUL"), true, "caller \"SysOp [FSX]\""},
      {"a list that cannot be read", "", Handshake("ann", "", "ansi"), false, "cannot be used"},
      {"a list with a secret in the clear", "DOVE 127.0.0.1 secret=dove-secret\n", Handshake("ann", "", "ansi"),
       false, "line 1: a secret is given once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RloginServer server({"GHOULRUN_ALLOW_LIST=boards.allow"});
    ASSERT_GT(server.port, 0);
    if (!c.list.empty()) e2e::WriteFile(server.dir + "/boards.allow", c.list);
    Caller caller(server.port);
    ASSERT_TRUE(caller.Send(c.handshake));
    if (c.accepted) {
      // A door code says nothing of the terminal: the door asks.
      if (c.handshake.find("xtrn=") != std::string::npos) {
        ASSERT_TRUE(caller.WaitFor("(y/n)")) << caller.seen;
        caller.Send("y");
      }
      ASSERT_TRUE(caller.WaitFor("press any key")) << caller.seen;
      EXPECT_EQ(caller.seen[0], '\0');
      caller.Close();
    } else {
      EXPECT_TRUE(caller.WaitForEnd()) << caller.seen;
      EXPECT_EQ(caller.seen, c.list.find("secret=dove") != std::string::npos || c.list.empty()
                                 ? "\x01Ghoulrun: this server takes no calls now.\r\n"
                                 : Refused);
    }
    EXPECT_TRUE(server.NoDoorsWithin(20s));
    const std::string log = server.Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The secret, right or wrong, is never in the log.
    EXPECT_EQ(log.find("dove-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("guessed-pw"), std::string::npos) << log;
    if (c.handshake.find("[EVIL]") != std::string::npos) {
      EXPECT_NE(log.find("typed [EVIL]"), std::string::npos) << log;
    }
    if (c.handshake.find("xtrn=") != std::string::npos) {
      EXPECT_NE(log.find("door code ghoul"), std::string::npos) << log;
    }
  }
}

TEST(RloginServer, BadHandshakesAreRefusedAndLeaveNoNodeBehind) {
  RloginServer server;
  ASSERT_GT(server.port, 0);
  const std::string badHandshake = "\x01Ghoulrun: no RLogin hand-shake.\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool hangUp;        // the caller closes after sending
    bool slow;          // one byte at a time
    std::string reply;  // what the caller gets, whole (refused) or first (accepted)
    const char* logged;
  } cases[] = {
      {"cut short", Nul + "bob" + Nul + "bo", true, false, badHandshake, "ended the hand-shake early"},
      {"too long", Nul + std::string(5000, 'n'), false, false, badHandshake, "a hand-shake field too long"},
      {"no NUL at the end", Nul + "bob" + Nul + "bob" + Nul + "ansi", false, false, badHandshake,
       "did not finish the hand-shake in time"},
      {"a telnet client", "\xff\xfd\x01\xff\xfb\x18", false, false, badHandshake, "sent no RLogin hand-shake"},
      {"nothing at all", "", false, false, badHandshake, "did not finish the hand-shake in time"},
      {"no name", Handshake("", "x", "ansi"), false, false, "\x01Ghoulrun: no user name was given.\r\n",
       "gave no user name"},
      {"a name of control bytes", Handshake("\x1b\x07\x01", "x", "ansi"), false, false,
       "\x01Ghoulrun: no user name was given.\r\n", "gave no user name"},
      {"slowly, byte by byte", Handshake("slow", "", "ansi"), false, true, Nul, "user slow"},
      {"a terminal of garbage", Handshake("garb", "", "\x1b]\xff/\x01zz"), false, false, Nul, "user garb"},
      {"a name of 1,000 characters", Handshake(std::string(1000, 'n'), "", ""), false, false, Nul,
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn [LOCAL]\""},
  };
  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<std::thread> slow;
  for (const Case& c : cases) {
    callers.push_back(std::make_unique<Caller>(server.port));
    Caller& caller = *callers.back();
    ASSERT_GE(caller.fd, 0);
    if (c.slow) {
      slow.emplace_back([&caller, bytes = c.bytes] {
        for (char b : bytes) {
          caller.Send(std::string(1, b));
          std::this_thread::sleep_for(30ms);
        }
      });
    } else if (!c.bytes.empty()) {
      ASSERT_TRUE(caller.Send(c.bytes));
    }
    if (c.hangUp) shutdown(caller.fd, SHUT_WR);
  }
  for (auto& t : slow) t.join();
  for (size_t i = 0; i < callers.size(); ++i) {
    const Case& c = cases[i];
    Caller& caller = *callers[i];
    SCOPED_TRACE(c.what);
    if (c.reply == Nul) {
      // Accepted: a terminal that says nothing known is asked about ANSI;
      // the caller answers, sees the intro and hangs up.
      if (!c.slow) {
        EXPECT_TRUE(caller.WaitFor("(y/n)")) << caller.seen;
        caller.Send("y");
      }
      EXPECT_TRUE(caller.WaitFor("press any key")) << caller.seen;
      EXPECT_EQ(caller.seen[0], '\0');
      caller.Close();
    } else {
      EXPECT_TRUE(caller.WaitForEnd(30s));
      EXPECT_EQ(caller.seen, c.reply);
    }
  }
  EXPECT_TRUE(server.NoDoorsWithin(30s));
  const std::string log = server.Log();
  for (const Case& c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
  // The long name is cut so that "name [TAG]" fits the name's 50 characters.
  EXPECT_NE(log.find("caller \"" + std::string(42, 'n') + " [LOCAL]\""), std::string::npos) << log;
  // No node was left held: the next caller is node 1.
  Caller next(server.port);
  ASSERT_TRUE(next.Send(Handshake("after", "", "ansi")));
  ASSERT_TRUE(next.WaitFor("press any key"));
  EXPECT_EQ(StartedNodes(server.Log())["after [LOCAL]"], 1);
}

// The socket unit's service and the inetd line that the package ships: the
// door they start (the installed path and folder stand for the built door
// and a test folder) serves a call in the folder they name, not where it
// was started.
TEST(RloginServer, TheShippedServiceAndInetdLinesServeACall) {
  const std::string shipped = std::string(GHOULRUN_SOURCE_DIR) + "/data/server/";
  auto words = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w == "/usr/bin/ghoulrun" ? GHOULRUN_BINARY : w == "/var/games/ghoulrun" ? "DIR" : w);
    return out;
  };
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> unitEnv;
  {
    std::istringstream unit(e2e::ReadFile(shipped + "ghoulrun-rlogin@.service"));
    for (std::string line; std::getline(unit, line);) {
      if (line.rfind("ExecStart=", 0) == 0) commands.push_back(words(line.substr(10)));
      if (line.rfind("Environment=", 0) == 0) unitEnv.push_back(line.substr(12));
    }
  }
  {
    std::istringstream inetd(e2e::ReadFile(shipped + "ghoulrun-rlogin.inetd"));
    for (std::string line; std::getline(inetd, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> w = words(line);
      ASSERT_GE(w.size(), 7u) << line;
      EXPECT_EQ(w[0] + " " + w[1] + " " + w[2] + " " + w[3], "login stream tcp nowait") << line;
      // The program, then its argv from argv[0] on: /usr/bin/env env ...
      std::vector<std::string> run = {w[5]};
      run.insert(run.end(), w.begin() + 7, w.end());
      commands.push_back(run);
    }
  }
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    RloginServer server(unitEnv, command);
    ASSERT_GT(server.port, 0);
    Caller caller(server.port);
    ASSERT_TRUE(caller.Send(Handshake("unit", "", "ansi")));
    ASSERT_TRUE(caller.WaitFor("press any key")) << caller.seen;
    caller.Close();
    EXPECT_TRUE(server.NoDoorsWithin(20s));
    EXPECT_NE(server.Log().find("caller \"unit [LOCAL]\""), std::string::npos) << server.Log();
  }
}

// Debian's own rlogin client (rsh-redone-client) on a terminal: the standard
// order, its local user as the client user name and -l's name as the server
// user name, which the board's line takes as its secret.
TEST(RloginServer, ARealRloginClientIsMetByItsLocalUsersName) {
  if (access("/usr/bin/rlogin", X_OK) != 0) GTEST_SKIP() << "no rlogin client (rsh-redone-client)";
  RloginServer server({"GHOULRUN_ALLOW_LIST=boards.allow"});
  ASSERT_GT(server.port, 0);
  e2e::WriteFile(server.dir + "/boards.allow", "DOVE 127.0.0.1 secret=" + std::string(DoveDigest) + "\n");
  int master = -1;
  pid_t client = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(client, 0);
  if (client == 0)
    ExecWith({"/usr/bin/rlogin", "-l", "dove-secret", "-p", std::to_string(server.port), "127.0.0.1"},
             {"PATH=/usr/bin:/bin", "TERM=ansi"});
  std::string seen;
  const auto until = Clock::now() + 20s;
  while (seen.find("press any key") == std::string::npos && Clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  close(master);
  EXPECT_NE(seen.find("press any key"), std::string::npos) << seen;
  EXPECT_TRUE(server.NoDoorsWithin(20s));
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  const std::string log = server.Log();
  EXPECT_NE(log.find("caller \"" + std::string(me->pw_name) + " [DOVE]\""), std::string::npos) << log;
  EXPECT_NE(log.find("terminal ansi/"), std::string::npos) << log;
  EXPECT_EQ(log.find("dove-secret"), std::string::npos) << log;
}

