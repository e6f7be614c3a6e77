// The real door started the way today's BBS software starts a native door,
// with a drop file as that software writes it: a cooked pseudo-terminal on
// stdio with an LF-only DOOR.SYS and SIGHUP at the hang-up (Synchronet,
// ENiGMA½ io: stdio, WWIV, Mystic); a loopback port the door connects back
// to, given on the command line (ENiGMA½ io: socket); an inherited telnet
// socket named by -H (Synchronet socket mode, WWIV, Maximus). Each run's log
// is read too: the start names the line, the end the reason and exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bbs_launch.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

using e2e::Caller;

// DOOR.SYS with `end` after each line: Synchronet writes LF alone on Unix,
// ENiGMA½ CR LF; line 1 the port, 2 the speed, 10 the caller, 19 minutes
// left, 20 the graphics, 35 what that BBS puts there.
std::string DoorSys(const std::string& end, const std::string& caller, const std::string& line35) {
  return e2e::DoorSysText({{2, "57600"}, {4, "1"}, {10, caller}, {18, "15360"}, {19, "256"}, {35, line35}}, end);
}

class Launch_ : public ::testing::Test {
 protected:
  void SetUp() override { workDir = e2e::MakeWorkDir(); }
  void TearDown() override {
    if (pid > 0) e2e::WaitExit(pid, 1ms);
    caller.Stop();
    e2e::RemoveTree(workDir);
  }
  std::string Log() { return e2e::ReadFile(workDir + "/ghoulrun.log"); }

  // From the intro to the menu, and Q to the goodbye.
  void PlayToTheMenu() {
    ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen();
    caller.Send(" ");
    ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen();
  }

  std::string workDir;
  pid_t pid = -1;
  Caller caller;
};

// Synchronet's "standard" I/O (and ENiGMA½ io: stdio, WWIV STDIO, Mystic):
// the caller's pty, cooked, on stdin/stdout/stderr and as the controlling
// terminal; DOOR.SYS with LF alone; the node on the command line. The
// caller hangs up: the BBS sends SIGHUP and the door ends as on a lost
// carrier, exit code 0. Nothing but the door's screens reaches the pty.
TEST_F(Launch_, StdioOnACookedPtyWithAnLfOnlyDoorSysEndsOnSighup) {
  // Named as a line, or as the handle -1 that BBSes write for "no socket".
  for (const char* line : {"-L", "-H"}) {
    SCOPED_TRACE(line);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(caller.Start({"--fd", "3"}, master));
    close(master);
    ASSERT_EQ(caller.Line(), "CONNECTED");
    e2e::WriteFile(workDir + "/DOOR.SYS", DoorSys("\n", "Stdio Caller", "Sysop Name"));
    e2e::BbsLaunch l;
    l.args = {"-N", "2", line, std::string(line) == "-L" ? "stdio" : "-1", "DOOR.SYS"};
    l.workDir = workDir;
    l.stdioFd = slave;
    l.controllingTty = true;
    pid = e2e::Launch(l);
    close(slave);
    PlayToTheMenu();
    kill(pid, SIGHUP);
    EXPECT_EQ(e2e::WaitExit(pid), 0);
    pid = -1;
    const std::string log = Log();
    EXPECT_NE(log.find("node 2 "), std::string::npos) << log;
    EXPECT_NE(log.find("start: node 2, caller \"Stdio Caller\", drop file DOOR.SYS, line COM1 stdio"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; exit code 0; call "), std::string::npos) << log;
    caller.Stop();
    unlink((workDir + "/ghoulrun.log").c_str());
  }
}

// ENiGMA½'s io: socket: it listens on a random loopback port and puts it
// into the door's arguments only ({srvPort}); its DOOR.SYS has CR LF, COM1:
// whatever the transport and the sysop's name on line 35.
TEST_F(Launch_, ConnectBackToALoopbackPortGivenOnTheCommandLine) {
  ASSERT_TRUE(caller.Start({"--listen", "0"}));
  const std::string portLine = caller.Line();
  ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
  e2e::WriteFile(workDir + "/DOOR.SYS", DoorSys("\r\n", "Socket Caller", "N/A"));
  const std::string binding = "tcp:127.0.0.1:" + portLine.substr(5);
  e2e::BbsLaunch l;
  l.args = {"--line", binding, "--node", "1", workDir + "/DOOR.SYS"};
  l.workDir = workDir;
  pid = e2e::Launch(l);
  ASSERT_EQ(caller.Line(), "CONNECTED");
  PlayToTheMenu();
  caller.Send("Q");
  EXPECT_TRUE(caller.WaitRaw("Returning to ")) << caller.Screen();
  EXPECT_EQ(e2e::WaitExit(pid), 0);
  pid = -1;
  const std::string log = Log();
  EXPECT_NE(log.find("line COM1 " + binding), std::string::npos) << log;
  EXPECT_NE(log.find("end: the caller quit; exit code 0; call 0:"), std::string::npos) << log;
}

// ENiGMA½ sends SIGHUP before it drops the socket when the caller hangs up:
// the door ends as on a lost carrier, exit code 0, and says so in the log.
TEST_F(Launch_, ConnectBackEndsOnTheSighupBeforeTheSocketCloses) {
  ASSERT_TRUE(caller.Start({"--listen", "0"}));
  const std::string portLine = caller.Line();
  ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
  e2e::WriteFile(workDir + "/DOOR.SYS", DoorSys("\r\n", "Socket Caller", "N/A"));
  e2e::BbsLaunch l;
  l.args = {"-N", "5", "-L", "tcp:127.0.0.1:" + portLine.substr(5), "DOOR.SYS"};
  l.workDir = workDir;
  pid = e2e::Launch(l);
  ASSERT_EQ(caller.Line(), "CONNECTED");
  PlayToTheMenu();
  kill(pid, SIGHUP);
  EXPECT_EQ(e2e::WaitExit(pid), 0);
  pid = -1;
  const std::string log = Log();
  EXPECT_NE(log.find("SIGHUP"), std::string::npos) << log;
  EXPECT_NE(log.find("; exit code 0; call "), std::string::npos) << log;
}

// A line given on the command line wins over the socket a DOOR32.SYS names:
// the file's handle is an open socket, but the caller is on --line's port.
TEST_F(Launch_, TheCommandLinesLineWinsOverDoor32sHandle) {
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  ASSERT_TRUE(caller.Start({"--listen", "0"}));
  const std::string portLine = caller.Line();
  ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
  const std::string handle = std::to_string(other[1]);
  e2e::WriteFile(workDir + "/DOOR32.SYS",
                 "2\r\n" + handle + "\r\n38400\r\nCrypt BBS\r\n1\r\nReal Name\r\nDoor32 Caller\r\n10\r\n60\r\n1\r\n3\r\n");
  const std::string binding = "tcp:127.0.0.1:" + portLine.substr(5);
  e2e::BbsLaunch l;
  l.args = {"-L", binding, "DOOR32.SYS"};
  l.workDir = workDir;
  l.keep = {other[1]};
  pid = e2e::Launch(l);
  close(other[1]);
  ASSERT_EQ(caller.Line(), "CONNECTED");
  PlayToTheMenu();
  caller.Send("Q");
  EXPECT_TRUE(caller.WaitRaw("Returning to Crypt BBS...")) << caller.Screen();
  EXPECT_EQ(e2e::WaitExit(pid), 0);
  pid = -1;
  close(other[0]);
  const std::string log = Log();
  EXPECT_NE(log.find("start: node 3, caller \"Door32 Caller\", drop file DOOR32.SYS, line COM1 " + binding),
            std::string::npos)
      << log;
}

// Synchronet's socket mode, WWIV on Linux and Maximus hand over the
// caller's raw telnet socket as an open descriptor and name it on the
// command line: the door speaks telnet on it (its offer comes first).
TEST_F(Launch_, AnInheritedTelnetSocketNamedByHandle) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The caller's script must not hold the door's end open.
  fcntl(pair[1], F_SETFD, FD_CLOEXEC);
  ASSERT_TRUE(caller.Start({"--fd", "3", "--telnet"}, pair[0]));
  close(pair[0]);
  ASSERT_EQ(caller.Line(), "CONNECTED");
  e2e::WriteFile(workDir + "/DOOR.SYS", DoorSys("\r\n", "Telnet Caller", "Crypt BBS"));
  const std::string handle = std::to_string(pair[1]);
  e2e::BbsLaunch l;
  l.args = {"-H", handle, "-N", "4", "DOOR.SYS"};
  l.workDir = workDir;
  l.keep = {pair[1]};
  pid = e2e::Launch(l);
  close(pair[1]);
  PlayToTheMenu();
  // The caller's end goes with its process (a descriptor that node is
  // still reading cannot be closed under the read).
  caller.Stop();
  EXPECT_EQ(e2e::WaitExit(pid), 0);
  pid = -1;
  const std::string log = Log();
  EXPECT_NE(log.find("line COM1 fd:" + handle + ",telnet"), std::string::npos) << log;
  EXPECT_NE(log.find("end: carrier lost; exit code 0"), std::string::npos) << log;
}

// WWIV 5.9 on Linux in socket mode writes DOOR32.SYS with comm type 0
// (local) on line 1 while line 2 names the caller's connected socket, and
// line 9 in seconds (here 15060). The door finds the caller on that socket
// with -H %H and without it (standard input is no terminal there), and
// reads line 9 as minutes, as the format says.
TEST_F(Launch_, WwivsDoor32SysWithCommType0AndItsSocket) {
  for (const bool withHandle : {true, false}) {
    SCOPED_TRACE(withHandle ? "with -H" : "without -H");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[1], F_SETFD, FD_CLOEXEC);
    Caller wwivCaller;
    ASSERT_TRUE(wwivCaller.Start({"--fd", "3", "--telnet"}, pair[0]));
    close(pair[0]);
    ASSERT_EQ(wwivCaller.Line(), "CONNECTED");
    const std::string handle = std::to_string(pair[1]);
    e2e::WriteFile(workDir + "/door32.sys",
                   "0\n" + handle + "\n38400\nWWIV 5.9\n1\nWWIV Caller\nWWIV Caller\n10\n15060\n1\n1\n");
    unlink((workDir + "/ghoulrun.log").c_str());
    e2e::BbsLaunch l;
    l.args = {"-N", "1", "door32.sys"};
    if (withHandle) l.args.insert(l.args.begin(), {"-H", handle});
    l.workDir = workDir;
    l.keep = {pair[1]};
    pid = e2e::Launch(l);
    close(pair[1]);
    ASSERT_TRUE(wwivCaller.WaitScreen("press any key", 15000)) << wwivCaller.Screen();
    wwivCaller.Send(" ");
    ASSERT_TRUE(wwivCaller.WaitScreen("Play a game", 15000)) << wwivCaller.Screen();
    wwivCaller.Send("Q");
    EXPECT_TRUE(wwivCaller.WaitRaw("Returning to WWIV 5.9...")) << wwivCaller.Screen();
    EXPECT_EQ(e2e::WaitExit(pid), 0);
    pid = -1;
    wwivCaller.Stop();
    const std::string log = Log();
    EXPECT_NE(log.find("line COM1 fd:" + handle + ",telnet"), std::string::npos) << log;
    if (!withHandle) {
      EXPECT_NE(log.find("door32.sys: the caller's line: the socket " + handle + ", taken as the caller's telnet line"),
                std::string::npos)
          << log;
    }
  }
}

}  // namespace
