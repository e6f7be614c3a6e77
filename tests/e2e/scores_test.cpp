// The high-score file over the real door: games played locally as the
// sysop would (or by a caller on a socket line), ranked into lists that a
// sysop's editor, a shared folder or a hostile neighbour left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/socket_caller.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct LocalDoor {
  std::string workDir;
  e2e::DoorProcess door;
  explicit LocalDoor(const std::string& dir) : workDir(dir) {
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "4242";
    door = e2e::StartDoor(options);
  }
  ~LocalDoor() {
    if (door.pid > 0 && door.exitStatus < 0) e2e::Kill(door);
  }
  bool AtMenu() { return e2e::PassIntro(door) && e2e::WaitForShown(door, "Choose your fate"); }
  // P, then `keys` in the game; true once the game's last prompt is there.
  bool Play(const std::string& keys) {
    door.output.clear();
    e2e::SendKeys(door, "p");
    if (!e2e::WaitForShown(door, "\u2580\u2580\u2580\u2580")) return false;
    e2e::SendKeys(door, keys);
    return e2e::WaitForShown(door, "[Enter]");
  }
  // Enter back to the menu, Q to end the call; the exit code.
  int Leave() {
    e2e::SendKeys(door, "\r");
    if (!e2e::WaitForShown(door, "Choose your fate")) return -2;
    e2e::SendKeys(door, "q");
    return e2e::WaitForExit(door);
  }
};

class ScoresOverTheDoor : public ::testing::Test {
 protected:
  void SetUp() override { work_ = e2e::MakeWorkDir(); }
  void TearDown() override { e2e::RemoveTree(work_); }
  std::string work_;
};

// A line end an editor left at the end of the list becomes no nameless
// entry: the game's 0 is appended after the last real one.
TEST_F(ScoresOverTheDoor, ALineEndLeftAtTheEndMakesNoNamelessEntry) {
  e2e::WriteFile(work_ + "/GHOULRUN.HIG", "Ann\r\n50\r\n\r\n");
  LocalDoor d(work_);
  ASSERT_TRUE(d.AtMenu()) << d.door.output;
  ASSERT_TRUE(d.Play("q")) << d.door.output;
  EXPECT_EQ(d.Leave(), 0);
  EXPECT_EQ(e2e::ReadFile(work_ + "/GHOULRUN.HIG"), "Ann\r\n50\r\nSysOp\r\n0\r\n");
}

// With no list at all the first game that scores is first, as with an
// empty list.
TEST_F(ScoresOverTheDoor, TheFirstScoreWithNoListIsFirstPlace) {
  e2e::WriteOneZombieLevel(work_);
  for (bool emptyFile : {true, false}) {
    SCOPED_TRACE(emptyFile ? "an empty file" : "no file");
    fs::remove(work_ + "/GHOULRUN.HIG");
    if (emptyFile) e2e::WriteFile(work_ + "/GHOULRUN.HIG", "");
    LocalDoor d(work_);
    ASSERT_TRUE(d.AtMenu()) << d.door.output;
    ASSERT_TRUE(d.Play("j ")) << d.door.output;
    EXPECT_TRUE(e2e::Shows(d.door.output, "Ranking you...First Place!")) << e2e::ShownScreen(d.door.output);
    EXPECT_EQ(d.Leave(), 0);
    EXPECT_EQ(e2e::ReadFile(work_ + "/GHOULRUN.HIG"), "SysOp\r\n10\r\n");
  }
}

// Two door folders share one list through a symbolic link: a game in the
// linked folder lands in the shared list, the link stays a link, the
// list keeps its mode and group, and nothing is left in the door folder.
TEST_F(ScoresOverTheDoor, AListSharedThroughALinkStaysShared) {
  const std::string shared = e2e::MakeWorkDir(false);
  const std::string list = shared + "/GHOULRUN.HIG";
  e2e::WriteFile(list, "Ann\r\n50\r\n");
  ASSERT_EQ(chmod(list.c_str(), 0664), 0);
  const gid_t group = geteuid() == 0 ? 4321 : getegid();
  ASSERT_EQ(chown(list.c_str(), static_cast<uid_t>(-1), group), 0);
  fs::create_symlink(list, work_ + "/GHOULRUN.HIG");

  LocalDoor d(work_);
  ASSERT_TRUE(d.AtMenu()) << d.door.output;
  ASSERT_TRUE(d.Play("q")) << d.door.output;
  EXPECT_EQ(d.Leave(), 0);

  EXPECT_TRUE(fs::is_symlink(work_ + "/GHOULRUN.HIG"));
  EXPECT_EQ(e2e::ReadFile(list), "Ann\r\n50\r\nSysOp\r\n0\r\n");
  struct stat st{};
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_ + "/HIGH.TMP")));
  EXPECT_FALSE(fs::exists(shared + "/HIGH.TMP"));
  e2e::RemoveTree(shared);
}

// "HIGH.TMP" planted as a link to another file: the ranking never writes
// through it.
TEST_F(ScoresOverTheDoor, APlantedLinkAsTheTemporaryFileIsNotFollowed) {
  const std::string victim = work_ + "/victim.txt";
  e2e::WriteFile(victim, "keep me\n");
  e2e::WriteFile(work_ + "/GHOULRUN.HIG", "Ann\r\n50\r\n");
  fs::create_symlink(victim, work_ + "/HIGH.TMP");
  LocalDoor d(work_);
  ASSERT_TRUE(d.AtMenu()) << d.door.output;
  ASSERT_TRUE(d.Play("q")) << d.door.output;
  EXPECT_EQ(d.Leave(), 0);
  EXPECT_EQ(e2e::ReadFile(victim), "keep me\n");
  EXPECT_EQ(e2e::ReadFile(work_ + "/GHOULRUN.HIG"), "Ann\r\n50\r\nSysOp\r\n0\r\n");
}

// A FIFO named GHOULRUN.HIG: the game ends at its prompt without waiting on
// it, the list screen takes it for no list, and the log says why nothing was
// ranked; a bad score line likewise leaves the list and the call goes on.
TEST_F(ScoresOverTheDoor, AListThatCannotBeRankedIntoLeavesTheCallGoing) {
  struct Case {
    const char* what;
    bool fifo;
    const char* logged;
  };
  for (const Case& c : {Case{"a FIFO", true, "is not a regular file"},
                        Case{"a bad score line", false, "GHOULRUN.HIG line 2: \"fifty\" is not a score"}}) {
    SCOPED_TRACE(c.what);
    fs::remove(work_ + "/GHOULRUN.HIG");
    fs::remove(work_ + "/ghoulrun.log");
    if (c.fifo) {
      ASSERT_EQ(mkfifo((work_ + "/GHOULRUN.HIG").c_str(), 0666), 0);
    } else {
      e2e::WriteFile(work_ + "/GHOULRUN.HIG", "Ann\r\nfifty\r\n");
    }
    LocalDoor d(work_);
    ASSERT_TRUE(d.AtMenu()) << d.door.output;
    ASSERT_TRUE(d.Play("q")) << "the game's end waited\n" << e2e::ShownScreen(d.door.output);
    EXPECT_FALSE(e2e::Shows(d.door.output, "Ranking you")) << "nothing ranked";
    e2e::SendKeys(d.door, "\r");
    ASSERT_TRUE(e2e::WaitForShown(d.door, "Choose your fate"));
    if (c.fifo) {
      e2e::SendKeys(d.door, "h");  // no list: the menu comes back at once
      e2e::Pump(d.door, 1000ms);
    }
    e2e::SendKeys(d.door, "q");
    EXPECT_EQ(e2e::WaitForExit(d.door), 0);
    const std::string log = e2e::ReadFile(work_ + "/ghoulrun.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("is not ranked"), std::string::npos) << log;
    if (!c.fifo) {
      EXPECT_EQ(e2e::ReadFile(work_ + "/GHOULRUN.HIG"), "Ann\r\nfifty\r\n");
    } else {
      EXPECT_NE(log.find("warning: GHOULRUN.HIG cannot be replaced: GHOULRUN.HIG is not a regular file"),
                std::string::npos)
          << "the check at start\n" << log;
    }
  }
}

// A name with escape sequences, stored as it came: a caller who presses H
// receives it with its control bytes as stand-ins, not as sequences.
TEST_F(ScoresOverTheDoor, ANameWithEscapesReachesTheCallerNeutralised) {
  const std::string evil = "\x1b]0;owned\x07" "Eve\x1b[2J\x0c";
  e2e::WriteFile(work_ + "/GHOULRUN.HIG", evil + "\r\n50\r\n");
  e2e::SocketCaller caller;
  e2e::StartSocketCaller(caller, work_, "Bob");
  ASSERT_TRUE(caller.WaitFor("press any key")) << caller.seen;
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor("Choose your fate")) << caller.seen;
  caller.seen.clear();
  caller.Type("h");
  ASSERT_TRUE(caller.WaitFor("[Any Key]")) << caller.seen;
  EXPECT_NE(caller.seen.find("1 ?]0;owned?Eve?[2J?"), std::string::npos) << caller.seen;
  EXPECT_EQ(caller.seen.find("\x1b]0;"), std::string::npos) << "the title change is not sent";
  EXPECT_EQ(caller.seen.find('\x07'), std::string::npos) << "no bell";
  EXPECT_EQ(caller.seen.find('\x0c'), std::string::npos) << "no form feed";
  caller.Type("Q");
  EXPECT_EQ(e2e::WaitForExit(caller.door), 0);
  EXPECT_EQ(e2e::ReadFile(work_ + "/GHOULRUN.HIG"), evil + "\r\n50\r\n") << "the file keeps the bytes";
}

// A run-time error names what a sysop can act on in the log: the file,
// the line, the text or the system's reason.
TEST_F(ScoresOverTheDoor, ARunTimeErrorIsLoggedWithItsFileAndLine) {
  std::string doorSys;
  const char* lines[] = {"COM1:", "38400", "eight", "1", "N", "Y", "", "", "", "Bob", "", "", "", "", "", "", "",
                         "3600", "60", "GR", "Test BBS"};
  for (const char* l : lines) doorSys += std::string(l) + "\r\n";
  e2e::WriteFile(work_ + "/DOOR.SYS", doorSys);
  e2e::DoorOptions options;
  options.workDir = work_;
  options.args = {work_ + "/DOOR.SYS"};
  options.env["GHOULRUN_SPEAKER"] = "none";
  e2e::DoorProcess door = e2e::StartDoor(options);
  EXPECT_EQ(e2e::WaitForExit(door), 106);
  const std::string log = e2e::ReadFile(work_ + "/ghoulrun.log");
  EXPECT_NE(log.find("Runtime error 106"), std::string::npos) << log;
  EXPECT_NE(log.find(work_ + "/DOOR.SYS"), std::string::npos) << log;
  EXPECT_NE(log.find("line 3"), std::string::npos) << log;
}

// A disk that takes no more bytes while the new list is written (a file-size
// limit, as a full disk or quota gives it): run-time error 101, the old
// list stays, and the log says which file was being written and why.
TEST_F(ScoresOverTheDoor, AFullDiskWhileRankingIsLoggedWithTheFileAndTheReason) {
  std::string list;
  for (int i = 0; i < 9; ++i) list += std::string(200, static_cast<char>('a' + i)) + "\r\n50\r\n";
  e2e::WriteFile(work_ + "/GHOULRUN.HIG", list);  // 1854 bytes; with the new entry, 1864
  struct rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limit = old;
  limit.rlim_cur = 1858;  // the old list fits, the new one does not
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  LocalDoor d(work_);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  ASSERT_TRUE(d.AtMenu()) << d.door.output;
  e2e::SendKeys(d.door, "p");
  ASSERT_TRUE(e2e::WaitForShown(d.door, "\u2580\u2580\u2580\u2580"));
  e2e::SendKeys(d.door, "q");
  EXPECT_EQ(e2e::WaitForExit(d.door), 101);
  EXPECT_EQ(e2e::ReadFile(work_ + "/GHOULRUN.HIG"), list);
  const std::string log = e2e::ReadFile(work_ + "/ghoulrun.log");
  EXPECT_NE(log.find("Runtime error 101: writing HIGH.TMP line "), std::string::npos) << log;
  EXPECT_NE(log.find(": File too large"), std::string::npos) << log;
}

}  // namespace
