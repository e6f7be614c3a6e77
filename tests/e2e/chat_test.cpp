// Two nodes in the chat: two real door processes in local play, each
// behind its own pseudo-terminal, sharing one chat directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/socket_caller.h"

namespace {

using namespace std::chrono_literals;

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// The rows of a shown screen, 1 to 25 at [0] to [24].
std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1)
    rows.push_back(screen.substr(start, nl - start));
  rows.resize(25);
  return rows;
}

std::string Dump(const std::vector<std::string>& rows) {
  std::string s = "\n";
  for (size_t r = 0; r < rows.size(); ++r) s += std::to_string(r + 1) + ": " + Trimmed(rows[r]) + "\n";
  return s;
}

struct Node {
  std::string workDir;
  e2e::DoorProcess door;
};

Node StartNode(const std::string& chatDir) {
  Node n;
  n.workDir = e2e::MakeWorkDir();
  e2e::DoorOptions options;
  options.workDir = n.workDir;
  options.env["GHOULRUN_CHAT_DIR"] = chatDir;
  options.env["GHOULRUN_SPEAKER"] = "none";
  options.env["GHOULRUN_SEED"] = "1";
  n.door = e2e::StartDoor(options);
  return n;
}

TEST(NodeChatTwoDoors, ALineTypedOnOneShowsOnTheOtherAndSlashXLeaves) {
  const std::string chatDir = e2e::MakeWorkDir(false);
  const std::string chatFile = chatDir + "/swapfile.~2H";
  Node a = StartNode(chatDir);
  Node b = StartNode(chatDir);

  // Local play waits about a second before the intro, which waits for a key.
  for (Node* n : {&a, &b}) ASSERT_TRUE(e2e::PassIntro(n->door)) << n->door.output;
  for (Node* n : {&a, &b}) ASSERT_TRUE(e2e::WaitForShown(n->door, "Choose your fate")) << n->door.output;

  e2e::SendKeys(a.door, "!");
  ASSERT_TRUE(e2e::WaitForShown(a.door, "+SysOp")) << "A shows its own entry line";
  e2e::SendKeys(b.door, "!");
  ASSERT_TRUE(e2e::WaitForShown(b.door, "+SysOp")) << "B shows its own entry line";

  // The screens are read whole, from all their output so far.
  std::string aSeen = a.door.output, bSeen = b.door.output;
  a.door.output.clear();
  b.door.output.clear();
  e2e::SendKeys(a.door, "hello from A\r");
  EXPECT_TRUE(e2e::WaitForShown(b.door, "hello from A")) << b.door.output;
  EXPECT_TRUE(e2e::WaitForShown(a.door, ": hello from A")) << "A reads its own line back";
  e2e::Pump(b.door, 200ms);  // the redraw after the scroll

  // B wrote the line at row 24 and moved down from it, which scrolled the
  // screen up by one: the line stands on row 23 above the empty row 24,
  // and the entry lines before it have moved up with it.
  {
    const std::vector<std::string> rows = Rows(e2e::ShownScreen(bSeen + b.door.output));
    EXPECT_EQ(Trimmed(rows[23 - 1]), "SysOp: hello from A") << Dump(rows);
    EXPECT_EQ(Trimmed(rows[24 - 1]), "") << Dump(rows);
    EXPECT_EQ(Trimmed(rows[22 - 1]), "+SysOp") << "B's own entry, one row up" << Dump(rows);
  }

  e2e::SendKeys(b.door, "and from B\r");
  EXPECT_TRUE(e2e::WaitForShown(a.door, "and from B")) << a.door.output;
  e2e::Pump(a.door, 200ms);
  {
    const std::vector<std::string> rows = Rows(e2e::ShownScreen(aSeen + a.door.output));
    EXPECT_EQ(Trimmed(rows[23 - 1]), "SysOp: and from B") << Dump(rows);
    EXPECT_EQ(Trimmed(rows[22 - 1]), "SysOp: hello from A") << Dump(rows);
  }

  // "/x" without Enter takes each back to its menu, where Q ends the call.
  for (Node* n : {&a, &b}) {
    n->door.output.clear();
    e2e::SendKeys(n->door, "/x");
    EXPECT_TRUE(e2e::WaitForShown(n->door, "Choose your fate")) << "the menu is back\n" << n->door.output;
  }
  e2e::SendKeys(a.door, "q");
  e2e::SendKeys(b.door, "q");
  EXPECT_EQ(e2e::WaitForExit(a.door), 0) << a.door.output;
  EXPECT_EQ(e2e::WaitForExit(b.door), 0) << b.door.output;
  EXPECT_TRUE(e2e::Shows(a.door.output, "Returning to your OS")) << a.door.output;
  EXPECT_FALSE(std::filesystem::exists(chatFile)) << "the last to leave erased the file";

  for (Node* n : {&a, &b}) e2e::RemoveTree(n->workDir);
  e2e::RemoveTree(chatDir);
}

// A caller who hangs up while in the chat: the chat runs no call guard, but
// the line's NO CARRIER reaches its key read and the call ends with 0.
TEST(NodeChatHangUp, ACallerWhoHangsUpInTheChatEndsTheCall) {
  const std::string chatDir = e2e::MakeWorkDir(false);
  const std::string work = e2e::MakeWorkDir();
  std::string doorSys;
  const char* lines[] = {"COM1:", "38400", "8", "1", "N", "Y", "", "", "", "Caller", "", "", "", "", "", "", "",
                         "3600", "60", "GR", "Test BBS"};
  for (const char* l : lines) doorSys += std::string(l) + "\r\n";
  e2e::WriteFile(work + "/DOOR.SYS", doorSys);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

  e2e::DoorOptions options;
  options.workDir = work;
  options.args = {work + "/DOOR.SYS"};
  options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(sv[1]);
  options.env["GHOULRUN_CHAT_DIR"] = chatDir;
  options.env["GHOULRUN_SPEAKER"] = "none";
  options.keepFds = {sv[1]};
  e2e::DoorProcess door = e2e::StartDoor(options);
  close(sv[1]);

  std::string seen;
  // The caller passes the intro's pause with a blank and waits for the menu.
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "press any key")) << seen;
  ASSERT_EQ(write(sv[0], " ", 1), 1);
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "Choose your fate")) << seen;
  ASSERT_EQ(write(sv[0], "!", 1), 1);
  ASSERT_TRUE(e2e::CallerWaitFor(sv[0], seen, "+Caller")) << seen;
  close(sv[0]);
  EXPECT_EQ(e2e::WaitForExit(door, 3s), 0) << door.output;

  e2e::RemoveTree(work);
  e2e::RemoveTree(chatDir);
}

// A caller on a socket line that has entered the chat.
bool CallerInChat(e2e::SocketCaller& caller, const std::string& name) {
  return caller.WaitFor("press any key") && caller.Type(" ") && caller.WaitFor("Choose your fate") &&
         caller.Type("!") && caller.WaitFor("+" + name);
}

// A local node (the sysop's) in the chat, watching for the others' lines.
struct Watcher {
  std::string chatDir = e2e::MakeWorkDir(false);
  Node node = StartNode(chatDir);
  bool InChat() {
    return e2e::PassIntro(node.door) && e2e::WaitForShown(node.door, "Choose your fate") &&
           (e2e::SendKeys(node.door, "!"), e2e::WaitForShown(node.door, "+SysOp"));
  }
  ~Watcher() {
    if (node.door.exitStatus < 0) e2e::Kill(node.door);
    e2e::RemoveTree(node.workDir);
    e2e::RemoveTree(chatDir);
  }
};

// A caller whose time runs out in the chat: the call ends with exit code 2
// as at every other wait, and the other node shows the leave line.
TEST(NodeChatWaysOut, TheTimeLimitEndsTheCallInTheChatWithTheLeaveLine) {
  Watcher w;
  ASSERT_TRUE(w.InChat()) << w.node.door.output;
  const std::string work = e2e::MakeWorkDir();
  e2e::SocketCaller caller;
  e2e::StartSocketCaller(caller, work, "Caller", 8, {{"GHOULRUN_CHAT_DIR", w.chatDir}});
  ASSERT_TRUE(CallerInChat(caller, "Caller")) << caller.seen;
  ASSERT_TRUE(e2e::WaitForShown(w.node.door, "+Caller")) << "the caller came in";
  // Eight seconds from the start, and the time is checked at every pass.
  EXPECT_EQ(e2e::WaitForExit(caller.door, 12s), 2) << "the call did not end at the time limit";
  EXPECT_TRUE(e2e::WaitForShown(w.node.door, "-Caller")) << "no leave line";
  e2e::RemoveTree(work);
}

// The sysop's F1 in the chat ends the call (exit code 3) as at every other
// wait, instead of typing ';'; the other node shows the leave line.
TEST(NodeChatWaysOut, TheSysopsF1EndsTheCallInTheChatWithTheLeaveLine) {
  Watcher w;
  ASSERT_TRUE(w.InChat()) << w.node.door.output;
  Node other = StartNode(w.chatDir);
  ASSERT_TRUE(e2e::PassIntro(other.door)) << other.door.output;
  ASSERT_TRUE(e2e::WaitForShown(other.door, "Choose your fate"));
  e2e::SendKeys(other.door, "!");
  ASSERT_TRUE(e2e::WaitForShown(other.door, "+SysOp"));
  w.node.door.output.clear();
  e2e::SendKeys(other.door, "\x1bOP");  // F1 at the sysop's terminal
  EXPECT_EQ(e2e::WaitForExit(other.door, 5s), 3) << "F1 did not end the call";
  EXPECT_TRUE(e2e::WaitForShown(w.node.door, "-SysOp")) << "no leave line";
  EXPECT_FALSE(e2e::Shows(w.node.door.output, "SysOp: ;")) << "F1 was typed";
  e2e::RemoveTree(other.workDir);
}

// A caller who hangs up in the chat: the call ends (exit code 0) and the
// other node shows the leave line; the entry line is not left in the file.
TEST(NodeChatWaysOut, AHangUpInTheChatWritesTheLeaveLine) {
  Watcher w;
  ASSERT_TRUE(w.InChat()) << w.node.door.output;
  const std::string work = e2e::MakeWorkDir();
  e2e::SocketCaller caller;
  e2e::StartSocketCaller(caller, work, "Caller", 3600, {{"GHOULRUN_CHAT_DIR", w.chatDir}});
  ASSERT_TRUE(CallerInChat(caller, "Caller")) << caller.seen;
  ASSERT_TRUE(e2e::WaitForShown(w.node.door, "+Caller"));
  caller.HangUp();
  EXPECT_EQ(e2e::WaitForExit(caller.door, 5s), 0);
  EXPECT_TRUE(e2e::WaitForShown(w.node.door, "-Caller")) << "no leave line";
  EXPECT_EQ(e2e::ReadFile(w.chatDir + "/swapfile.~2H").find("+Caller"), std::string::npos);
  e2e::RemoveTree(work);
}

// A BBS that sends SIGHUP twice, 5 ms apart, as ENiGMA does in socket
// mode: the second signal cuts the chat's end short nowhere. The leave line
// is written whole, the leaving node waits its half second and erases the
// file, which keeps nothing of the caller.
TEST(NodeChatWaysOut, ASecondHangUpSignalCutsTheChatsEndNowhere) {
  Watcher w;
  ASSERT_TRUE(w.InChat()) << w.node.door.output;
  const std::string work = e2e::MakeWorkDir();
  e2e::SocketCaller caller;
  e2e::StartSocketCaller(caller, work, "Caller", 3600, {{"GHOULRUN_CHAT_DIR", w.chatDir}});
  ASSERT_TRUE(CallerInChat(caller, "Caller")) << caller.seen;
  ASSERT_TRUE(e2e::WaitForShown(w.node.door, "+Caller"));
  kill(caller.door.pid, SIGHUP);
  std::this_thread::sleep_for(5ms);
  kill(caller.door.pid, SIGHUP);
  EXPECT_EQ(e2e::WaitForExit(caller.door, 5s), 0);
  EXPECT_TRUE(e2e::WaitForShown(w.node.door, "-Caller")) << "no leave line";
  EXPECT_EQ(e2e::ReadFile(w.chatDir + "/swapfile.~2H").find("Caller"), std::string::npos)
      << "the chat file was left holding the caller's lines";
  e2e::RemoveTree(work);
}

// A name and a text with sequences in them reach the other caller with
// their control bytes as stand-ins; the chat's own colours stay.
TEST(NodeChatText, SequencesFromANameOrATextReachNoOtherCaller) {
  const std::string chatDir = e2e::MakeWorkDir(false);
  const std::string workA = e2e::MakeWorkDir(), workB = e2e::MakeWorkDir();
  e2e::SocketCaller b;
  e2e::StartSocketCaller(b, workB, "Bob", 3600, {{"GHOULRUN_CHAT_DIR", chatDir}});
  ASSERT_TRUE(CallerInChat(b, "Bob")) << b.seen;
  b.seen.clear();
  e2e::SocketCaller a;
  const std::string evil = "\x1b]0;owned\x07" "Eve\x1b[2J";
  e2e::StartSocketCaller(a, workA, evil, 3600, {{"GHOULRUN_CHAT_DIR", chatDir}});
  ASSERT_TRUE(a.WaitFor("press any key") && a.Type(" ") && a.WaitFor("Choose your fate") && a.Type("!"));
  EXPECT_TRUE(b.WaitFor("\x1b[35m+?]0;owned?Eve?[2J")) << b.seen;
  a.Type("hi\x07\x0c" "there\r");
  EXPECT_TRUE(b.WaitFor("?]0;owned?Eve?[2J\x1b[0;1;32m: hi??there\x1b[33m")) << b.seen;
  EXPECT_EQ(b.seen.find("\x1b]0;"), std::string::npos) << "the title change reached Bob";
  EXPECT_EQ(b.seen.find('\x07'), std::string::npos) << "a bell reached Bob";
  EXPECT_EQ(b.seen.find('\x0c'), std::string::npos) << "a form feed reached Bob";
  for (e2e::SocketCaller* c : {&a, &b}) {
    c->seen.clear();
    c->Type("/x");
    EXPECT_TRUE(c->WaitFor("Choose your fate"));
    c->Type("Q");
  }
  EXPECT_EQ(e2e::WaitForExit(a.door), 0);
  EXPECT_EQ(e2e::WaitForExit(b.door), 0);
  for (const std::string& d : {chatDir, workA, workB}) e2e::RemoveTree(d);
}

// A disk that takes no more bytes (here a file-size limit, as a full disk
// or quota gives it): the chat ends with a message on the sysop's screen
// and the caller is back at the menu; the call goes on and ends with Q.
TEST(NodeChatText, AFullDiskEndsTheChatNotTheCall) {
  const std::string chatDir = e2e::MakeWorkDir(false);
  const std::string work = e2e::MakeWorkDir();
  e2e::SocketCaller caller;
  // The limit and the ignored SIGXFSZ pass to the door through the fork
  // and the exec; the test's own files are written before.
  struct rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limit = old;
  limit.rlim_cur = 40;  // the entry line fits, a long message does not
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  e2e::WriteCallerDoorSys(work, "Caller", 3600);  // written before the limit
  setrlimit(RLIMIT_FSIZE, &limit);
  e2e::StartSocketCaller(caller, work, "Caller", 3600, {{"GHOULRUN_CHAT_DIR", chatDir}}, false);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  ASSERT_TRUE(CallerInChat(caller, "Caller")) << caller.seen;
  caller.seen.clear();
  caller.Type(std::string(60, 'w') + "\r");
  EXPECT_TRUE(caller.WaitFor("Choose your fate")) << "back at the menu\n" << caller.seen;
  caller.Type("Q");
  EXPECT_EQ(e2e::WaitForExit(caller.door), 0) << "the call ended otherwise than by Q";
  e2e::RemoveTree(work);
  e2e::RemoveTree(chatDir);
}

}  // namespace
