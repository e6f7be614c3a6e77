// The sysop's chat over the real door, the caller on a socket: the sysop at
// the node's own pseudo-terminal and at ghoulrun-monitor presses F4, both
// sides talk, and the caller's screen comes back; the chat key at the
// places that cannot hold a chat at once, a flooding caller, a hang-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/socket_caller.h"

namespace {

using namespace std::chrono_literals;

const std::string F4 = "\x1bOS";  // xterm's F4
const std::string ChatHeading = " Chat with the SysOp ";
// The last bytes of the bundled menu screen, after its "(P H I Q)".
const std::string MenuEnd = "P H I Q\x1b[0;1;30;40m)\x1b[0;37;40m: \x1b[0m";
const std::string SysopColour = "\x1b[0;1;33m", CallerColour = "\x1b[0;1;36m";

// What the door never sends: waiting for it reads for the time given.
const std::string Nothing = "\x01\x02never";

struct ChatCall {
  std::string workDir = e2e::MakeWorkDir();
  e2e::SocketCaller caller;

  ~ChatCall() {
    caller.HangUp();
    e2e::Kill(caller.door);
    e2e::RemoveTree(workDir);
  }

  void Start(std::map<std::string, std::string> env = {}, bool writeDoorSys = true) {
    env["GHOULRUN_SEED"] = "5";
    e2e::StartSocketCaller(caller, workDir, "Joe Caller", 3600, env, writeDoorSys);
  }
  // Through the intro to the menu.
  bool AtTheMenu() {
    if (!caller.WaitFor("press any key")) return false;
    caller.Type(" ");
    return caller.WaitFor(MenuEnd);
  }
  // Reads until `text` has come after `mark` bytes of what the caller saw.
  bool CallerSeesAfter(size_t mark, const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (caller.seen.find(text, mark) == std::string::npos && std::chrono::steady_clock::now() < until) {
      caller.WaitFor(Nothing, 50ms);
      e2e::Pump(caller.door, 0ms);
    }
    return caller.seen.find(text, mark) != std::string::npos;
  }
  // Reads for a while from both sides.
  void Settle(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      caller.WaitFor(Nothing, 50ms);
      e2e::Pump(caller.door, 0ms);
    }
  }
  std::string Log() { return e2e::ReadFile(workDir + "/ghoulrun.log"); }
};

TEST(SysopChat, AtTheMenuBothSidesTalkAndTheMenuComesBack) {
  ChatCall call;
  call.Start({{"GHOULRUN_SCREEN_DUMP", "dump.bin"}});
  ASSERT_TRUE(call.AtTheMenu()) << call.caller.seen;
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.caller.WaitFor(ChatHeading));
  ASSERT_TRUE(e2e::WaitForShown(call.caller.door, "Chat with the SysOp"));

  // ';' '<' '=' are F1, F2 and F3 at the waits, and text in the chat.
  e2e::SendKeys(call.caller.door, "Hello; <caller>");
  EXPECT_TRUE(call.caller.WaitFor(SysopColour + "Hello; <caller>")) << call.caller.seen;
  call.caller.Type("hi sysop");
  EXPECT_TRUE(e2e::WaitForShown(call.caller.door, "hi sysop"));
  EXPECT_TRUE(call.caller.WaitFor(CallerColour + "hi sysop")) << "the caller's own echo";

  const size_t mark = call.caller.seen.size();
  e2e::SendKeys(call.caller.door, "\x1b");
  ASSERT_TRUE(call.CallerSeesAfter(mark, MenuEnd)) << "the menu is sent again";
  // F4 ends the chat too; then the caller quits as ever.
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.CallerSeesAfter(mark, ChatHeading));
  const size_t second = call.caller.seen.size();
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.CallerSeesAfter(second, MenuEnd));
  call.Settle(1500ms);
  call.caller.Type("q");
  EXPECT_EQ(e2e::WaitForExit(call.caller.door), 0);
  EXPECT_NE(call.Log().find("the sysop opened the chat"), std::string::npos) << call.Log();
  // The local screen as the call left it: "Chat" gone from the status line.
  const e2e::ScreenImage dump = e2e::ReadScreenDump(call.workDir + "/dump.bin");
  ASSERT_TRUE(dump.valid);
  EXPECT_EQ(dump.Row(25).substr(75, 4), "    ") << dump.Row(25);
}

// A call with 10 seconds left outlives a chat of 12: the time limit does
// not act and the status line's time stands; the sysop's F1 still ends
// the call.
TEST(SysopChat, TheCallersTimeStandsStillWhileTheChatLasts) {
  ChatCall call;
  e2e::WriteCallerDoorSys(call.workDir, "Joe Caller", 10);
  call.Start({{"GHOULRUN_SCREEN_DUMP", "dump.bin"}}, false);
  ASSERT_TRUE(call.AtTheMenu());
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.caller.WaitFor(ChatHeading));
  call.Settle(12000ms);
  ASSERT_LT(call.caller.door.exitStatus, 0) << "the time limit ended the chat";
  e2e::SendKeys(call.caller.door, "\x1bOP");  // F1
  EXPECT_EQ(e2e::WaitForExit(call.caller.door), 3);
  const e2e::ScreenImage dump = e2e::ReadScreenDump(call.workDir + "/dump.bin");
  ASSERT_TRUE(dump.valid);
  // The status line as the chat left it: the time it had when the chat
  // began (ten seconds at most), not one run down below zero.
  const std::string status = dump.Row(25);
  EXPECT_EQ(status.substr(0, 10), "Joe Caller");
  EXPECT_EQ(status.substr(29, 2), "0:") << status;
  EXPECT_EQ(status.substr(39, 35), "F1 = Dump   F2 = Kick   F3 = Screen");
  EXPECT_EQ(status.substr(75, 4), "Chat");
}

TEST(SysopChat, InAGameTheBoardComesBackAndTheGameGoesOn) {
  ChatCall call;
  e2e::WriteOneZombieLevel(call.workDir);
  call.Start();
  ASSERT_TRUE(call.AtTheMenu());
  call.caller.Type("p");
  ASSERT_TRUE(call.caller.WaitFor(std::string(77, '\xDF')));
  call.caller.Type("d");  // left, against the zombie: the firing direction
  call.Settle(500ms);
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.caller.WaitFor(ChatHeading));
  const size_t mark = call.caller.seen.size();
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.CallerSeesAfter(mark, std::string(77, '\xDF'))) << "the board drawn again";
  EXPECT_NE(call.caller.seen.find("\xFE", mark), std::string::npos) << "with the player";
  EXPECT_NE(call.caller.seen.find("A", mark), std::string::npos) << "and the zombie";
  call.caller.Type(" ");  // the shot kills the zombie: the level is cleared
  EXPECT_TRUE(call.CallerSeesAfter(mark, "Elapsed time:"));
}

TEST(SysopChat, InTheGamesPauseThePauseGoesOnAfterTheChat) {
  ChatCall call;
  e2e::WriteOneZombieLevel(call.workDir);
  call.Start();
  ASSERT_TRUE(call.AtTheMenu());
  call.caller.Type("p");
  ASSERT_TRUE(call.caller.WaitFor(std::string(77, '\xDF')));
  call.caller.Type("p");
  ASSERT_TRUE(call.caller.WaitFor("[Paused]"));
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.caller.WaitFor(ChatHeading));
  const size_t mark = call.caller.seen.size();
  e2e::SendKeys(call.caller.door, "\x1b");
  ASSERT_TRUE(call.CallerSeesAfter(mark, std::string(77, '\xDF')));
  ASSERT_TRUE(call.CallerSeesAfter(mark, "[Paused]")) << "paused still";
  const size_t paused = call.caller.seen.size();
  call.caller.Type("x");
  EXPECT_TRUE(call.CallerSeesAfter(paused, "\x1b[8D        ")) << "the caller's key ends the pause";
}

// A screen file the chat interrupts is not resumed: the menu follows.
TEST(SysopChat, AScreenFileBeingSentOrAtItsPauseIsNotResumed) {
  struct Case {
    const char* what;
    std::string screen;
    bool paced;
  };
  const Case cases[] = {
      {"while it is being sent", "INFO-START" + std::string(30000, '.') + "INFO-END", true},
      {"at its pause", "INFO-START\x01INFO-END", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatCall call;
    e2e::WriteFile(call.workDir + "/GHOULINF.ANS", c.screen);
    std::map<std::string, std::string> env;
    if (c.paced) env["GHOULRUN_PACE"] = "1";
    call.Start(env);
    ASSERT_TRUE(call.AtTheMenu());
    call.caller.Type("i");
    ASSERT_TRUE(call.caller.WaitFor("INFO-START"));
    e2e::SendKeys(call.caller.door, F4);
    ASSERT_TRUE(call.caller.WaitFor(ChatHeading, 20s));
    const size_t mark = call.caller.seen.size();
    e2e::SendKeys(call.caller.door, "\x1b");
    ASSERT_TRUE(call.CallerSeesAfter(mark, MenuEnd, 20s));
    EXPECT_EQ(call.caller.seen.find("INFO-END"), std::string::npos);
  }
}

// Where a chat cannot be held at once the key is kept: the chat opens at
// the next wait that can hold it.
TEST(SysopChat, AtTheAnsiQuestionAndInTheNodeChatTheChatWaits) {
  {
    SCOPED_TRACE("the ANSI question");
    ChatCall call;
    std::string doorSys;
    const std::string lines[] = {"COM1:", "38400", "8", "1", "N", "Y", "", "", "", "Joe Caller", "", "", "",
                                 "", "", "", "", "3600", "60", "NG", "Test BBS"};
    for (const std::string& l : lines) doorSys += l + "\r\n";
    e2e::WriteFile(call.workDir + "/DOOR.SYS", doorSys);
    call.Start({}, false);
    ASSERT_TRUE(call.caller.WaitFor("Do you have it? (y/n)")) << call.caller.seen;
    e2e::SendKeys(call.caller.door, F4);
    call.Settle(1000ms);
    EXPECT_EQ(call.caller.seen.find(ChatHeading), std::string::npos) << "a chat before the call is set up";
    call.caller.Type("y");
    for (int i = 0; i < 2 && call.caller.seen.find(ChatHeading) == std::string::npos; ++i) {
      call.Settle(500ms);
      if (call.caller.seen.rfind("(y/n) ") + 6 == call.caller.seen.size()) call.caller.Type("y");
    }
    ASSERT_TRUE(call.caller.WaitFor(ChatHeading)) << call.caller.seen;
    const size_t mark = call.caller.seen.size();
    e2e::SendKeys(call.caller.door, "\x1b");
    EXPECT_TRUE(call.CallerSeesAfter(mark, MenuEnd));
  }
  {
    SCOPED_TRACE("the node chat");
    ChatCall call;
    call.Start({{"GHOULRUN_CHAT_DIR", "."}});
    ASSERT_TRUE(call.AtTheMenu());
    call.caller.Type("!");
    ASSERT_TRUE(call.caller.WaitFor("+Joe Caller"));
    e2e::SendKeys(call.caller.door, F4);
    call.Settle(1000ms);
    EXPECT_EQ(call.caller.seen.find(ChatHeading), std::string::npos) << "the node chat interrupted";
    call.caller.Type("/x");
    ASSERT_TRUE(call.caller.WaitFor(ChatHeading)) << "once the caller is back at the menu";
    const size_t mark = call.caller.seen.size();
    e2e::SendKeys(call.caller.door, "\x1b");
    EXPECT_TRUE(call.CallerSeesAfter(mark, MenuEnd));
  }
}

TEST(SysopChat, ACallerFloodingTheChatCannotHoldOffTheSysop) {
  ChatCall call;
  call.Start();
  ASSERT_TRUE(call.AtTheMenu());
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.caller.WaitFor(ChatHeading));
  // Far more than the receive ring holds, read back as it is echoed.
  const std::string flood(4096, 'w');
  for (int i = 0; i < 40; ++i) {
    send(call.caller.fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    call.caller.Pump();
  }
  const size_t mark = call.caller.seen.size();
  e2e::SendKeys(call.caller.door, "\x1b");
  for (int i = 0; i < 40 && call.caller.seen.find(MenuEnd, mark) == std::string::npos; ++i) {
    send(call.caller.fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    call.Settle(100ms);
  }
  EXPECT_TRUE(call.CallerSeesAfter(mark, MenuEnd, 30s)) << "the chat ended";
  EXPECT_LT(call.caller.door.exitStatus, 0);
}

TEST(SysopChat, AHangUpEndsTheChatAndTheCall) {
  ChatCall call;
  call.Start();
  ASSERT_TRUE(call.AtTheMenu());
  e2e::SendKeys(call.caller.door, F4);
  ASSERT_TRUE(call.caller.WaitFor(ChatHeading));
  call.caller.HangUp();
  EXPECT_EQ(e2e::WaitForExit(call.caller.door), 0);
  EXPECT_NE(call.Log().find("carrier lost"), std::string::npos) << call.Log();
}

// ---- the sysop at ghoulrun-monitor -------------------------------------------

e2e::DoorProcess StartMonitor(const std::string& path) {
  e2e::DoorProcess mon;
  winsize ws{};
  ws.ws_row = 25;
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

TEST(SysopChat, FromTheMonitorOfAHeadlessNode) {
  ChatCall call;
  const std::string socketPath = call.workDir + "/node.sock";
  call.Start({{"GHOULRUN_LOCAL", "unix:" + socketPath}});
  ASSERT_TRUE(call.AtTheMenu());
  e2e::DoorProcess mon = StartMonitor(socketPath);
  ASSERT_TRUE(e2e::WaitForShown(mon, "F1 = Dump   F2 = Kick   F3 = Screen")) << mon.output;

  e2e::SendKeys(mon, F4);
  ASSERT_TRUE(call.caller.WaitFor(ChatHeading));
  ASSERT_TRUE(e2e::WaitForShown(mon, "Chat with the SysOp"));
  e2e::SendKeys(mon, "from the monitor");
  EXPECT_TRUE(call.caller.WaitFor(SysopColour + "from the monitor"));
  call.caller.Type("caller here");
  EXPECT_TRUE(e2e::WaitForShown(mon, "caller here"));

  const size_t mark = call.caller.seen.size();
  e2e::SendKeys(mon, "\x1b");
  EXPECT_TRUE(call.CallerSeesAfter(mark, MenuEnd));
  e2e::Kill(mon);
}

}  // namespace
