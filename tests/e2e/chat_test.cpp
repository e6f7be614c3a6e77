// Two nodes in the chat: two real door processes in local play, each
// behind its own pseudo-terminal, sharing one chat directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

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

// Reads what the door sends to the caller's socket until `text` has come.
bool CallerWaitFor(int fd, std::string& seen, const std::string& text) {
  auto until = std::chrono::steady_clock::now() + 10s;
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
  ASSERT_TRUE(CallerWaitFor(sv[0], seen, "press any key")) << seen;
  ASSERT_EQ(write(sv[0], " ", 1), 1);
  ASSERT_TRUE(CallerWaitFor(sv[0], seen, "Choose your fate")) << seen;
  ASSERT_EQ(write(sv[0], "!", 1), 1);
  ASSERT_TRUE(CallerWaitFor(sv[0], seen, "+Caller")) << seen;
  close(sv[0]);
  EXPECT_EQ(e2e::WaitForExit(door, 3s), 0) << door.output;

  e2e::RemoveTree(work);
  e2e::RemoveTree(chatDir);
}

}  // namespace
