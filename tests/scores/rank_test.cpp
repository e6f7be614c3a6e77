// Ranking a game into the top-ten file: the table of cases, the box, the place
// text and several nodes at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "console/serial.h"
#include "platform/bus/uart.h"

#include "platform/files/file_lock.h"
#include "platform/tools/log.h"
#include "platform/tools/syscalls.h"
#include "scores/scores.h"
#include "tests/scores/score_dir.h"
#include "tests/caller_port.h"

namespace {

// Ten entries with the scores 100, 90, ..., 10, named A to J.
std::string FullList() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += std::string(1, static_cast<char>('A' + i)) + "\r\n" + std::to_string(100 - 10 * i) + "\r\n";
  return s;
}

// `count` entries with the scores 10 * count down to 10, named a, b, ...
std::string Descending(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string(1, static_cast<char>('a' + i)) + "\r\n" + std::to_string(10 * (count - i)) + "\r\n";
  return s;
}

struct RankCase {
  const char* what;
  std::optional<std::string> before;  // nullopt: no list
  int32_t score;
  std::optional<std::string> box;     // nullopt: nothing drawn; else the place text
  std::string after;
};

const RankCase RankCases[] = {
    // No list is an empty list: the first score above 0 is first, as in an
    // empty file.
    {"no list, score 0", std::nullopt, 0, "", "New\r\n0\r\n"},
    {"no list, score 1", std::nullopt, 1, "First Place!", "New\r\n1\r\n"},
    {"no list, score 30000", std::nullopt, 30000, "First Place!", "New\r\n30000\r\n"},
    {"no list, score 30001", std::nullopt, 30001, "First Place!", "New\r\n30001\r\n"},
    {"no list, a negative score", std::nullopt, -5, "", "New\r\n-5\r\n"},
    {"empty list, score 5", "", 5, "First Place!", "New\r\n5\r\n"},
    {"empty list, score 0 is appended", "", 0, "", "New\r\n0\r\n"},
    {"full list, score equal to the tenth", FullList(), 10, std::nullopt, FullList()},
    {"full list, score below the tenth", FullList(), 0, std::nullopt, FullList()},
    {"full list, score equal to the fifth is sixth", FullList(), 60, "Sixth",
     ListOf({{"A", 100}, {"B", 90}, {"C", 80}, {"D", 70}, {"E", 60}, {"New", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}})},
    {"full list, score just above the tenth", FullList(), 11, "",
     ListOf({{"A", 100}, {"B", 90}, {"C", 80}, {"D", 70}, {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}, {"New", 11}})},
    {"full list, a new best", FullList(), 500, "First Place!",
     ListOf({{"New", 500}, {"A", 100}, {"B", 90}, {"C", 80}, {"D", 70}, {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}})},
    {"second", FullList(), 95, "Second Place!",
     ListOf({{"A", 100}, {"New", 95}, {"B", 90}, {"C", 80}, {"D", 70}, {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}})},
    {"third", FullList(), 85, "Third Place!",
     ListOf({{"A", 100}, {"B", 90}, {"New", 85}, {"C", 80}, {"D", 70}, {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}})},
    {"ninth", FullList(), 25, "Nineth",
     ListOf({{"A", 100}, {"B", 90}, {"C", 80}, {"D", 70}, {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"New", 25}, {"I", 20}})},
    {"nine entries, score below all is appended tenth", Descending(9), 1, "", Descending(9) + "New\r\n1\r\n"},
    {"nine entries, score above the last", Descending(9), 15, "Nineth",
     ListOf({{"a", 90}, {"b", 80}, {"c", 70}, {"d", 60}, {"e", 50}, {"f", 40}, {"g", 30}, {"h", 20}, {"New", 15}, {"i", 10}})},
    {"equal scores: after every older one", ListOf({{"x", 50}, {"y", 50}, {"z", 20}}), 50, "Third Place!",
     ListOf({{"x", 50}, {"y", 50}, {"New", 50}, {"z", 20}})},
    {"twelve by hand, place 12: every entry ahead is kept", Descending(12), 15, "",
     ListOf({{"a", 120}, {"b", 110}, {"c", 100}, {"d", 90}, {"e", 80}, {"f", 70}, {"g", 60}, {"h", 50}, {"i", 40}, {"j", 30}, {"k", 20}, {"New", 15}})},
    {"twelve by hand, place 2: cut back to ten", Descending(12), 115, "Second Place!",
     ListOf({{"a", 120}, {"New", 115}, {"b", 110}, {"c", 100}, {"d", 90}, {"e", 80}, {"f", 70}, {"g", 60}, {"h", 50}, {"i", 40}})},
    {"twelve by hand, score equal to the last", Descending(12), 10, std::nullopt, Descending(12)},
    {"scores rewritten in shortest form", "A\r\n0050\r\nB\r\n  +20  \r\n", 30, "Second Place!",
     ListOf({{"A", 50}, {"New", 30}, {"B", 20}})},
    // An append keeps the entries it does not touch byte for byte; an
    // insertion writes every entry it copies in normal form.
    {"an append keeps every untouched line as it is", "A\r\n0050\r\nB\n  +20 pts\r\n", 5, "",
     "A\r\n0050\r\nB\n  +20 pts\r\nNew\r\n5\r\n"},
    {"an append keeps a name past 255 characters whole", std::string(300, 'n') + "\r\n7\r\n", 3, "",
     std::string(300, 'n') + "\r\n7\r\nNew\r\n3\r\n"},
    {"an append after a name without its score line gives it one", "A\r\n0050\r\nB\r\n", 0, "",
     "A\r\n0050\r\nB\r\n0\r\nNew\r\n0\r\n"},
    {"an append after a Ctrl-Z inside the last score line", "A\r\n050\x1a\r\n", 10, "", "A\r\n050\r\nNew\r\n10\r\n"},
    {"an insertion rewrites the entries it copies", "A\r\n0050\r\nB\n  +20 pts\r\n", 30, "Second Place!",
     ListOf({{"A", 50}, {"New", 30}, {"B", 20}})},
    {"a negative score stands last", ListOf({{"A", 5}}), -3, "", ListOf({{"A", 5}, {"New", -3}})},
    {"LF-only lines are read and written with CR LF", "A\n50\nB\n40\n", 45, "Second Place!",
     ListOf({{"A", 50}, {"New", 45}, {"B", 40}})},
    {"Ctrl-Z ends the list", "A\r\n50\r\n\x1a" "B\r\n40\r\n", 10, "", ListOf({{"A", 50}, {"New", 10}})},
    {"appending after a last line without its line end", "A\r\n50", 10, "", ListOf({{"A", 50}, {"New", 10}})},
    // A line end left at the end of the file by an editor is no nameless
    // entry with score 0: it is neither counted, nor a place, nor copied.
    {"a line end left at the end: appended, no nameless entry", ListOf({{"A", 50}}) + "\r\n", 10, "",
     ListOf({{"A", 50}, {"New", 10}})},
    {"line ends left at the end: inserted, no nameless entry", ListOf({{"A", 50}}) + "\r\n\r\n", 60, "First Place!",
     ListOf({{"New", 60}, {"A", 50}})},
    {"LF left at the end of an LF list: its lines kept, the left LF dropped", "A\n50\n\n", 10, "", "A\n50\nNew\r\n10\r\n"},
    {"a full list with a line end at the end still holds ten", FullList() + "\r\n", 5, std::nullopt,
     FullList() + "\r\n"},
    {"a full list with a line end at the end, a score above the tenth", FullList() + "\r\n", 15, "",
     ListOf({{"A", 100}, {"B", 90}, {"C", 80}, {"D", 70}, {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}, {"New", 15}})},
    {"a file of line ends only is an empty list", "\r\n\r\n", 5, "First Place!", "New\r\n5\r\n"},
    // Only an empty one: a last name without its score line is an entry.
    {"a last name without a score is an entry with 0", ListOf({{"A", 50}}) + "B\r\n", 10, "Second Place!",
     ListOf({{"A", 50}, {"New", 10}, {"B", 0}})},
    {"an empty name with a score is an entry", ListOf({{"A", 50}}) + "\r\n20\r\n", 10, "",
     ListOf({{"A", 50}, {"", 20}, {"New", 10}})},
};

class RankTable : public ScoreDir {};

TEST_F(RankTable, EveryCase) {
  for (const RankCase& c : RankCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("GHOULRUN.HIG");
    TestResetVideo();
    LocalAnsiInit();
    if (c.before) Write("GHOULRUN.HIG", *c.before);

    RankScore(ctx_, c.score);

    EXPECT_EQ(Read("GHOULRUN.HIG"), c.after);
    EXPECT_FALSE(Exists("HIGH.TMP"));
    if (c.box) {
      EXPECT_EQ(ScreenText(21, 17, 14), "Ranking you...");
      std::string place = ScreenText(35, 17, 23);
      place.erase(place.find_last_not_of(' ') + 1);
      EXPECT_EQ(place, *c.box);
    } else {
      EXPECT_EQ(ScreenText(1, 17, 80), std::string(80, ' ')) << "nothing is drawn";
    }
  }
}

TEST_F(RankTable, BoxCoversColumns19To58OfRows15To18) {
  Write("GHOULRUN.HIG", ListOf({{"A", 50}}));
  RankScore(ctx_, 10);  // appended: the box without a place text
  EXPECT_EQ(ScreenText(19, 15, 40), std::string(40, '\xDC'));
  EXPECT_EQ(ScreenText(18, 15, 1), " ");
  EXPECT_EQ(ScreenText(19, 16, 41), "\xDB      You made the TOP TEN list!      \xDB ");
  EXPECT_EQ(ScreenText(19, 17, 16), "\xDB Ranking you...");
  EXPECT_EQ(ScreenText(58, 17, 1), "\xDB");
  EXPECT_EQ(ScreenText(19, 18, 40), std::string(40, '\xDF'));
  EXPECT_EQ(WhereX(), 35);
  EXPECT_EQ(WhereY(), 17);
}

// The sysop's log names the place of every ranked score, an appended one
// too (where the caller's box shows no place text).
TEST_F(RankTable, TheLogNamesThePlace) {
  struct LogCase {
    const char* what;
    std::optional<std::string> before;
    int32_t score;
    const char* logged;
  };
  const LogCase cases[] = {
      {"first in no list", std::nullopt, 5, "New ranked 5 in place 1\n"},
      {"inserted", Descending(3), 25, "New ranked 25 in place 2\n"},
      {"appended to an empty list", "", 0, "New ranked 0 in place 1, as the last entry\n"},
      {"appended to three", Descending(3), 1, "New ranked 1 in place 4, as the last entry\n"},
      {"tenth, just above the last of ten", FullList(), 11, "New ranked 11 in place 10\n"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("GHOULRUN.HIG");
    std::filesystem::remove("rank.log");
    LogSetDestination("rank.log");
    if (c.before) Write("GHOULRUN.HIG", *c.before);
    RankScore(ctx_, c.score);
    const std::string log = Read("rank.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  LogSetDestination("");
}

TEST(PlaceText, TenAndMoreSayNothing) {
  EXPECT_EQ(PlaceText(1), PS("\x1b[5;33mFirst Place! \x1b[0;1m"));
  EXPECT_EQ(PlaceText(9), PS("\x1b[36mNineth "));
  EXPECT_EQ(PlaceText(10).length, 0);
  EXPECT_EQ(PlaceText(11).length, 0);
}

TEST_F(RankTable, ListFoundInLowerCaseIsReplacedUnderItsOwnName) {
  Write("ghoulrun.hig", ListOf({{"A", 50}}));
  RankScore(ctx_, 60);
  EXPECT_EQ(Read("ghoulrun.hig"), ListOf({{"New", 60}, {"A", 50}}));
  EXPECT_FALSE(Exists("GHOULRUN.HIG"));
}

// ---- failures leave the old list ------------------------------------------

class RankFailure : public ScoreDir {};

// A score line that is no number: the list is left exactly as it is, the
// game is not ranked and nothing is drawn, the call goes on, and the
// sysop's log names the file, the line and the text there.
TEST_F(RankFailure, AScoreLineThatIsNoNumberLeavesTheListAndIsLogged) {
  struct BadCase {
    const char* what;
    std::string list;
    const char* logged;
  };
  const BadCase cases[] = {
      {"a word", ListOf({{"A", 50}}) + "B\r\nfifty\r\n", "GHOULRUN.HIG line 4: \"fifty\" is not a score"},
      {"digits and a letter", "A\r\n5O\r\n", "GHOULRUN.HIG line 2: \"5O\" is not a score"},
      {"too large", ListOf({{"A", 50}, {"B", 40}}) + "C\r\n99999999999\r\n",
       "GHOULRUN.HIG line 6: \"99999999999\" is not a score"},
      {"a score after blank lines", "A\r\n\r\n\r\nx1\r\n", "GHOULRUN.HIG line 4: \"x1\" is not a score"},
      {"a control byte ends the text", "A\r\n\x1b[2J\r\n", "GHOULRUN.HIG line 2: \"[2J\" is not a score"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("rank.log");
    LogSetDestination("rank.log");
    TestResetVideo();
    LocalAnsiInit();
    Write("GHOULRUN.HIG", c.list);
    for (int32_t score : {100, 0}) RankScore(ctx_, score);  // returns: the call goes on
    EXPECT_EQ(Read("GHOULRUN.HIG"), c.list);
    EXPECT_FALSE(Exists("HIGH.TMP"));
    EXPECT_EQ(ScreenText(1, 17, 80), std::string(80, ' ')) << "nothing is drawn";
    const std::string log = Read("rank.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("the score 100 of New is not ranked"), std::string::npos) << log;
  }
  LogSetDestination("");
}

// Runs a ranking in a child process, as another run of the door; its exit
// status.
template <typename F>
int RankInChild(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The n-th system call of the ranking fails, for n = 1, 2, ... until a run
// meets no failure: after each, the list on disk is the old one or the new
// one, whole.
TEST_F(RankFailure, AFailureAtAnyCallLeavesTheOldListOrTheNewOne) {
  const std::string before = FullList();
  const std::string after = ListOf({{"A", 100}, {"New", 95}, {"B", 90}, {"C", 80}, {"D", 70},
                                    {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}});
  for (int err : {EIO, ENOSPC}) {
    bool completed = false;
    int n = 1;
    for (; n < 200 && !completed; ++n) {
      SCOPED_TRACE("errno " + std::to_string(err) + ", call " + std::to_string(n));
      Write("GHOULRUN.HIG", before);
      int status = RankInChild([&] {
        sys::TestFailCall(sys::Call::Any, n, err);
        RankScore(ctx_, 95);
        _exit(sys::TestFaultFired() ? 50 : 0);
      });
      ASSERT_TRUE(WIFEXITED(status)) << status;
      completed = WEXITSTATUS(status) == 0;
      std::string now = Read("GHOULRUN.HIG");
      EXPECT_TRUE(now == before || now == after) << now;
      if (completed) {
        EXPECT_EQ(now, after);
      }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(n, 10) << "the ranking makes more calls than that";
  }
}

TEST_F(RankFailure, FullDiskIsError101AndTheListStays) {
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  for (int32_t score : {60, 10}) {  // an insertion, an append
    SCOPED_TRACE(score);
    Write("GHOULRUN.HIG", before);
    EXPECT_EXIT({
      sys::TestFailCall(sys::Call::Write, 1, ENOSPC, true);
      RankScore(ctx_, score);
    }, ::testing::ExitedWithCode(101), "Runtime error 101");
    EXPECT_EQ(Read("GHOULRUN.HIG"), before);
  }
}

TEST_F(RankFailure, ReadOnlyDiskIsError5AndTheListStays) {
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  Write("GHOULRUN.HIG", before);
  EXPECT_EXIT({
    // The opens are the lock file, the list (read once), then "HIGH.TMP":
    // from that one on the disk takes no writes.
    sys::TestFailCall(sys::Call::Open, 3, EROFS, true);
    RankScore(ctx_, 60);
  }, ::testing::ExitedWithCode(5), "Runtime error 5");
  EXPECT_EQ(Read("GHOULRUN.HIG"), before);
}

// Where not even the lock file can be created, the ranking goes on
// without the lock; whatever it then can write is still put in place whole.
TEST_F(RankFailure, NoLockFileWhereItCannotBeCreated) {
  Write("GHOULRUN.HIG", ListOf({{"A", 50}}));
  sys::TestFailCall(sys::Call::Open, 1, EROFS);
  RankScore(ctx_, 60);
  sys::TestClearFaults();
  EXPECT_EQ(Read("GHOULRUN.HIG"), ListOf({{"New", 60}, {"A", 50}}));
  EXPECT_FALSE(Exists("GHOULRUN.LCK"));
}

// A list that is there but cannot be opened is not taken for a missing
// one: it is never emptied. A run-time error with the system's number
// (4: no descriptor left, 5: access denied).
TEST_F(RankFailure, AListThatCannotBeOpenedIsNotEmptied) {
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  for (auto [err, code] : {std::pair{EMFILE, 4}, std::pair{EACCES, 5}}) {
    SCOPED_TRACE(err);
    Write("GHOULRUN.HIG", before);
    EXPECT_EXIT({
      sys::TestFailCall(sys::Call::Open, 2, err);  // 1 is the lock file
      RankScore(ctx_, 60);
    }, ::testing::ExitedWithCode(code), "");
    EXPECT_EQ(Read("GHOULRUN.HIG"), before);
  }
}

// A stale handle (ESTALE: a network file system's client held on to a list
// that another client has replaced) at the list's open, its fstat or its
// read is met with a new look and a new open: the ranking completes. The
// lock file's open, fstat and read come first, so the list's are the
// second of each kind.
TEST_F(RankFailure, AStaleHandleAtTheListIsMetWithANewLook) {
  struct StaleCase {
    const char* what;
    sys::Call call;
  };
  const StaleCase cases[] = {{"the open", sys::Call::Open}, {"the fstat", sys::Call::Fstat}, {"the read", sys::Call::Read}};
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    Write("GHOULRUN.HIG", before);
    const int status = RankInChild([&] {
      sys::TestFailCall(c.call, 2, ESTALE);
      RankScore(ctx_, 45);
      _exit(sys::TestFaultFired() ? 0 : 50);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "50: the stale handle was never met; else the run-time error";
    EXPECT_EQ(Read("GHOULRUN.HIG"), ListOf({{"A", 50}, {"New", 45}, {"B", 40}}));
  }
}

// Nodes on several machines: the lock file notes the list each ranking put
// in place, and a node whose client still shows an older list (its cache
// of names) looks again until it finds the noted one, then ranks into it.
// The stale view is played here by the old list still standing under the
// name while the noted one waits beside it, and a peer that renames it
// over a moment later, as the client's cache would catch up.
TEST_F(RankFailure, ANodeWhoseViewIsOlderThanTheNoteRanksIntoTheNewest) {
  // A ranking notes what it put in place.
  Write("GHOULRUN.HIG", ListOf({{"A", 50}}));
  RankScore(ctx_, 40);
  struct stat placed{};
  ASSERT_EQ(stat("GHOULRUN.HIG", &placed), 0);
  char note[64];
  std::snprintf(note, sizeof note, "%020llu %020lld\r\n", static_cast<unsigned long long>(placed.st_ino),
                static_cast<long long>(placed.st_size));
  EXPECT_EQ(Read("GHOULRUN.LCK"), note);

  // Another node's newer list, noted, that this node does not see yet.
  Write("NEWER.HIG", ListOf({{"A", 50}, {"New", 40}, {"Other", 30}}));
  struct stat newer{};
  ASSERT_EQ(stat("NEWER.HIG", &newer), 0);
  std::snprintf(note, sizeof note, "%020llu %020lld\r\n", static_cast<unsigned long long>(newer.st_ino),
                static_cast<long long>(newer.st_size));
  Write("GHOULRUN.LCK", note);
  TestNetworkFileSystem(true);
  std::thread catchUp([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::filesystem::rename("NEWER.HIG", "GHOULRUN.HIG");
  });
  ctx_.userName = PS("Late");
  RankScore(ctx_, 20);
  catchUp.join();
  TestNetworkFileSystem(false);
  EXPECT_EQ(Read("GHOULRUN.HIG"), ListOf({{"A", 50}, {"New", 40}, {"Other", 30}, {"Late", 20}}));
}

// On a network file system a client that saw the lock file empty would go
// on seeing it so (its cached size) and read no note: the lock file is
// born whole, with blanks where the note goes, and nothing is left beside.
TEST_F(RankFailure, OnANetworkFileSystemTheLockFileIsBornWithRoomForItsNote) {
  TestNetworkFileSystem(true);
  FileLock lock;
  FileLockTake(lock, "GHOULRUN.LCK");
  EXPECT_TRUE(lock.held);
  FileUnlock(lock);
  TestNetworkFileSystem(false);
  EXPECT_EQ(Read("GHOULRUN.LCK"), std::string(41, ' ') + "\r\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"GHOULRUN.LCK"});
}

// A handle that stays stale is not looked at forever: after ten looks it
// is the run-time error report, and the list stays whole.
TEST_F(RankFailure, AHandleThatStaysStaleIsARunTimeErrorAndTheListStays) {
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  Write("GHOULRUN.HIG", before);
  EXPECT_EXIT({
    sys::TestFailCall(sys::Call::Open, 2, ESTALE, true);
    RankScore(ctx_, 60);
  }, ::testing::ExitedWithCode(5), "Runtime error 5");
  EXPECT_EQ(Read("GHOULRUN.HIG"), before);
  EXPECT_FALSE(Exists("HIGH.TMP"));
}

// A link planted as HIGH.TMP after the old temporary name was removed and
// before the new one is opened (another process racing the door): the open
// is exclusive and follows no link, so the ranking ends as run-time error 5
// and neither the link's target nor the list is touched.
TEST_F(RankFailure, ALinkPlantedBetweenTheRemovalAndTheOpenIsNotFollowed) {
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  for (int32_t score : {60, 10}) {  // an insertion, an append
    SCOPED_TRACE(score);
    Write("GHOULRUN.HIG", before);
    Write("victim.txt", "keep me\n");
    std::filesystem::remove("HIGH.TMP");
    EXPECT_EXIT(
        {
          sys::TestBeforeOpen([](const char* path, int flags) {
            const std::string name = path;
            if ((flags & O_CREAT) && name.size() >= 8 && name.substr(name.size() - 8) == "HIGH.TMP")
              if (symlink("victim.txt", path) != 0) _exit(51);  // the link could not be planted
          });
          RankScore(ctx_, score);
          _exit(50);  // ranked through the link
        },
        ::testing::ExitedWithCode(5), "");
    EXPECT_EQ(Read("victim.txt"), "keep me\n");
    EXPECT_EQ(Read("GHOULRUN.HIG"), before);
    EXPECT_TRUE(std::filesystem::is_symlink("HIGH.TMP")) << "the planted link was not left as it was";
  }
  std::filesystem::remove("HIGH.TMP");
}

// ---- nodes ranking at once ------------------------------------------------

TEST_F(RankFailure, NodesRankingAtOnceKeepEveryScoreThatBelongs) {
  constexpr int Nodes = 8;
  constexpr int GamesEach = 6;
  RankInNodes(Nodes, GamesEach, [](int node, int game) { return 1000 + game * Nodes + node; });
  // The ten best of all the scores, each with its node, best first.
  std::string expected;
  for (int s = 1000 + Nodes * GamesEach - 1; s >= 1000 + Nodes * GamesEach - 10; --s)
    expected += "Node" + std::to_string((s - 1000) % Nodes) + "\r\n" + std::to_string(s) + "\r\n";
  EXPECT_EQ(Read("GHOULRUN.HIG"), expected);
  EXPECT_FALSE(Exists("HIGH.TMP"));
}

// ---- the lock file ----------------------------------------------------------

// A lock file this node's user may not open, in a directory that takes
// writes: the other nodes lock it and write the list, so this node must
// not rank beside them unlocked. A run-time error, and the list stays.
TEST_F(RankFailure, ALockFileThisUserMayNotOpenIsARunTimeError) {
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  for (int err : {EACCES, EPERM}) {
    SCOPED_TRACE(err);
    Write("GHOULRUN.HIG", before);
    EXPECT_EXIT({
      sys::TestFailCall(sys::Call::Open, 1, err);  // the lock file's open
      RankScore(ctx_, 60);
    }, ::testing::ExitedWithCode(5), "Runtime error 5");
    EXPECT_EQ(Read("GHOULRUN.HIG"), before);
  }
}

// A lock that cannot be taken (ENOLCK: a file system without locks) while
// the lock file opened: ranking unlocked beside other nodes could lose
// their scores, so it is a run-time error (5) that names the lock file and
// the system's reason in the log, and the list is left as it was, for an
// insertion and an append alike.
TEST_F(RankFailure, ALockThatCannotBeTakenIsARunTimeErrorAndTheListStays) {
  const std::string before = ListOf({{"A", 50}, {"B", 40}});
  for (int32_t score : {60, 10}) {
    SCOPED_TRACE(score);
    Write("GHOULRUN.HIG", before);
    std::filesystem::remove("rank.log");
    EXPECT_EXIT({
      LogSetDestination("rank.log");
      sys::TestFailCall(sys::Call::Fcntl, 1, ENOLCK);  // the lock's fcntl
      RankScore(ctx_, score);
    }, ::testing::ExitedWithCode(5), "");
    EXPECT_EQ(Read("GHOULRUN.HIG"), before);
    EXPECT_FALSE(Exists("HIGH.TMP"));
    const std::string log = Read("rank.log");
    EXPECT_NE(log.find("Runtime error 5: locking GHOULRUN.LCK: " + SystemReason(ENOLCK)), std::string::npos) << log;
  }
}

// The same with real permissions, as another user than the one owning the
// files: ranked in a child that gives up root. A lock file of another user
// kept to himself in a writable directory stops the ranking; a directory
// that takes no writes at all is ranked in without the lock.
TEST_F(RankFailure, PermissionsAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t Nobody = 65534;
  auto asNobody = [&](int32_t score) {
    return RankInChild([&] {
      if (setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(90);
      MachineStartForTest();
      RankScore(ctx_, score);
    });
  };
  const std::string full = FullList();

  // A writable directory holding another user's lock file, mode 0600.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Write("GHOULRUN.HIG", full);
  ASSERT_EQ(chmod("GHOULRUN.HIG", 0666), 0);
  Write("GHOULRUN.LCK", "");
  ASSERT_EQ(chmod("GHOULRUN.LCK", 0600), 0);
  int status = asNobody(95);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 5) << "ranked without the lock";
  EXPECT_EQ(Read("GHOULRUN.HIG"), full);

  // A directory this user cannot write: no lock to take, nothing to change.
  std::filesystem::remove("GHOULRUN.LCK");
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  status = asNobody(5);  // below the tenth: nothing is written
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  status = asNobody(95);  // enters: the new list cannot be written there
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(Read("GHOULRUN.HIG"), full);
  EXPECT_FALSE(Exists("GHOULRUN.LCK"));
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
}

// ---- the box goes out after the lock is released ----------------------------

// The caller's flow control holds the box back (CTS low, the transmit ring
// full): while the ranking waits to send it, another node can take the
// lock. The caller still gets the box and the place text, byte for byte.
class RankToCaller : public ScoreDir {
 protected:
  void SetUp() override {
    ScoreDir::SetUp();
    ASSERT_NO_FATAL_FAILURE(testport::OpenCallerPort());
    SetBaud(38400);
  }
  void TearDown() override {
    ClosePort();
    TestUnbindLines();
    ExitProc = nullptr;
    ScoreDir::TearDown();
  }

  // Whether another process can take the lock now.
  static bool LockFreeForAnotherNode() {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open("GHOULRUN.LCK", O_RDWR | O_CLOEXEC);
      struct flock fl{};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(RankToCaller, TheLockIsFreeWhileTheBoxWaitsForTheCaller) {
  Write("GHOULRUN.HIG", FullList());
  TestLineSent(1);
  TestLineSetCts(1, false);
  std::thread ranking([this] { RankScore(ctx_, 95); });

  bool stalled = false;
  for (int i = 0; i < 2000 && !stalled; ++i) {
    stalled = TransmitRing.count.load() >= TransmitSlots;
    if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool free = stalled && LockFreeForAnotherNode();
  TestLineSetCts(1, true);
  ranking.join();

  EXPECT_TRUE(stalled) << "the box never filled the transmit ring";
  EXPECT_TRUE(free) << "the lock was held while the box waited for the caller";
  const std::string box =
      "\x1b[H\x1b[15;1H\x1b[18C\x1b[0;44m" + std::string(40, '\xDC') +
      "\x1b[16;19H\x1b[0m\xDB      \x1b[1;32mYou made the \x1b[31mTOP TEN \x1b[32mlist!      \x1b[0m\xDB " +
      "\x1b[17;19H\xDB \x1b[0;1;33mRanking you..." + std::string(23, ' ') + "\x1b[0m\xDB \x1b[18;19H\x1b[44m\xDF\x1b[0m" +
      std::string(39, '\xDF') + " \x1b[17;35H";
  TestSettlePorts();
  EXPECT_EQ(TestLineSent(1), box + "\x1b[32mSecond Place! ");
  EXPECT_EQ(Read("GHOULRUN.HIG"), ListOf({{"A", 100}, {"New", 95}, {"B", 90}, {"C", 80}, {"D", 70},
                                          {"E", 60}, {"F", 50}, {"G", 40}, {"H", 30}, {"I", 20}}));
}

TEST_F(RankToCaller, AnAppendSendsTheBoxWithoutAPlace) {
  Write("GHOULRUN.HIG", ListOf({{"A", 50}}));
  TestLineSent(1);
  RankScore(ctx_, 10);
  TestSettlePorts();
  const std::string sent = TestLineSent(1);
  const std::string end = "\xDF \x1b[17;35H";
  ASSERT_GE(sent.size(), end.size());
  EXPECT_EQ(sent.substr(sent.size() - end.size()), end) << "nothing after the box";
  EXPECT_EQ(Read("GHOULRUN.HIG"), ListOf({{"A", 50}, {"New", 10}}));
}

}  // namespace
