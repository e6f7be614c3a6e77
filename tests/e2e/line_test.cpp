// The real door on a real line: started from a DOOR.SYS or DORINFO1.DEF
// with COM1 bound to a socket or a pseudo-terminal, the sysop's screen on
// the harness's pty, and a caller played by @xterm/headless (the node
// script tests/node/caller.js) or by Debian's telnet client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::Caller;
using e2e::FreePort;

std::string DoorSys(const std::string& graphics, const std::string& bbsLine35) {
  return e2e::DoorSysText({{10, "LINE TESTER"}, {20, graphics}, {35, bbsLine35}});
}

std::string Dorinfo(const std::string& bbsName, const std::string& graphics) {
  return bbsName + "\r\nSYS\r\nOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nLINE\r\nTESTER\r\nHere\r\n" +
         graphics + "\r\n100\r\n30\r\n";
}


// A terminal's mode as a comparable text: the flags that raw mode changes.
std::string ModeOf(int fd) {
  struct termios t{};
  if (tcgetattr(fd, &t) != 0) return "tcgetattr failed";
  char text[160];
  snprintf(text, sizeof text, "iflag=%o oflag=%o cflag=%o lflag=%o vmin=%d vtime=%d",
           static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
           static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag), t.c_cc[VMIN],
           t.c_cc[VTIME]);
  return text;
}

// The harness closes its side of a door's terminal once the door has
// ended; a terminal's mode is read later through a second descriptor on
// its master, which keeps the pseudo-terminal (and its mode) alive.
struct KeptMaster {
  int fd = -1;
  explicit KeptMaster(int master) : fd(dup(master)) {}
  ~KeptMaster() {
    if (fd >= 0) close(fd);
  }
  std::string Mode() const { return ModeOf(fd); }
};

// The mode a new pseudo-terminal starts in (cooked: echo, line editing,
// signals, CR/LF mapping), as the harness's own terminal started.
std::string NewPtyMode() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  std::string mode = ModeOf(slave);
  close(master);
  close(slave);
  return mode;
}

// Starts the door as most Linux BBSes start a native door: its stdin and
// stdout (and controlling terminal) are the caller's pseudo-terminal, in
// the mode the BBS left it, and GHOULRUN_COM1=stdio. The sysop's screen is
// `local` (a tty path, or none); `localMaster` is read for its output.
e2e::DoorProcess StartStdioDoor(const std::string& workDir, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, int callerSlave,
                                int localMaster) {
  e2e::DoorOptions options;
  options.workDir = workDir;
  options.args = args;
  options.env = env;
  return e2e::StartDoorOnTerminal(options, callerSlave, localMaster);
}

class LineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    e2e::Kill(door);
    caller.Stop();
    if (!workDir.empty()) e2e::RemoveTree(workDir);
    if (ptySlave >= 0) close(ptySlave);
  }

  void StartDoorWith(const std::string& dropName, const std::string& dropText,
                     const std::string& com1) {
    workDir = e2e::MakeWorkDir();
    e2e::WriteFile(workDir + "/" + dropName, dropText);
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.args = {dropName};
    options.env["GHOULRUN_COM1"] = com1;
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "7";
    options.env["GHOULRUN_SCREEN_DUMP"] = workDir + "/screen.bin";
    door = e2e::StartDoor(options);
  }

  // A tcp: binding: the caller listens, the door connects to it.
  void StartOverTcp(const std::string& dropName, const std::string& dropText) {
    ASSERT_TRUE(caller.Start({"--listen", "0"}));
    std::string portLine = caller.Line();
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    StartDoorWith(dropName, dropText, "tcp:127.0.0.1:" + portLine.substr(5));
    ASSERT_EQ(caller.Line(), "CONNECTED");
  }

  // The caller passes the intro's pause with a blank (no menu key).
  void CallerPassesIntro() {
    ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen() << door.output;
    caller.Send(" ");
  }

  // Quits from the menu and checks the goodbye and the exit code.
  void QuitAndExpectGoodbye(const std::string& bbsName) {
    caller.Send("Q");
    std::string goodbye = "\x1b[24;1HReturning to " + bbsName + "...";
    EXPECT_TRUE(caller.WaitRaw(goodbye)) << caller.Screen();
    EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
    std::string raw = caller.Raw();
    ASSERT_GE(raw.size(), goodbye.size());
    EXPECT_EQ(raw.substr(raw.size() - goodbye.size()), goodbye);
  }

  e2e::DoorProcess door;
  Caller caller;
  std::string workDir;
  int ptySlave = -1;
};

TEST_F(LineTest, DoorSysOverTcpAnswersTheProbeReachesTheMenuAndQuits) {
  StartOverTcp("DOOR.SYS", DoorSys("NG", "Crypt Line BBS"));
  ASSERT_TRUE(caller.WaitScreen("Do you have it? (y/n)")) << caller.Screen() << door.output;
  // The emulator answered the cursor-position request; its report must not
  // have reached the question as an answer.
  caller.Send("y");
  EXPECT_TRUE(caller.WaitRaw("The dead do not rest here.")) << "the intro";
  CallerPassesIntro();
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen();
  std::string raw = caller.Raw();
  EXPECT_EQ(raw.find("[6n Ghoulrun needs ANSI emulation. Do you have it? (y/n) "),
            raw.find("\x1b[6n") + 1);
  QuitAndExpectGoodbye("Crypt Line BBS");
  // The sysop saw the same menu, and the goodbye on row 24.
  e2e::ScreenImage sysop = e2e::ReadScreenDump(workDir + "/screen.bin");
  ASSERT_TRUE(sysop.valid);
  std::string rows;
  for (int r = 1; r <= 25; ++r) rows += sysop.Row(r) + "\n";
  EXPECT_NE(rows.find("Play a game"), std::string::npos) << rows;
  EXPECT_EQ(sysop.Row(24).rfind("Returning to Crypt Line BBS...", 0), 0u) << rows;
}

TEST_F(LineTest, DorinfoOverAPseudoTerminal) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  struct termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  ASSERT_TRUE(caller.Start({"--fd", "3"}, master));
  close(master);
  ASSERT_EQ(caller.Line(), "CONNECTED");
  StartDoorWith("DORINFO1.DEF", Dorinfo("Pty Crypt BBS", "0"), name);
  ptySlave = slave;  // kept open until the end, so the caller never sees EIO early
  ASSERT_TRUE(caller.WaitScreen("Do you have it? (y/n)")) << caller.Screen() << door.output;
  caller.Send("Y");
  CallerPassesIntro();
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen();
  QuitAndExpectGoodbye("Pty Crypt BBS");
}

// After a hang-up the sysop's terminal (the harness's pty) is given back in
// the mode it had: the door's raw mode undone.
TEST_F(LineTest, HangUpAtTheMenuEndsTheCall) {
  StartOverTcp("DOOR.SYS", DoorSys("GR", "Crypt Line BBS"));
  // Here the sysop passes the intro at his keyboard, through the call guard.
  ASSERT_TRUE(e2e::PassIntro(door, 15s)) << door.output;
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen() << door.output;
  KeptMaster sysop(door.master);
  EXPECT_NE(sysop.Mode(), NewPtyMode()) << "the door never put its terminal in raw mode";
  caller.Command("hangup");
  EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
  EXPECT_EQ(sysop.Mode(), NewPtyMode()) << "the sysop's terminal left in raw mode";
}

TEST_F(LineTest, HangUpAtTheAnsiQuestionEndsTheCall) {
  StartOverTcp("DORINFO1.DEF", Dorinfo("Pty Crypt BBS", "0"));
  ASSERT_TRUE(caller.WaitScreen("Do you have it? (y/n)")) << caller.Screen() << door.output;
  KeptMaster sysop(door.master);
  caller.Command("hangup");
  EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
  EXPECT_EQ(sysop.Mode(), NewPtyMode()) << "the sysop's terminal left in raw mode";
}

TEST_F(LineTest, DorinfoOverASocketReachesTheMenuAndQuits) {
  StartOverTcp("DORINFO1.DEF", Dorinfo("Socket Crypt BBS", "1"));
  CallerPassesIntro();
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen() << door.output;
  QuitAndExpectGoodbye("Socket Crypt BBS");
}

// The most common way on Linux: COM1=stdio, the door's stdin/stdout the
// caller's pseudo-terminal in cooked mode; the sysop's screen on another
// pty, or none. Both terminals get their mode back at the end.
TEST_F(LineTest, DoorSysOverStdioOnAPseudoTerminal) {
  for (bool withLocal : {true, false}) {
    SCOPED_TRACE(withLocal ? "sysop screen on a pty" : "no sysop screen");
    int callerMaster = -1, callerSlave = -1;
    ASSERT_EQ(openpty(&callerMaster, &callerSlave, nullptr, nullptr, nullptr), 0);
    const std::string callerMode = ModeOf(callerSlave);
    int localMaster = -1, localSlave = -1;
    char localName[128] = {};
    std::string localMode;
    if (withLocal) {
      struct winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      ASSERT_EQ(openpty(&localMaster, &localSlave, localName, nullptr, &ws), 0);
      localMode = ModeOf(localSlave);
    }
    Caller stdioCaller;
    ASSERT_TRUE(stdioCaller.Start({"--fd", "3"}, callerMaster));
    KeptMaster callerSide(callerMaster);
    close(callerMaster);
    KeptMaster sysopSide(withLocal ? localMaster : -1);
    ASSERT_EQ(stdioCaller.Line(), "CONNECTED");

    std::string dir = e2e::MakeWorkDir();
    e2e::WriteFile(dir + "/DOOR.SYS", DoorSys("GR", "Stdio Crypt BBS"));
    std::map<std::string, std::string> env = {{"GHOULRUN_COM1", "stdio"},
                                              {"GHOULRUN_SPEAKER", "none"},
                                              {"GHOULRUN_SEED", "7"},
                                              {"GHOULRUN_LOCAL", withLocal ? localName : "none"}};
    e2e::DoorProcess stdioDoor = StartStdioDoor(dir, {"DOOR.SYS"}, env, callerSlave, localMaster);

    EXPECT_TRUE(stdioCaller.WaitScreen("press any key", 15000)) << stdioCaller.Screen();
    EXPECT_NE(callerSide.Mode(), callerMode) << "the caller's terminal is still cooked";
    stdioCaller.Send(" ");
    EXPECT_TRUE(stdioCaller.WaitScreen("Play a game", 15000)) << stdioCaller.Screen();
    stdioCaller.Send("Q");
    const std::string goodbye = "\x1b[24;1HReturning to Stdio Crypt BBS...";
    EXPECT_TRUE(stdioCaller.WaitRaw(goodbye)) << stdioCaller.Screen();
    EXPECT_EQ(e2e::WaitForExit(stdioDoor, 10s), 0) << stdioDoor.output;
    std::string raw = stdioCaller.Raw();
    ASSERT_GE(raw.size(), goodbye.size());
    EXPECT_EQ(raw.substr(raw.size() - goodbye.size()), goodbye) << "something after the goodbye";
    EXPECT_EQ(callerSide.Mode(), callerMode) << "the caller's terminal left in raw mode";
    if (withLocal) {
      EXPECT_TRUE(e2e::Shows(stdioDoor.output, "Returning to Stdio Crypt BBS..."))
          << "the sysop's screen did not mirror the call";
      EXPECT_EQ(sysopSide.Mode(), localMode) << "the sysop's terminal left in raw mode";
    }
    e2e::Kill(stdioDoor);
    stdioCaller.Stop();
    close(callerSlave);
    if (localSlave >= 0) close(localSlave);
    e2e::RemoveTree(dir);
  }
}

// The game's own waits meet a lost carrier too: the pause, and the [Enter]
// after the game.
TEST_F(LineTest, HangUpDuringThePauseEndsTheCall) {
  StartOverTcp("DOOR.SYS", DoorSys("GR", "Crypt Line BBS"));
  CallerPassesIntro();
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen() << door.output;
  caller.Send("P");
  ASSERT_TRUE(caller.WaitScreen("\u2580\u2580\u2580\u2580", 15000)) << caller.Screen();
  caller.Send("P");
  ASSERT_TRUE(caller.WaitRaw("\x1b[24;1H\x1b[37m[Paused]")) << caller.Screen();
  caller.Command("hangup");
  EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
}

TEST_F(LineTest, HangUpAtTheEnterPromptAfterQuittingEndsTheCall) {
  StartOverTcp("DOOR.SYS", DoorSys("GR", "Crypt Line BBS"));
  CallerPassesIntro();
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen() << door.output;
  caller.Send("P");
  ASSERT_TRUE(caller.WaitScreen("\u2580\u2580\u2580\u2580", 15000)) << caller.Screen();
  caller.Send("Q");
  ASSERT_TRUE(caller.WaitRaw("[Enter]", 15000)) << caller.Screen();
  caller.Command("hangup");
  EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
}

TEST_F(LineTest, TelnetClientReachesTheMenuThroughListen) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "telnet is not installed";
  int port = FreePort();
  StartDoorWith("DOOR.SYS", DoorSys("GR", "Telnet Crypt BBS"),
                "listen:127.0.0.1:" + std::to_string(port));
  // Debian's telnet on a terminal of its own, retried until the door listens.
  e2e::DoorProcess telnet;
  for (int attempt = 0; attempt < 50; ++attempt) {
    struct winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid_t pid = forkpty(&telnet.master, nullptr, nullptr, &ws);
    if (pid == 0) {
      execl("/usr/bin/telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    telnet.pid = pid;
    fcntl(telnet.master, F_SETFL, fcntl(telnet.master, F_GETFL) | O_NONBLOCK);
    if (e2e::WaitForOutput(telnet, "press any key", 5s)) break;
    if (telnet.output.find("Connected") != std::string::npos) break;
    e2e::Kill(telnet);
    telnet = {};
    usleep(100000);
  }
  ASSERT_TRUE(e2e::WaitForOutput(telnet, "press any key", 15s)) << telnet.output;
  e2e::SendKeys(telnet, " ");
  ASSERT_TRUE(e2e::WaitForOutput(telnet, "Play a game", 15s)) << telnet.output;
  e2e::SendKeys(telnet, "q");
  EXPECT_TRUE(e2e::WaitForOutput(telnet, "Returning to Telnet Crypt BBS...", 10s))
      << telnet.output;
  EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
  e2e::Kill(telnet);
}

}  // namespace
