// The cursor helpers in ANSI and AVATAR, the elapsed-time text and the kill
// count.
#include "tests/game/game_fixture.h"

namespace gametest {
namespace {

// One row of the table below: a tick count and the exact text ElapsedText must give for it.
struct ElapsedCase {
  uint16_t ticks;
  const char* text;
};

TEST(ElapsedText, MinutesAndSecondsAt1092TicksAMinute) {
  // At 18.2 ticks a second, 9 ticks is 0.49 s and rounds to 0, while 10 is 0.55 s and rounds to 1.
  // For 2275, two minutes take 2184 ticks and the 91 left make 5 s.
  const ElapsedCase cases[] = {
      {0, "0:00"},       {9, "0:00"},      {10, "0:01"},     {182, "0:10"},
      {1082, "0:59"},    // the last remainder that rounds below 60
      {1083, "1:00"},    // 59.5 s rounds to 60: carried into the minutes
      {1091, "1:00"},    {1092, "1:00"},   {1093, "1:00"},   {2275, "2:05"},
      {2175, "2:00"},    // 1091 ticks into the second minute
      {65535, "60:01"},  // the most a tick counter holds
  };
  for (const auto& c : cases) EXPECT_EQ(Std(ElapsedText(c.ticks)), c.text) << c.ticks << " ticks";
}

TEST(ElapsedText, NeverShowsSixtySeconds) {
  // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would never
  // end.
  for (int t = 0; t <= 65535; ++t) {
    std::string text = Std(ElapsedText(static_cast<uint16_t>(t)));
    auto colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << t;
    // Three characters from the colon on means the seconds keep two digits, with a leading zero
    // below ten.
    ASSERT_EQ(text.size() - colon, 3u) << t << " ticks: " << text;
    ASSERT_LT(std::stoi(text.substr(colon + 1)), 60) << t << " ticks: " << text;
  }
}

using CursorTest = GameTest;

struct GotoCase {
  uint8_t row, col;
  const char* ansi;
};

TEST_F(CursorTest, GotoCellInAnsiIsEchoedLocally) {
  const GotoCase cases[] = {{2, 9, "\x1b[2;9H"}, {24, 75, "\x1b[24;75H"}, {1, 1, "\x1b[1;1H"}, {22, 76, "\x1b[22;76H"}};
  for (const auto& c : cases) {
    ClearSent();
    GotoCell(ctx, c.row, c.col);
    EXPECT_EQ(Sent(), c.ansi) << int(c.row) << "," << int(c.col);
    for (bool echoed : capture.echoed) EXPECT_TRUE(echoed);
    EXPECT_TRUE(localEcho);
  }
}

TEST_F(CursorTest, AvatarCodesGoToTheCallerOnlyAndTheLocalCursorMoves) {
  // With ansiCursor off the helpers send AVATAR codes: 0x16, a command byte and, for GotoCell, the
  // row and column as raw bytes.
  ctx.ansiCursor = false;
  // Both settings are run because the helpers must leave localEcho as they found it; with true
  // alone, one that simply switched it on would pass.
  for (bool sysopEcho : {true, false}) {
    SCOPED_TRACE(sysopEcho ? "local display on" : "local display off");
    localEcho = sysopEcho;

    ClearSent();
    GotoCell(ctx, 2, 9);
    EXPECT_EQ(Sent(), std::string("\x16\x08\x02\x09", 4));
    EXPECT_EQ(WhereX(), 9);
    EXPECT_EQ(WhereY(), 2);
    EXPECT_EQ(localEcho, sysopEcho);

    ClearSent();
    // The cursor position carries over from step to step: row 2 from GotoCell, up to 1, then two
    // downs to 3.
    CursorUp(ctx);
    EXPECT_EQ(Sent(), "\x16\x03");
    EXPECT_EQ(WhereX(), 9);
    EXPECT_EQ(WhereY(), 1);
    EXPECT_EQ(localEcho, sysopEcho);

    ClearSent();
    CursorDown(ctx);
    CursorDown(ctx);
    EXPECT_EQ(Sent(), "\x16\x04\x16\x04");
    EXPECT_EQ(WhereX(), 9);
    EXPECT_EQ(WhereY(), 3);
    EXPECT_EQ(localEcho, sysopEcho);

    ClearSent();
    GotoCell(ctx, 10, 10);  // a row and a column of 10: bytes, not line feeds
    EXPECT_EQ(Sent(), std::string("\x16\x08\x0a\x0a", 4));
    for (bool echoed : capture.echoed) EXPECT_FALSE(echoed) << "an AVATAR byte reached the local screen";
  }
}

TEST_F(CursorTest, AnsiCursorUpAndDown) {
  CursorUp(ctx);
  CursorDown(ctx);
  EXPECT_EQ(Sent(), "\x1b[A\x1b[B");
  EXPECT_TRUE(localEcho);
}

TEST_F(CursorTest, AddKillCountsAndShowsTheCountAtColumn75OfRow24) {
  AddKill(game);
  EXPECT_EQ(game.killCount, 1);
  EXPECT_EQ(Sent(), "\x1b[24;75H1");
  for (int i = 2; i <= 10; ++i) AddKill(game);
  EXPECT_EQ(game.killCount, 10);
  // Sent text accumulates over the kills, so only its end is compared: eight bytes of cursor
  // sequence plus the two digits of 10.
  EXPECT_EQ(Sent().substr(Sent().size() - 10), "\x1b[24;75H10");
}

}  // namespace
}  // namespace gametest
