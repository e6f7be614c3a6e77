// Many real door processes at once on the files that nodes share: games
// ranked into one high-score list, from the list's own folder and through
// symbolic links from other folders, while a reader checks the list the
// whole time; and nodes chatting through one chat file while some hang up.
#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/socket_caller.h"
#include "tests/score_list.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: many doors share a loaded machine.
constexpr auto StepTimeout = 60s;

// A door played at the sysop's keyboard from a DOOR.SYS without a port
// (COM0:), so each node plays under a name of its own.
e2e::DoorProcess StartNamedLocalDoor(const std::string& dir, const std::string& name) {
  std::string doorSys;
  const std::string lines[] = {"COM0:", "38400", "8", "1", "N", "Y", "", "", "", name, "", "", "", "", "", "", "",
                               "3600", "60", "GR", "Test BBS"};
  for (const std::string& l : lines) doorSys += l + "\r\n";
  const std::string file = dir + "/" + name + ".SYS";
  e2e::WriteFile(file, doorSys);
  e2e::DoorOptions options;
  options.workDir = dir;
  options.args = {file};
  options.env["GHOULRUN_SPEAKER"] = "none";
  return e2e::StartDoor(options);
}

// A list as the door writes it, best first, at most ten. False for
// anything else.
bool ValidList(const std::string& text, std::vector<ScoreEntry>* entries = nullptr) {
  std::vector<ScoreEntry> read;
  if (!ReadScoreList(text, read) || read.size() > 10) return false;
  for (size_t i = 1; i < read.size(); ++i)
    if (read[i].score > read[i - 1].score) return false;
  if (entries) *entries = read;
  return true;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// 32 doors in the list's own folder and 16 in four folders that link the
// list race to rank their games. Every one of them scores 10, so exactly
// the first ten to rank enter: each door that logged its ranking is in the
// list once, no other is, and the list read at any moment is a valid one.
TEST(RankingRace, FortyEightDoorsRankIntoOneListLosingAndDoublingNothing) {
  constexpr int InShared = 32;
  constexpr int Linked = 16;
  constexpr int LinkFolders = 4;
  const std::string shared = e2e::MakeWorkDir();
  e2e::WriteOneZombieLevel(shared);
  std::vector<std::string> folders;
  for (int f = 0; f < LinkFolders; ++f) {
    folders.push_back(e2e::MakeWorkDir());
    e2e::WriteOneZombieLevel(folders.back());
    fs::create_symlink(shared + "/GHOULRUN.HIG", folders.back() + "/GHOULRUN.HIG");
  }

  struct Node {
    std::string name, dir;
    e2e::DoorProcess door;
  };
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < InShared + Linked; ++i) {
    auto n = std::make_unique<Node>();
    n->name = "Node" + std::to_string(i);
    n->dir = i < InShared ? shared : folders[static_cast<size_t>((i - InShared) % LinkFolders)];
    n->door = StartNamedLocalDoor(n->dir, n->name);
    nodes.push_back(std::move(n));
  }
  for (auto& n : nodes) ASSERT_TRUE(e2e::PassIntro(n->door, StepTimeout)) << n->name << n->door.output;
  for (auto& n : nodes) {
    ASSERT_TRUE(e2e::WaitForShown(n->door, "Choose your fate", StepTimeout)) << n->name;
    n->door.output.clear();
    e2e::SendKeys(n->door, "p");
  }
  for (auto& n : nodes) {
    ASSERT_TRUE(e2e::WaitForShown(n->door, "\u2580\u2580\u2580\u2580", StepTimeout)) << n->name << " has no board";
    n->door.output.clear();
  }

  // The reader: the list as any other node would read it, over and over,
  // while every door ranks at once.
  std::atomic<bool> racing{true};
  std::atomic<long> reads{0}, invalid{0};
  std::string badList;
  std::thread reader([&] {
    while (racing.load()) {
      const std::string text = e2e::ReadFile(shared + "/GHOULRUN.HIG");
      ++reads;
      if (!ValidList(text) && invalid++ == 0) badList = text;
    }
  });
  for (auto& n : nodes) e2e::SendKeys(n->door, "j ");  // every game ends at once
  for (auto& n : nodes) EXPECT_TRUE(e2e::WaitForShown(n->door, "[Enter]", StepTimeout)) << n->name;
  racing.store(false);
  reader.join();

  for (auto& n : nodes) {
    n->door.output.clear();
    e2e::SendKeys(n->door, "\r");
  }
  for (auto& n : nodes) {
    EXPECT_TRUE(e2e::WaitForShown(n->door, "Choose your fate", StepTimeout)) << n->name;
    e2e::SendKeys(n->door, "q");
  }
  for (auto& n : nodes) EXPECT_EQ(e2e::WaitForExit(n->door, StepTimeout), 0) << n->name;

  EXPECT_EQ(invalid.load(), 0) << "of " << reads.load() << " reads; the first bad one:\n" << badList;
  EXPECT_GT(reads.load(), 0);
  ::testing::Test::RecordProperty("list_reads_during_the_race", static_cast<int>(reads.load()));
  std::vector<ScoreEntry> list;
  ASSERT_TRUE(ValidList(e2e::ReadFile(shared + "/GHOULRUN.HIG"), &list));
  ASSERT_EQ(list.size(), 10u);
  std::string logs = e2e::ReadFile(shared + "/ghoulrun.log");
  for (const std::string& f : folders) logs += e2e::ReadFile(f + "/ghoulrun.log");
  std::set<std::string> inList;
  for (const ScoreEntry& e : list) {
    EXPECT_EQ(e.score, 10) << e.name;
    EXPECT_TRUE(inList.insert(e.name).second) << e.name << " is in the list twice";
  }
  int ranked = 0, lost = 0, doubled = static_cast<int>(list.size() - inList.size());
  for (auto& n : nodes) {
    const size_t logged = CountOf(logs, n->name + " ranked 10");
    EXPECT_LE(logged, 1u) << n->name;
    ranked += static_cast<int>(logged);
    EXPECT_EQ(logged == 1, inList.count(n->name) == 1) << n->name << (logged ? " ranked but is lost" : " is in the list unranked");
    if (logged == 1 && inList.count(n->name) == 0) ++lost;
  }
  EXPECT_EQ(ranked, 10);
  std::printf("reliability: race doors=%d (%d in the list's folder, %d through links from %d folders) "
              "list_reads_during_the_race=%d invalid_reads=%d entries_ranked=%d lost=%d doubled=%d\n",
              InShared + Linked, InShared, Linked, LinkFolders, static_cast<int>(reads.load()),
              static_cast<int>(invalid.load()), ranked, lost, doubled);
  for (const std::string& f : folders) {
    EXPECT_TRUE(fs::is_symlink(f + "/GHOULRUN.HIG")) << f;
    EXPECT_FALSE(fs::exists(fs::symlink_status(f + "/HIGH.TMP"))) << f;
  }
  EXPECT_FALSE(fs::exists(shared + "/HIGH.TMP"));
  e2e::RemoveTree(shared);
  for (const std::string& f : folders) e2e::RemoveTree(f);
}

// Eight callers chat through one chat file, all typing at once; two hang
// up while the others type, three more hang up one after another while the
// rest look on, and the last three leave with "/x". No door crashes or
// hangs: every one ends by itself with exit code 0. Every leave line of a
// hang-up in the quiet part, and of each "/x", reaches every node still in
// the chat; the last to leave erases the file.
TEST(ChatRace, EightNodesChatWhileSomeHangUp) {
  constexpr int Nodes = 8;
  const std::string chatDir = e2e::MakeWorkDir(false);
  std::vector<std::string> works;
  std::vector<std::unique_ptr<e2e::SocketCaller>> callers;
  auto name = [](int i) { return "Chat" + std::to_string(i); };
  for (int i = 0; i < Nodes; ++i) {
    works.push_back(e2e::MakeWorkDir());
    callers.push_back(std::make_unique<e2e::SocketCaller>());
    e2e::StartSocketCaller(*callers.back(), works.back(), name(i), 3600, {{"GHOULRUN_CHAT_DIR", chatDir}});
  }
  auto pumpAll = [&] {
    for (auto& c : callers)
      if (c->fd >= 0) c->Pump();
  };
  // Waits until every caller still on the line in `among` has received
  // `text` since its `seen` was last cleared.
  auto allSee = [&](const std::vector<int>& among, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + StepTimeout;
    for (;;) {
      pumpAll();
      bool all = true;
      for (int i : among) all = all && callers[static_cast<size_t>(i)]->seen.find(text) != std::string::npos;
      if (all) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
  };
  for (int i = 0; i < Nodes; ++i) {
    auto& c = *callers[static_cast<size_t>(i)];
    ASSERT_TRUE(c.WaitFor("press any key", StepTimeout) && c.Type(" ") && c.WaitFor("Choose your fate", StepTimeout))
        << name(i) << c.seen;
  }
  for (auto& c : callers) c->Type("!");
  std::vector<int> everyone;
  for (int i = 0; i < Nodes; ++i) everyone.push_back(i);
  ASSERT_TRUE(allSee(everyone, "\x1b[0;1;44m")) << "not all in the chat";

  // All type at once; 6 and 7 hang up halfway.
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < Nodes; ++i) {
      auto& c = *callers[static_cast<size_t>(i)];
      if (c.fd < 0) continue;
      if (round == 6 && i >= 6) {
        c.HangUp();
        continue;
      }
      c.Type("line " + std::to_string(round) + " of " + name(i) + "\r");
    }
    pumpAll();
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 6; i < Nodes; ++i)
    EXPECT_EQ(e2e::WaitForExit(callers[static_cast<size_t>(i)]->door, StepTimeout), 0) << name(i) << " after its hang-up";

  // The last messages settle (the order of lines typed on several nodes
  // at once is their doors' to decide); then 5, 4 and 3 hang up one at a
  // time.
  std::vector<int> staying = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 50; ++i) {
    pumpAll();
    std::this_thread::sleep_for(20ms);
  }
  callers[0]->Type("all quiet\r");
  ASSERT_TRUE(allSee(staying, "Chat0\x1b[0;1;32m: all quiet")) << "a message after the burst";
  for (int i : {5, 4, 3}) {
    staying.pop_back();
    for (int s : staying) callers[static_cast<size_t>(s)]->seen.clear();
    callers[static_cast<size_t>(i)]->HangUp();
    EXPECT_EQ(e2e::WaitForExit(callers[static_cast<size_t>(i)]->door, StepTimeout), 0) << name(i);
    EXPECT_TRUE(allSee(staying, "\x1b[36m-" + name(i))) << "the leave line of " << name(i);
  }
  // The last three leave with "/x", each seen by those still there.
  for (int i : {2, 1, 0}) {
    staying.pop_back();
    for (int s : staying) callers[static_cast<size_t>(s)]->seen.clear();
    auto& c = *callers[static_cast<size_t>(i)];
    c.seen.clear();
    c.Type("/x");
    EXPECT_TRUE(allSee(staying, "\x1b[36m-" + name(i))) << "the leave line of " << name(i);
    EXPECT_TRUE(c.WaitFor("Choose your fate", StepTimeout)) << name(i);
    c.Type("Q");
    EXPECT_EQ(e2e::WaitForExit(c.door, StepTimeout), 0) << name(i);
  }
  EXPECT_FALSE(fs::exists(chatDir + "/swapfile.~2H")) << "the last to leave erased the file";
  std::printf("reliability: chat-race nodes=%d hung_up=5 left_with_slash_x=3 failures=%d\n", Nodes,
              ::testing::Test::HasFailure() ? 1 : 0);
  callers.clear();
  for (const std::string& w : works) e2e::RemoveTree(w);
  e2e::RemoveTree(chatDir);
}

}  // namespace
