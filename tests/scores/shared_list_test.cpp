// The list as the file system hands it over: shared through a symbolic
// link from another door folder, with a mode and group of its own, or with
// something planted in the place of the list or of its temporary file.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/tools/log.h"
#include "scores/scores.h"
#include "tests/scores/score_dir.h"

namespace {

namespace fs = std::filesystem;

class SharedList : public ScoreDir {
 protected:
  void SetUp() override {
    ScoreDir::SetUp();
    // The shared list's folder, and this node's door folder that links it.
    fs::create_directory("shared");
    fs::create_directory("door");
    shared_ = fs::absolute("shared").string();
    fs::current_path("door");
    LogSetDestination(dir_ + "/rank.log");
  }
  void TearDown() override {
    LogSetDestination("");
    ScoreDir::TearDown();
  }
  std::string Log() const { return Read(dir_ + "/rank.log"); }

  std::string shared_;
};

TEST_F(SharedList, ALinkedListIsRankedInPlaceAndStaysShared) {
  struct LinkCase {
    const char* what;
    std::string link;      // what the link in the door folder holds
    std::string listName;  // the list in the shared folder
  };
  const LinkCase cases[] = {
      {"an absolute link", shared_ + "/GHOULRUN.HIG", "GHOULRUN.HIG"},
      {"a relative link", "../shared/GHOULRUN.HIG", "GHOULRUN.HIG"},
      {"a link to a link", "chain", "GHOULRUN.HIG"},
      {"a list of another name", shared_ + "/scores.hig", "scores.hig"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(shared_)) fs::remove(e.path());
    fs::remove("GHOULRUN.HIG");
    fs::remove("chain");
    fs::create_symlink("../shared/GHOULRUN.HIG", "chain");
    const std::string list = shared_ + "/" + c.listName;
    Write(list, ListOf({{"A", 50}, {"B", 20}}));
    fs::create_symlink(c.link, "GHOULRUN.HIG");
    TestResetVideo();
    LocalAnsiInit();

    RankScore(ctx_, 30);

    EXPECT_TRUE(fs::is_symlink("GHOULRUN.HIG")) << "the link is still a link";
    EXPECT_EQ(Read(list), ListOf({{"A", 50}, {"New", 30}, {"B", 20}}));
    EXPECT_FALSE(Exists("HIGH.TMP")) << "nothing is written in the door folder";
    EXPECT_FALSE(Exists("GHOULRUN.LCK"));
    EXPECT_FALSE(Exists(shared_ + "/HIGH.TMP"));
    EXPECT_TRUE(Exists(shared_ + "/GHOULRUN.LCK")) << "the lock is taken beside the list";
    EXPECT_EQ(ScreenText(35, 17, 13), "Second Place!");
  }
}

// A link set up before the shared list exists: the first ranking makes the
// list where the link points, and the link stays.
TEST_F(SharedList, ALinkToAListNotMadeYetMakesItThere) {
  fs::create_symlink("../shared/GHOULRUN.HIG", "GHOULRUN.HIG");
  RankScore(ctx_, 20);
  EXPECT_TRUE(fs::is_symlink("GHOULRUN.HIG"));
  EXPECT_EQ(Read(shared_ + "/GHOULRUN.HIG"), ListOf({{"New", 20}}));
  EXPECT_EQ(ScreenText(35, 17, 12), "First Place!");
  EXPECT_FALSE(Exists(shared_ + "/HIGH.TMP"));
}

// A link in the door folder that another user made (in a folder others may
// write, say) is not followed: nothing is written where it points.
TEST_F(SharedList, ALinkAnotherUserPlantedIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  const std::string target = shared_ + "/GHOULRUN.HIG";
  Write(target, ListOf({{"A", 50}}));
  fs::create_symlink(target, "GHOULRUN.HIG");
  ASSERT_EQ(lchown("GHOULRUN.HIG", 65534, 65534), 0);
  RankScore(ctx_, 60);
  EXPECT_EQ(Read(target), ListOf({{"A", 50}}));
  EXPECT_TRUE(fs::is_symlink("GHOULRUN.HIG"));
  EXPECT_NE(Log().find("a link that neither this user nor the folder's owner made"), std::string::npos) << Log();
}

// The new list keeps the old one's mode and group (the sysop's choice for
// a list several users share), also for an append.
TEST_F(SharedList, TheNewListKeepsTheModeAndGroup) {
  fs::create_symlink(shared_ + "/GHOULRUN.HIG", "GHOULRUN.HIG");
  const std::string list = shared_ + "/GHOULRUN.HIG";
  // A group other than this user's own, where the user may give it: root
  // may give any; another user, one of his supplementary groups.
  gid_t group = getegid();
  if (geteuid() == 0) {
    group = 12345;
  } else {
    gid_t groups[64];
    const int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] != getegid()) group = groups[i];
  }
  for (mode_t mode : {0640, 0664, 0600, 0666}) {
    SCOPED_TRACE(mode);
    for (int32_t score : {60, 5}) {  // an insertion, an append
      Write(list, ListOf({{"A", 50}}));
      ASSERT_EQ(chown(list.c_str(), static_cast<uid_t>(-1), group), 0);
      ASSERT_EQ(chmod(list.c_str(), mode), 0);
      const mode_t oldMask = umask(077);  // the node's own umask must not decide
      RankScore(ctx_, score);
      umask(oldMask);
      struct stat st{};
      ASSERT_EQ(stat(list.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(st.st_gid, group);
      EXPECT_NE(Read(list), ListOf({{"A", 50}})) << "ranked";
    }
  }
}

// Nodes that share one list through links from folders of their own, and
// nodes in the list's own folder, rank at once: every one of them locks the
// same lock file, so no score is lost.
TEST_F(SharedList, NodesInSeveralFoldersRankingAtOnceLoseNothing) {
  constexpr int Folders = 4;
  constexpr int NodesPerFolder = 3;
  constexpr int GamesEach = 4;
  const std::string list = shared_ + "/GHOULRUN.HIG";
  for (int f = 1; f < Folders; ++f) {
    const std::string folder = dir_ + "/door" + std::to_string(f);
    fs::create_directory(folder);
    fs::create_symlink(list, folder + "/GHOULRUN.HIG");
  }
  // Folder 0 is the list's own; the others link it.
  RankInNodes(
      Folders * NodesPerFolder, GamesEach,
      [](int node, int game) { return 1000 + game * Folders * NodesPerFolder + node; },
      [this](int node) { return node % Folders == 0 ? shared_ : dir_ + "/door" + std::to_string(node % Folders); });
  const int all = Folders * NodesPerFolder * GamesEach;
  std::string expected;
  for (int s = 1000 + all - 1; s >= 1000 + all - 10; --s)
    expected += "Node" + std::to_string((s - 1000) % (Folders * NodesPerFolder)) + "\r\n" + std::to_string(s) + "\r\n";
  EXPECT_EQ(Read(list), expected) << Log();
  for (int f = 1; f < Folders; ++f) {
    const std::string folder = dir_ + "/door" + std::to_string(f);
    EXPECT_TRUE(fs::is_symlink(folder + "/GHOULRUN.HIG"));
    EXPECT_FALSE(Exists(folder + "/HIGH.TMP"));
  }
}

// What the list's name may not be replaced as: the list is left as found,
// the game is not ranked (nothing drawn), the ranking returns at once, and
// the log says why.
TEST_F(SharedList, ANameThatMayNotBeReplacedIsLeftAsFound) {
  struct PlantCase {
    const char* what;
    void (*plant)(const std::string& shared);
    const char* logged;
  };
  const PlantCase cases[] = {
      {"a FIFO", [](const std::string&) { ASSERT_EQ(mkfifo("GHOULRUN.HIG", 0666), 0); }, "is not a regular file"},
      {"a link to a FIFO",
       [](const std::string& shared) {
         ASSERT_EQ(mkfifo((shared + "/GHOULRUN.HIG").c_str(), 0666), 0);
         fs::create_symlink(shared + "/GHOULRUN.HIG", "GHOULRUN.HIG");
       },
       "is not a regular file"},
      {"a directory", [](const std::string&) { fs::create_directory("GHOULRUN.HIG"); }, "is not a regular file"},
      {"a link into a folder that does not exist",
       [](const std::string& shared) { fs::create_symlink(shared + "/none/GHOULRUN.HIG", "GHOULRUN.HIG"); },
       "whose folder does not exist"},
      {"a loop of links",
       [](const std::string&) {
         fs::create_symlink("loop2", "GHOULRUN.HIG");
         fs::create_symlink("GHOULRUN.HIG", "loop2");
       },
       "a loop of links"},
      {"a second name of another file",
       [](const std::string& shared) {
         std::ofstream(shared + "/other") << ListOf({{"A", 50}});
         fs::create_hard_link(shared + "/other", "GHOULRUN.HIG");
       },
       "has 2 names"},
  };
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(shared_)) fs::remove_all(e.path());
    fs::remove(dir_ + "/rank.log");
    LogSetDestination(dir_ + "/rank.log");
    TestResetVideo();
    LocalAnsiInit();
    c.plant(shared_);
    const auto listed = [&] {
      std::string s;
      for (const auto& d : {std::string("."), shared_})
        for (const auto& e : fs::directory_iterator(d)) s += e.path().string() + " " + std::to_string(static_cast<int>(e.symlink_status().type())) + "\n";
      return s;
    };
    const std::string before = listed();

    const auto start = std::chrono::steady_clock::now();
    RankScore(ctx_, 40);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no open waits";

    EXPECT_EQ(listed(), before) << "nothing created, replaced or removed";
    EXPECT_EQ(ScreenText(1, 17, 80), std::string(80, ' ')) << "nothing is drawn";
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_NE(Log().find("is not ranked"), std::string::npos) << Log();
  }
}

// "HIGH.TMP" may hold anything planted there: it is removed as a name,
// never followed, emptied or waited on, and the new list is a file of its
// own.
TEST_F(SharedList, APlantedTemporaryFileIsNeverFollowed) {
  const std::string victim = dir_ + "/victim";
  struct TempCase {
    const char* what;
    void (*plant)(const std::string& victim);
  };
  const TempCase cases[] = {
      {"a link to another file", [](const std::string& v) { fs::create_symlink(v, "HIGH.TMP"); }},
      {"a link to a missing file", [](const std::string& v) { fs::create_symlink(v + ".new", "HIGH.TMP"); }},
      {"a second name of another file", [](const std::string& v) { fs::create_hard_link(v, "HIGH.TMP"); }},
      {"a FIFO", [](const std::string&) { ASSERT_EQ(mkfifo("HIGH.TMP", 0666), 0); }},
      {"a leftover of a ranking that ended early", [](const std::string&) { std::ofstream("HIGH.TMP") << "half a list"; }},
  };
  for (const TempCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("HIGH.TMP");
    fs::remove(victim + ".new");
    Write(victim, "the victim's bytes\n");
    Write("GHOULRUN.HIG", ListOf({{"A", 50}}));
    c.plant(victim);

    RankScore(ctx_, 60);

    EXPECT_EQ(Read(victim), "the victim's bytes\n");
    EXPECT_FALSE(Exists(victim + ".new"));
    EXPECT_EQ(Read("GHOULRUN.HIG"), ListOf({{"New", 60}, {"A", 50}}));
    struct stat st{};
    ASSERT_EQ(lstat("GHOULRUN.HIG", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status("HIGH.TMP")));
  }
}

// The list screen reads a FIFO in the list's place as no list, at once.
TEST_F(SharedList, TheListScreenDoesNotWaitOnAFifo) {
  ASSERT_EQ(mkfifo("GHOULRUN.HIG", 0666), 0);
  ShowHighScores(ctx_);  // returns without a key: no list
  EXPECT_EQ(ScreenText(1, 3, 9), "NONE YET!");
}

}  // namespace
