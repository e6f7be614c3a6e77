// The play loop: the key table, shots, redraws, the player's step, the
// endings of a game, and its steps on the real clock.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "console/serial.h"
#include "platform/bus/uart.h"
#include "platform/devices/video.h"
#include "main/run_door.h"
#include "scores/scores.h"
#include "tests/game/game_fixture.h"
#include "tests/caller_port.h"
#include "tests/temp_dir.h"

namespace gametest {
namespace {

using KeyTableTest = GameTest;

struct KeyCase {
  uint8_t key;
  int row, col;  // the player after the key, from (5,5)
  uint8_t moveDir;
};

TEST_F(KeyTableTest, MoveKeysInEitherCaseAndTheCursorKeysFinalLetters) {
  const KeyCase cases[] = {
      {'I', 4, 5, DirUp},    {'i', 4, 5, DirUp},    {'A', 4, 5, DirUp},    {'a', 4, 5, DirUp},
      {'8', 4, 5, DirUp},    {'M', 6, 5, DirDown},  {'m', 6, 5, DirDown},  {'B', 6, 5, DirDown},
      {'b', 6, 5, DirDown},  {'2', 6, 5, DirDown},  {'J', 5, 4, DirLeft},  {'j', 5, 4, DirLeft},
      {'D', 5, 4, DirLeft},  {'d', 5, 4, DirLeft},  {'4', 5, 4, DirLeft},  {'K', 5, 6, DirRight},
      {'k', 5, 6, DirRight}, {'C', 5, 6, DirRight}, {'c', 5, 6, DirRight}, {'6', 5, 6, DirRight},
      // ESC and '[' of a cursor key, Q and anything else: nothing.
      {27, 5, 5, DirNone},   {'[', 5, 5, DirNone},  {'Q', 5, 5, DirNone},  {'q', 5, 5, DirNone},
      {0, 5, 5, DirNone},    {'x', 5, 5, DirNone},  {'7', 5, 5, DirNone},  {200, 5, 5, DirNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    Lay(game, {});
    game.playerRow = 5;
    game.playerCol = 5;
    BoardCell(game.board, 5, 5) = CellPlayer;
    game.moveDir = DirNone;
    game.fromRow = 5;
    game.fromCol = 5;
    game.playerStill = true;
    ctx.lastKey = c.key;
    ActOnKey(ctx, game);
    PlayerStep(ctx, game);
    EXPECT_EQ(game.playerRow, c.row);
    EXPECT_EQ(game.playerCol, c.col);
    EXPECT_EQ(game.moveDir, c.moveDir);
    EXPECT_EQ(Cell(c.row, c.col), CellPlayer);
    if (c.row != 5 || c.col != 5) {
      EXPECT_EQ(Cell(5, 5), CellEmpty);
    }
  }
}

TEST_F(KeyTableTest, FireKeysLaunchInTheLastMoveDirection) {
  for (uint8_t key : {uint8_t(' '), uint8_t(13), uint8_t('5')}) {
    SCOPED_TRACE("key " + std::to_string(key));
    Lay(game, {"....", ".@..", "...."});
    game.moveDir = DirRight;
    ctx.lastKey = key;
    ActOnKey(ctx, game);
    EXPECT_EQ(game.missiles[1].row, 2);
    EXPECT_EQ(game.missiles[1].col, 3);
    EXPECT_EQ(game.missiles[1].dir, DirRight);
    EXPECT_EQ(Cell(2, 3), 1);
    EXPECT_EQ(Sent(), "") << "a launch draws nothing";
  }
}

TEST_F(KeyTableTest, AShotThatIsRefused) {
  struct Refused {
    const char* what;
    std::vector<std::string> picture;
    uint8_t moveDir;
    bool inFlight;
  };
  const Refused cases[] = {
      {"before the first move key", {"....", ".@..", "...."}, DirNone, false},
      {"while the player's missile flies", {"....", ".@..", "...."}, DirUp, true},
      {"at a wall right beside the player", {"....", ".@#.", "...."}, DirRight, false},
      {"off the board", {".@.."}, DirUp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(game, c.picture);
    if (c.inFlight) PutMissile(game, 1, 3, 4, DirDown);
    game.moveDir = c.moveDir;
    ctx.lastKey = ' ';
    ActOnKey(ctx, game);
    EXPECT_EQ(game.missiles[1].row, c.inFlight ? 3 : 0);
    EXPECT_EQ(game.missiles[1].col, c.inFlight ? 4 : 0);
  }
}

TEST_F(KeyTableTest, RedrawOnRAndCtrlL) {
  for (uint8_t key : {uint8_t('R'), uint8_t('r'), uint8_t(12)}) {
    Lay(game, {".@.."});
    ClearSent();
    ctx.lastKey = key;
    ActOnKey(ctx, game);
    EXPECT_EQ(Sent().substr(0, 17), "\x1b[1;37;44m\x1b[2J\x1b[H") << "key " << int(key);
  }
}

struct StepCase {
  const char* what;
  std::vector<std::string> picture;  // the player at (2,2)
  uint8_t key;
  int row, col;
  const char* sent;
  bool bellOnly;
  uint8_t lastKeyAfter;
};

TEST_F(KeyTableTest, ThePlayerStepByTheCellEntered) {
  const StepCase cases[] = {
      {"onto floor", {"...", ".@.", "..."}, 'K', 2, 3, "\x1b[3;3H \b\x1b[32m \xFE", false, 'K'},
      {"up onto floor", {"...", ".@.", "..."}, 'I', 1, 2, "\x1b[3;3H \b\x1b[32m\x1b[A\xFE", false, 'I'},
      {"into a wall", {"...", ".@#", "..."}, 'K', 2, 2, "\a", true, 'K'},
      {"into a zombie", {"...", "Z@.", "..."}, 'J', 2, 2, "\a", true, 'J'},
      {"into a missile", {"...", ".@.", ".1."}, 'M', 3, 2, "\x1b[24;1H\x1b[5;37mYou walked into a missile!", false, 'q'},
      {"against the edge: drawn again in place", {".@."}, 'I', 1, 2, "\x1b[2;3H \b\x1b[32m\xFE", false, 'I'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(game, c.picture);
    game.fromRow = game.playerRow;
    game.fromCol = game.playerCol;
    game.playerStill = true;
    ctx.lastKey = c.key;
    ClearSent();
    ActOnKey(ctx, game);
    PlayerStep(ctx, game);
    EXPECT_EQ(game.playerRow, c.row);
    EXPECT_EQ(game.playerCol, c.col);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(ctx.lastKey, c.lastKeyAfter);
    if (c.bellOnly) {
      ASSERT_EQ(capture.echoed.size(), 1u);
      EXPECT_FALSE(capture.echoed[0]) << "the bell reached the local screen";
      EXPECT_TRUE(localEcho);
    }
    if (c.lastKeyAfter != 'q') {
      EXPECT_EQ(Cell(game.playerRow, game.playerCol), CellPlayer);
    }
  }
}

// The clock ticks and, if asked, a key comes while the game waits.
struct Ticker {
  std::atomic<bool> stop{false};
  std::thread thread;
  Ticker(int ticksBeforeKey, std::vector<unsigned char> keys, bool repeat) {
    thread = std::thread([this, ticksBeforeKey, keys, repeat] {
      int n = 0;
      while (!stop) {
        TestTicks(1);
        if (++n % ticksBeforeKey == 0 && (repeat || n == ticksBeforeKey)) TestPushKeys(keys);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~Ticker() {
    stop = true;
    thread.join();
  }
};

TEST_F(KeyTableTest, APauseLeavesTheElapsedTimeUnchangedAndKeepsALocalKey) {
  for (uint8_t pauseKey : {'p', 'P', '0'}) {
    SCOPED_TRACE(std::string("pause key ") + static_cast<char>(pauseKey));
    Lay(game, {".@.."});
    TestClearKeys();
    ClearSent();
    PlayTicks = 100;
    ctx.lastKey = pauseKey;
    TestResetVideo();
    std::thread sysop([] {
      // 40 ticks of pause, then the sysop's q; no tick after it.
      while (VideoCellAt(8, 24).ch != ']') std::this_thread::yield();
      TestTicks(40);
      TestPushKeys({'q'});
    });
    ActOnKey(ctx, game);
    sysop.join();
    EXPECT_EQ(PlayTicks, 100);
    EXPECT_EQ(ctx.lastKey, 'q');
    EXPECT_EQ(Sent(), "\x1b[24;1H\x1b[37m[Paused]\x1b[8D        ");
  }
}

// The caller's key ends the pause too, but is dropped: it reaches neither
// lastKey nor the next pass of the loop.
TEST_F(KeyTableTest, AKeyFromTheCallerEndsThePauseAndIsDropped) {
  ASSERT_NO_FATAL_FAILURE(testport::OpenCallerPort());
  Lay(game, {".@.."});
  PlayTicks = 100;
  ctx.lastKey = '0';
  std::thread caller([] {
    // Once "[Paused]" shows, ticks pass and then the caller types a key.
    while (VideoCellAt(8, 24).ch != ']') std::this_thread::yield();
    TestTicks(30);
    TestLineReceive(1, "k");
  });
  ActOnKey(ctx, game);
  caller.join();
  EXPECT_EQ(ctx.lastKey, '0') << "the caller's key reached lastKey";
  EXPECT_TRUE(ReceiveEmpty()) << "the caller's key was left for the loop";
  EXPECT_EQ(PlayTicks, 100);
  EXPECT_EQ(Sent(), "\x1b[24;1H\x1b[37m[Paused]\x1b[8D        ");
  ClosePort();
  TestUnbindLines();
  ExitProc = nullptr;
}

// ---- whole games over a level file ---------------------------------------------

std::vector<std::string> WithPennedZombie(std::vector<std::string> picture) {
  picture.resize(21);
  picture[19] = std::string(74, '.') + "#";
  picture[20] = std::string(73, '.') + "#Z";
  return picture;
}

class PlayGameTest : public GameTest {
 protected:
  TestTempDir temp{"play"};
  std::string dir;
  void SetUp() override {
    GameTest::SetUp();
    dir = temp.path();
    temp.Enter();
    ctx.userName = PS("Tester");
  }
  void TearDown() override {
    temp.Leave();
    GameTest::TearDown();
  }
  // A level from a picture laid as in the other tests.
  void WriteLevel(const std::vector<std::string>& picture) {
    GameState g;
    Lay(g, picture);
    std::string bytes(reinterpret_cast<const char*>(&g.board.cells[0][0]), BoardRows * BoardCols);
    bytes += static_cast<char>(g.playerRow);
    bytes += static_cast<char>(g.playerCol);
    for (int k = 1; k <= g.zombieCount; ++k) {
      bytes += static_cast<char>(g.zombies[k].row);
      bytes += static_cast<char>(g.zombies[k].col);
    }
    std::ofstream(dir + "/GHOULLV1.SCN", std::ios::binary) << bytes;
  }
  // A level with the player at the left of an empty top row, and his
  // keys: a step right, then the shot to the right.
  void ReadyAShotToTheRight() {
    WriteLevel(WithPennedZombie({"@"}));
    TestResetVideo();
    TestPushKeys({'k', ' '});
    MissileTicks = 0;
  }
  // The sysop's screen column of the shot in flight, 0 for none.
  static int ShotColumn() {
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col)
        if (VideoCellAt(col, row).ch == 0xC4) return col;
    return 0;
  }
  static std::string After(const std::string& s, const std::string& what) {
    auto at = s.find(what);
    return at == std::string::npos ? std::string() : s.substr(at + what.size());
  }
};

const char* const EnterAtStatusRow = "\x1b[24;65H\x1b[0;1m[Enter]";

// A zombie walled in at the far corner: it never sees the player.
const std::vector<std::string> QuietLevel = {
    "....@",
    "",
};

// What the game sent at its end is the prompt, after the ranking's box
// where the score entered the list (the box homes the cursor first).
void ExpectPromptAfterRanking(const std::string& end, const std::string& prompt) {
  ASSERT_GE(end.size(), prompt.size()) << end;
  EXPECT_EQ(end.substr(end.size() - prompt.size()), prompt);
  std::string before = end.substr(0, end.size() - prompt.size());
  EXPECT_TRUE(before.empty() || before.rfind("\x1b[H\x1b[15;1H", 0) == 0) << before;
}

struct EndingCase {
  const char* what;
  std::vector<std::string> level;
  std::vector<unsigned char> keys;  // queued before the game
  const char* message;              // "" for none
  bool elapsed;
  int kills;
};

TEST_F(PlayGameTest, EachEndingWithItsMessageTheRankingAndTheWaitForEnter) {
  const EndingCase cases[] = {
      {"cleared: a level without zombies", {"....@"}, {13, 13}, "", true, 0},
      {"quit", WithPennedZombie({"....@"}), {'q', 13}, "", false, 0},
      {"quit in upper case", WithPennedZombie({"....@"}), {'Q', 13}, "", false, 0},
      {"walked into its own missile", WithPennedZombie({"....@"}), {'j', ' ', 'j', 13},
       "\x1b[24;1H\x1b[5;37mYou walked into a missile!", false, 0},
      {"cleared by a shot, then Q is not needed", {"..@Z#", "...#."}, {'k', ' '}, "", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir + "/GHOULRUN.HIG").c_str());
    WriteLevel(c.level);
    ClearSent();
    TestClearKeys();
    TestPushKeys(c.keys);
    MissileTicks = 0;
    StepTicks = 0;
    if (c.kills) {
      // The shot needs a missile step: the clock runs, and Enter comes again
      // and again (a shot while the missile flies does nothing).
      Ticker ticker(25, {13}, true);
      PlayAndRank(ctx);
    } else {
      PlayAndRank(ctx);
    }
    std::string sent = Sent();
    EXPECT_EQ(ctx.lastKey, 13);
    if (*c.message) {
      EXPECT_NE(sent.find(c.message), std::string::npos);
    }
    std::string end = After(sent, "\x1b[17;1H");
    ASSERT_FALSE(end.empty() && sent.find("\x1b[17;1H") == std::string::npos) << "the end of the loop was not reached";
    if (c.elapsed)
      EXPECT_EQ(end.substr(0, 37), "\x1b[0;1;32m\x1b[7;26H   Elapsed time:  0:0");
    else
      ExpectPromptAfterRanking(end, EnterAtStatusRow);
    EXPECT_EQ(sent.substr(sent.size() - std::string(EnterAtStatusRow).size()), EnterAtStatusRow);
    std::ifstream scores(dir + "/GHOULRUN.HIG");
    std::string name, score;
    std::getline(scores, name);
    std::getline(scores, score);
    EXPECT_EQ(name, "Tester\r") << "the game was not ranked";
    EXPECT_EQ(score, std::to_string(c.kills * 10) + "\r") << "ten points a kill";
  }
}

TEST_F(PlayGameTest, TheGameEndsAtItsTextAndLeavesTheRankingAndThePromptToTheMenu) {
  const struct {
    const char* what;
    std::vector<std::string> level;
    std::vector<unsigned char> keys;
    GameEnd end;
    int score;
    const char* last;  // what the game sent last
  } cases[] = {
      {"cleared", {"....@"}, {}, GameEnd::Ended, 0, "   Elapsed time:  0:00   "},
      {"quit", WithPennedZombie({"....@"}), {'q'}, GameEnd::Ended, 0, "\x1b[17;1H"},
      {"hit", {"@.Z#", "..#."}, {}, GameEnd::Hit, 0, "You were hit by a missile!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLevel(c.level);
    ClearSent();
    TestClearKeys();
    TestPushKeys(c.keys);
    GameResult result;
    if (c.end == GameEnd::Hit) {
      Ticker ticker(25, {13}, true);
      result = PlayGame(ctx, game);
    } else {
      result = PlayGame(ctx, game);
    }
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.score, c.score);
    std::string sent = Sent();
    EXPECT_EQ(sent.substr(sent.size() - std::string(c.last).size()), c.last);
    EXPECT_EQ(access((dir + "/GHOULRUN.HIG").c_str(), F_OK), -1) << "the game ranked itself";
  }
}

TEST_F(PlayGameTest, HitEndingPromptsWhereTheCursorStands) {
  // The zombie's only way out of its pen leads beside the player, in line.
  WriteLevel({"@.Z#", "..#."});
  {
    Ticker ticker(25, {13}, true);  // Enter, again and again: a fire key without a direction, then the wait
    PlayAndRank(ctx);
  }
  std::string sent = Sent();
  std::string hit = "\x1b[24;1H\x1b[5;37mYou were hit by a missile!";
  ASSERT_NE(sent.find(hit), std::string::npos);
  ExpectPromptAfterRanking(After(sent, hit), "\x1b[0;1m[Enter]");
  EXPECT_EQ(ctx.lastKey, 13);
}

// A missile moves one cell a tick, however many passes the loop makes: one
// tick has passed when the game starts, then twelve keys are handled (a
// move, the shot, ten keys that do nothing, Q) and no tick more.
TEST_F(PlayGameTest, AMissileMovesOnlyWhenTheClockHasTicked) {
  WriteLevel(WithPennedZombie({"@"}));
  std::vector<unsigned char> keys{'k', ' '};
  keys.insert(keys.end(), 10, 'x');
  keys.push_back('q');
  TestPushKeys(keys);
  MissileTicks = 1;
  GameResult result = PlayGame(ctx, game);
  EXPECT_EQ(result.end, GameEnd::Ended);
  EXPECT_EQ(game.missiles[1].row, 1) << "the shot left the board";
  EXPECT_EQ(game.missiles[1].col, 3) << "the shot moved without a tick";
  EXPECT_EQ(Sent().find("\xC4"), std::string::npos) << "the shot was drawn in flight";
}

// A missile moves exactly one cell on every tick: the clock ticks once, the
// loop takes the tick (MissileTicks back at 0), and the shot on the sysop's
// screen stands one column further right than after the tick before, tick
// after tick, until it has crossed most of the board.
TEST_F(PlayGameTest, AMissileMovesOneCellOnEveryTick) {
  ReadyAShotToTheRight();
  std::vector<int> columns;  // after each tick once the shot flies
  bool stuck = false;
  std::thread clock([&] {
    for (int tick = 0; tick < 200 && columns.size() < 40 && !stuck; ++tick) {
      TestTicks(1);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (MissileTicks.load() != 0 && !(stuck = std::chrono::steady_clock::now() > limit))
        std::this_thread::yield();
      const int col = ShotColumn();
      if (col != 0 || !columns.empty()) columns.push_back(col);
    }
    TestPushKeys({'q'});
  });
  GameResult result = PlayGame(ctx, game);
  clock.join();
  EXPECT_EQ(result.end, GameEnd::Ended);
  ASSERT_FALSE(stuck) << "a tick was left untaken";
  ASSERT_EQ(columns.size(), 40u) << "the shot never flew";
  for (size_t i = 1; i < columns.size(); ++i)
    ASSERT_EQ(columns[i], columns[i - 1] + 1) << "tick " << i << " of the flight";
}

// On the real clock and its watch, with no key typed while the shot flies,
// the play loop's own waits wake the door: the shot moves on about every
// tick of the second it is given. Were the loop's moments unknown to the
// clock, the door would sleep until the sysop's q and the shot would move
// once in all that time.
TEST_F(PlayGameTest, OnTheRealClockTheShotFliesWithNoKeyTyped) {
  ReadyAShotToTheRight();
  SetIntVec(0x1C, nullptr);
  InstallTickClock();
  TestStartClock();
  int firstColumn = 0;
  std::thread sysop([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((firstColumn = ShotColumn()) == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // 20 ticks
    TestPushKeys({'q'});
  });
  GameResult result = PlayGame(ctx, game);
  sysop.join();
  const int lastColumn = ShotColumn();
  TestStopClock();
  TickClockExit();
  EXPECT_EQ(result.end, GameEnd::Ended);
  ASSERT_NE(firstColumn, 0) << "the shot never flew";
  EXPECT_GE(lastColumn - firstColumn, 10) << "the shot moved only when a key woke the door";
}

// When the last zombie dies, the game ends by itself: it does not wait for
// another key. The clock runs; only long after the kill would a Q come.
TEST_F(PlayGameTest, TheLastKillEndsTheGameWithoutAKey) {
  WriteLevel({"..@Z#", "...#."});  // the zombie is penned beside the player
  TestPushKeys({'k', ' '});         // into the zombie (the bell), then the shot
  GameResult result;
  {
    Ticker ticker(4000, {'q'}, false);
    result = PlayGame(ctx, game);
  }
  EXPECT_EQ(game.killCount, 1);
  EXPECT_EQ(result.end, GameEnd::Ended);
  EXPECT_EQ(result.score, 10);
  EXPECT_NE(ctx.lastKey, 'Q') << "the game waited for a key after the last kill";
  EXPECT_NE(Sent().find("   Elapsed time:  "), std::string::npos);
}

TEST_F(PlayGameTest, ASlowLinkIsRefusedWithoutALevel) {
  ctx.slowLink = true;
  TestPushKeys({'x'});
  EXPECT_EQ(PlayGame(ctx).end, GameEnd::Refused);  // no level file: it must not be read
  EXPECT_EQ(Sent(), "\x1b[2J\x1b[H\x1b[1;31mSorry, Ghoulrun needs at least a 9600 baud connection\r\n\x1b[32m[Any Key]");
  EXPECT_EQ(ctx.lastKey, 'X');
}

using PlayGameDeathTest = PlayGameTest;

TEST_F(PlayGameDeathTest, TheWaitsEndTheCallAtTheEndOfTheTimeLimit) {
  WriteLevel({"....@"});
  EXPECT_EXIT(
      {
        TimeLeftTicks = 30;
        TestPushKeys({13});  // taken by the loop; nobody answers the wait for Enter
        Ticker ticker(1000000, {}, false);
        PlayAndRank(ctx);
      },
      ::testing::ExitedWithCode(2), "");
  Lay(game, {".@"});
  EXPECT_EXIT(
      {
        TimeLeftTicks = 30;
        ctx.lastKey = 'P';
        Ticker ticker(1000000, {}, false);
        ActOnKey(ctx, game);
      },
      ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace gametest
