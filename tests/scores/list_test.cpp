// The high-score list screen over list files in a fresh directory.
#include <chrono>
#include <thread>

#include "console/serial.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/bus/uart.h"
#include "scores/scores.h"
#include "tests/scores/score_dir.h"
#include "tests/caller_port.h"

namespace {

constexpr uint8_t Bold = 0x08;
constexpr uint8_t OnBlue = 0x10;

class HighScoreList : public ScoreDir {
 protected:
  // Runs the list screen until it waits for its key, takes a copy of the
  // local screen then, and ends the wait with `key`.
  void ShowAndAnswer(uint8_t key) {
    std::thread screen([this] { ShowHighScores(ctx_); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Shown() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int r = 1; r <= ScreenRows; ++r)
      for (int c = 1; c <= ScreenCols; ++c) shot_[r - 1][c - 1] = VideoCellAt(c, r);
    TestPushKeys({key});
    screen.join();
  }
  bool Shown() {
    for (int r = 1; r <= ScreenRows; ++r)
      if (ScreenText(1, r, 9) == "[Any Key]") return true;
    return false;
  }
  std::string ShotText(int col, int row, int count) const {
    std::string s;
    for (int c = col; c < col + count; ++c) s.push_back(static_cast<char>(shot_[row - 1][c - 1].ch));
    return s;
  }
  uint8_t ShotAttr(int col, int row) const { return shot_[row - 1][col - 1].attr; }

  VideoCell shot_[ScreenRows][ScreenCols];
};

// The title is 80 characters wide, so the local screen's wrap and the line
// end after it put place 1 on row 3.
constexpr int FirstRow = 3;

TEST_F(HighScoreList, NoListSaysNoneYetAndDoesNotWait) {
  ShowHighScores(ctx_);  // returns without a key
  EXPECT_EQ(ScreenText(31, 1, 20), "Ghoulrun High Scores");
  EXPECT_EQ(ScreenText(1, 1, 30), std::string(30, '\xC4'));
  EXPECT_EQ(ScreenText(51, 1, 30), std::string(30, '\xC4'));
  EXPECT_EQ(ScreenText(1, FirstRow, 10), "NONE YET! ");
}

struct NameCase {
  int nameLength;
  int dots;
};

TEST_F(HighScoreList, NamesOf0And50And51CharactersAndTheirDots) {
  const NameCase cases[] = {{0, 51}, {50, 1}, {51, 0}};
  std::string file;
  for (const NameCase& c : cases) file += std::string(c.nameLength, 'n') + "\r\n" + "0042\r\n";
  Write("GHOULRUN.HIG", file);
  localKeys = true;  // the key comes as the caller's would, through GetKey
  ShowAndAnswer('q');

  for (int i = 0; i < 3; ++i) {
    const NameCase& c = cases[i];
    const int row = FirstRow + i;
    SCOPED_TRACE("name of " + std::to_string(c.nameLength));
    EXPECT_EQ(ShotText(13, row, 2), std::to_string(i + 1) + " ");
    EXPECT_EQ(ShotText(15, row, c.nameLength), std::string(c.nameLength, 'n'));
    EXPECT_EQ(ShotText(15 + c.nameLength, row, c.dots), std::string(c.dots, '.'));
    // The score as stored, not parsed, from column 66.
    EXPECT_EQ(ShotText(66, row, 5), "0042 ");
    EXPECT_EQ(ShotAttr(13, row), (i == 0 ? 0x05 : 0x06) | Bold | OnBlue);
    if (c.dots) {
      EXPECT_EQ(ShotAttr(65, row), 0x01 | Bold | OnBlue);
    }
    EXPECT_EQ(ShotAttr(66, row), (i == 0 ? 0x07 : 0x02) | Bold | OnBlue);
  }
  // The rows the file does not fill: the number, 51 dots and no score.
  for (int place = 4; place <= 10; ++place) {
    SCOPED_TRACE(place);
    const int row = FirstRow + place - 1;
    EXPECT_EQ(ShotText(12, row, 3), std::string(place < 10 ? " " : "") + std::to_string(place) + " ");
    EXPECT_EQ(ShotText(15, row, 52), std::string(51, '.') + " ");
  }
  EXPECT_EQ(ShotText(1, FirstRow + 10, 9), "[Any Key]");
  EXPECT_EQ(ctx_.lastKey, 'q') << "the key stays as it came";
}

// The caller ends the wait; the screen then closes with bold and a clear,
// which the caller receives as the last bytes and the local screen shows
// as an empty screen.
TEST_F(HighScoreList, TheKeyWaitEndsWithBoldAndAClearScreen) {
  ASSERT_NO_FATAL_FAILURE(testport::OpenCallerPort());
  TimeLeftTicks = 100000;  // no last-minute warning in between
  Write("GHOULRUN.HIG", ListOf({{"Gravedigger", 120}}));

  std::thread screen([this] { ShowHighScores(ctx_); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Shown() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(Shown());
  TestLineReceive(1, "x");
  screen.join();
  TestSettlePorts();
  const std::string sent = TestLineSent(1);
  const std::string closing = "\x1b[0m[Any Key]\x1b[1m\x1b[2J";
  ASSERT_GE(sent.size(), closing.size());
  EXPECT_EQ(sent.substr(sent.size() - closing.size()), closing);
  EXPECT_EQ(ctx_.lastKey, 'x');
  for (int r = 1; r <= ScreenRows; ++r) EXPECT_EQ(ScreenText(1, r, ScreenCols), std::string(ScreenCols, ' ')) << "row " << r;
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  ClosePort();
  TestUnbindLines();
  ExitProc = nullptr;
}

}  // namespace
