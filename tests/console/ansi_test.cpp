// The local ANSI interpreter, driven as the console drives it: every byte
// goes to LocalWrite, and a byte it does not take is written to the local
// screen as plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/local_ansi.h"
#include "console/music.h"
#include "platform/machine/machine.h"
#include "platform/devices/speaker_record.h"
#include "platform/devices/video.h"
#include "tests/local_screen.h"

namespace {

// Plays the console's part: LocalWrite gets every byte first, and its answer decides whether the
// byte also goes to VideoWrite. Parser state lives in the interpreter, not here, so a sequence may
// be split over several calls.
void Feed(const std::string& bytes) {
  for (unsigned char b : bytes)
    if (!LocalWrite(b)) VideoWrite(b);
}

// Rows 1 to 24 full of '#' in 07h, row 25 blank, cursor at 1,1.
void FillScreen() {
  TextAttr = 0x07;
  ClrScr();
  // Fills 24 rows of 80 cells, 1920 characters, and stops there: a character in the last cell of
  // row 25 would scroll the screen and break the row numbers the tests count on.
  VideoWrite(std::string(ScreenCols * (ScreenRows - 1), '#'));
  GotoXY(1, 1);
}

std::string RowText(int row) { return LocalRow(row); }

// Gives each test a started machine, a reset screen, an interpreter in its initial state and a
// screen of '#', with the speaker recording begun last. A cell that still holds '#' in 07h was
// therefore not touched by the bytes fed.
class AnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    TestResetVideo();
    LocalAnsiInit();
    FillScreen();
    SpeakerRecordStart();
  }
};

// A screen cell expected after a case. Column comes before row, as in GotoXY and VideoCellAt,
// which is the reverse of the row;column order inside an H sequence.
struct CellCheck {
  int col, row;
  char ch;
  int attr;  // -1: not checked
};

// One row of the table: the attribute and cursor to start from, the bytes to feed, and the
// attribute, cursor and cells expected afterwards. An empty cell list checks only attribute and
// cursor.
struct Case {
  const char* name;
  uint8_t attrBefore;
  int colBefore, rowBefore;
  std::string bytes;
  uint8_t attrAfter;
  int colAfter, rowAfter;
  std::vector<CellCheck> cells;
};

// The expected values rest on two rules. A parameter is kept modulo 256, so 300C moves 300 - 256 =
// 44 columns, from 1 to 45. An attribute holds blink in 80h, background in 70h, intensity in 08h
// and foreground in 07h, with colours in PC order: from 07h, 1 gives 0Fh, 33 gives 0Eh and 44
// gives 1Eh. 7m then swaps the two colours and drops intensity, giving 61h, while blink survives,
// as 9Eh to E1h shows.
const std::vector<Case> Cases = {
    // Erasing the screen: only "2J" acts, in the current attribute.
    {"2J clears", 0x1E, 40, 10, "\e[2J", 0x1E, 1, 1, {{1, 1, ' ', 0x1E}, {80, 24, ' ', 0x1E}}},
    {"J alone", 0x07, 40, 10, "\e[J", 0x07, 40, 10, {{1, 1, '#', 0x07}, {40, 10, '#', 0x07}}},
    {"0J", 0x07, 40, 10, "\e[0J", 0x07, 40, 10, {{40, 10, '#', 0x07}}},
    {"1J", 0x07, 40, 10, "\e[1J", 0x07, 40, 10, {{1, 1, '#', 0x07}}},
    {"2;2J is two parameters", 0x07, 40, 10, "\e[2;2J", 0x07, 40, 10, {{1, 1, '#', 0x07}}},
    {"form feed clears", 0x4F, 40, 10, "\f", 0x4F, 1, 1, {{1, 1, ' ', 0x4F}, {80, 24, ' ', 0x4F}}},
    // Erasing the line: every form from the cursor on, the cursor stays.
    {"K", 0x17, 40, 10, "\e[K", 0x17, 40, 10, {{39, 10, '#', 0x07}, {40, 10, ' ', 0x17}, {80, 10, ' ', 0x17}, {1, 11, '#', 0x07}}},
    {"0K", 0x17, 40, 10, "\e[0K", 0x17, 40, 10, {{39, 10, '#', 0x07}, {40, 10, ' ', 0x17}}},
    {"1K", 0x17, 40, 10, "\e[1K", 0x17, 40, 10, {{39, 10, '#', 0x07}, {80, 10, ' ', 0x17}}},
    {"2K", 0x17, 40, 10, "\e[2K", 0x17, 40, 10, {{39, 10, '#', 0x07}, {80, 10, ' ', 0x17}}},
    {"K with two parameters", 0x17, 40, 10, "\e[1;2K", 0x17, 40, 10, {{40, 10, '#', 0x07}}},
    // Positions: H and f take row;column, r column;row; missing ones are 1.
    {"H home", 0x07, 40, 10, "\e[H", 0x07, 1, 1, {}},
    {";H goes to row 0: stays", 0x07, 40, 10, "\e[;H", 0x07, 40, 10, {}},
    {"5H", 0x07, 40, 10, "\e[5H", 0x07, 1, 5, {}},
    {"12;34H", 0x07, 40, 10, "\e[12;34H", 0x07, 34, 12, {}},
    {"12;34f", 0x07, 40, 10, "\e[12;34f", 0x07, 34, 12, {}},
    {"10;20r", 0x07, 40, 10, "\e[10;20r", 0x07, 10, 20, {}},
    {"r home", 0x07, 40, 10, "\e[r", 0x07, 1, 1, {}},
    {"26;1H off screen: stays", 0x07, 40, 10, "\e[26;1H", 0x07, 40, 10, {}},
    {"1;81H off screen: stays", 0x07, 40, 10, "\e[1;81H", 0x07, 40, 10, {}},
    {"25;80H corner", 0x07, 40, 10, "\e[25;80H", 0x07, 80, 25, {}},
    {"0;5H row 0: stays", 0x07, 40, 10, "\e[0;5H", 0x07, 40, 10, {}},
    {"5;;H three parameters", 0x07, 40, 10, "\e[5;;H", 0x07, 40, 10, {}},
    {"258;261H wraps to 2;5", 0x07, 40, 10, "\e[258;261H", 0x07, 5, 2, {}},
    // Relative moves, clamped at the edges.
    {"A one up", 0x07, 40, 10, "\e[A", 0x07, 40, 9, {}},
    {"5A on row 3", 0x07, 40, 3, "\e[5A", 0x07, 40, 1, {}},
    {"2A on row 3 reaches row 1", 0x07, 40, 3, "\e[2A", 0x07, 40, 1, {}},
    {"3A on row 3 reaches row 1", 0x07, 40, 3, "\e[3A", 0x07, 40, 1, {}},
    {"40D on column 40 reaches column 1", 0x07, 40, 3, "\e[40D", 0x07, 1, 3, {}},
    {"0A no move", 0x07, 40, 10, "\e[0A", 0x07, 40, 10, {}},
    {"B one down", 0x07, 40, 10, "\e[B", 0x07, 40, 11, {}},
    {"30B to row 25", 0x07, 40, 10, "\e[30B", 0x07, 40, 25, {}},
    {"15B reaches row 25", 0x07, 40, 10, "\e[15B", 0x07, 40, 25, {}},
    {"C one right", 0x07, 40, 10, "\e[C", 0x07, 41, 10, {}},
    {"30C on column 60", 0x07, 60, 10, "\e[30C", 0x07, 80, 10, {}},
    {"20C on column 60 reaches 80", 0x07, 60, 10, "\e[20C", 0x07, 80, 10, {}},
    {"300C moves 44", 0x07, 1, 10, "\e[300C", 0x07, 45, 10, {}},
    {"256C moves 0", 0x07, 30, 10, "\e[256C", 0x07, 30, 10, {}},
    {"D one left", 0x07, 40, 10, "\e[D", 0x07, 39, 10, {}},
    {"50D to column 1", 0x07, 40, 10, "\e[50D", 0x07, 1, 10, {}},
    {"39D reaches column 1", 0x07, 40, 10, "\e[39D", 0x07, 1, 10, {}},
    {"A with a second parameter uses the first", 0x07, 40, 10, "\e[2;9A", 0x07, 40, 8, {}},
    // Save and restore.
    {"u before any s", 0x07, 40, 10, "\e[u", 0x07, 1, 1, {}},
    {"s then u", 0x07, 40, 10, "\e[s\e[5;5H\e[u", 0x07, 40, 10, {}},
    {"s with a parameter saves nothing", 0x07, 40, 10, "\e[1s\e[u", 0x07, 1, 1, {}},
    {"u with a parameter moves nothing", 0x07, 40, 10, "\e[s\e[5;5H\e[0u", 0x07, 5, 5, {}},
    // Attributes.
    {"1;33;44m", 0x07, 1, 1, "\e[1;33;44m", 0x1E, 1, 1, {}},
    {"then 7m", 0x07, 1, 1, "\e[1;33;44m\e[7m", 0x61, 1, 1, {}},
    {"7m keeps blink", 0x9E, 1, 1, "\e[7m", 0xE1, 1, 1, {}},
    {"m changes nothing", 0x1E, 1, 1, "\e[m", 0x1E, 1, 1, {}},
    {"0m", 0x9E, 1, 1, "\e[0m", 0x07, 1, 1, {}},
    {";m is one 0", 0x9E, 1, 1, "\e[;m", 0x07, 1, 1, {}},
    {"5m blink", 0x07, 1, 1, "\e[5m", 0x87, 1, 1, {}},
    {"6m blink", 0x07, 1, 1, "\e[6m", 0x87, 1, 1, {}},
    {"8m black", 0x1E, 1, 1, "\e[8m", 0x00, 1, 1, {}},
    {"31m red keeps the rest", 0x9F, 1, 1, "\e[31m", 0x9C, 1, 1, {}},
    {"34m blue", 0x07, 1, 1, "\e[34m", 0x01, 1, 1, {}},
    {"36;45m", 0x07, 1, 1, "\e[36;45m", 0x53, 1, 1, {}},
    {"47m keeps fore, intensity, blink", 0x8C, 1, 1, "\e[47m", 0xFC, 1, 1, {}},
    {"unknown parameters change nothing", 0x1E, 1, 1, "\e[2;4;38;48;90m", 0x1E, 1, 1, {}},
    {"286m is 30", 0x17, 1, 1, "\e[286m", 0x10, 1, 1, {}},
    {"0 then colour in one", 0x9E, 1, 1, "\e[0;32m", 0x02, 1, 1, {}},
    // Prefixes.
    {"?5m blinks", 0x07, 1, 1, "\e[?5m", 0x87, 1, 1, {}},
    {"=2J clears", 0x07, 40, 10, "\e[=2J", 0x07, 1, 1, {{1, 1, ' ', 0x07}}},
    {"? after a parameter ends the sequence", 0x07, 40, 10, "\e[5?m", 0x07, 42, 10, {{40, 10, '?', 0x07}, {41, 10, 'm', 0x07}}},
    // Quoted strings: each character one parameter.
    {"quoted string is its codes", 0x07, 40, 10, "\e[\"\x01\x05\"m", 0x8F, 40, 10, {}},
    {"single quotes", 0x07, 40, 10, "\e['\x02\x05'J", 0x07, 40, 10, {{1, 1, '#', 0x07}}},
    {"other quote inside", 0x07, 40, 10, "\e[\"'\"J", 0x07, 40, 10, {{1, 1, '#', 0x07}}},
    // The status request and what is left to the console.
    {"6n shows nothing", 0x07, 40, 10, "\e[6n", 0x07, 40, 10, {{40, 10, '#', 0x07}}},
    {"escape then x", 0x07, 40, 10, "\ex", 0x07, 41, 10, {{40, 10, 'x', 0x07}}},
    {"escape escape [ starts anew", 0x07, 40, 10, "\e\e[2C", 0x07, 42, 10, {}},
    {"escape inside a sequence starts anew", 0x07, 40, 10, "\e[12\e[3C", 0x07, 43, 10, {}},
    {"unknown final is written and ends the sequence", 0x07, 40, 10, "\e[?7hAB", 0x07, 43, 10,
     {{40, 10, 'h', 0x07}, {41, 10, 'A', 0x07}, {42, 10, 'B', 0x07}}},
    {"number then unknown final", 0x07, 40, 10, "\e[25lz", 0x07, 42, 10, {{40, 10, 'l', 0x07}, {41, 10, 'z', 0x07}}},
    {"text in attribute", 0x1E, 1, 25, "Hi", 0x1E, 3, 25, {{1, 25, 'H', 0x1E}, {2, 25, 'i', 0x1E}}},
    {"bell, BS, CR, LF reach the screen", 0x07, 40, 10, "ab\a\b\rc\n", 0x07, 2, 11,
     {{1, 10, 'c', 0x07}, {40, 10, 'a', 0x07}, {41, 10, 'b', 0x07}}},
    {"BS in column 1 stays", 0x07, 1, 10, "\b", 0x07, 1, 10, {}},
    {"LF on row 25 scrolls", 0x07, 40, 25, "\n", 0x07, 40, 25, {{1, 24, ' ', 0x07}, {1, 23, '#', 0x07}}},
    {"colour, move and text together", 0x07, 1, 1, "\e[2J\e[1;31m\e[3;5HX\e[0m\e[2DY", 0x07, 5, 3,
     {{5, 3, 'X', 0x0C}, {4, 3, 'Y', 0x07}}},
};

TEST_F(AnsiTest, SequenceTable) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.name);
    LocalAnsiInit();
    FillScreen();
    TextAttr = c.attrBefore;
    GotoXY(c.colBefore, c.rowBefore);
    Feed(c.bytes);
    EXPECT_EQ(TextAttr, c.attrAfter) << c.name;
    EXPECT_EQ(WhereX(), c.colAfter) << c.name;
    EXPECT_EQ(WhereY(), c.rowAfter) << c.name;
    for (const CellCheck& cell : c.cells) {
      VideoCell got = VideoCellAt(cell.col, cell.row);
      EXPECT_EQ(got.ch, static_cast<uint8_t>(cell.ch)) << c.name << " at " << cell.col << "," << cell.row;
      if (cell.attr >= 0) {
        EXPECT_EQ(got.attr, cell.attr) << c.name << " at " << cell.col << "," << cell.row;
      }
    }
    // Every sequence of the table is complete: the next text is plain text.
    EXPECT_EQ(LocalAnsiStateNow().parserState, ParserStateT::Text) << c.name;
    EXPECT_FALSE(musicMode) << c.name;
  }
}

// Which bytes the console must write itself: exactly the plain ones.
TEST_F(AnsiTest, TakenAnswers) {
  // Each digit answers for the byte at the same place. In "A\e[1mB" the A and the B are plain (0)
  // and the four bytes of the sequence between them are taken (1), which gives 011110.
  struct Row { const char* bytes; const char* taken; };  // '1' taken, '0' not
  const Row rows[] = {
      {"A\e[1mB", "011110"},
      {"\a\b\r\n\f", "00001"},
      {"\ex", "10"},
      {"\e[12;3H", "1111111"},
      {"\e[5h", "1110"},
      {"\e[?7h", "11110"},
      {"\e[\"ab\"m", "1111111"},
      {"\e[1;2;3", "1111111"},
  };
  for (const Row& r : rows) {
    LocalAnsiInit();
    std::string answers;
    // Only the answers are gathered here; nothing is passed on to VideoWrite. The loop stops at a
    // zero byte, so a row cannot contain one.
    for (const char* p = r.bytes; *p; ++p) answers += LocalWrite(static_cast<uint8_t>(*p)) ? '1' : '0';
    EXPECT_EQ(answers, r.taken) << "bytes: " << testing::PrintToString(std::string(r.bytes));
  }
}

// Damaged input never writes outside the parameter list and the next
// escape starts cleanly.
TEST_F(AnsiTest, DamagedInputRecoversAtNextEscape) {
  const std::string floods[] = {
      "\e[" + std::string(5000, ';'),
      "\e[" + [] { std::string s; for (int i = 0; i < 3000; ++i) s += "123;"; return s; }(),
      "\e[\"" + std::string(70000, 'q'),  // a quoted string never closed
      "\e['" + std::string(300, '7') + "'" + std::string(300, '9'),
      "\e[" + std::string(100, ';') + "5",  // a number in the slot past the last
      "\e",                                 // a lone escape at the end
      "\e[",
      "\e[12",
  };
  for (const std::string& flood : floods) {
    SCOPED_TRACE(flood.substr(0, 8));
    LocalAnsiInit();
    FillScreen();
    GotoXY(10, 10);
    TextAttr = 0x1E;
    Feed(flood);
    EXPECT_EQ(WhereX(), 10);
    EXPECT_EQ(WhereY(), 10);
    EXPECT_EQ(TextAttr, 0x1E);
    Feed("\e[3;4HZ");
    EXPECT_EQ(VideoCellAt(4, 3).ch, 'Z');
    EXPECT_EQ(WhereX(), 5);
    EXPECT_EQ(LocalAnsiStateNow().parserState, ParserStateT::Text);
  }
}

// Parameters past the hundredth are counted but not stored: a "2J" behind
// a hundred parameters is not a "2J", and an "m" acts on the stored ones
// only, not on zeros for the lost ones.
TEST_F(AnsiTest, ParametersPastTheHundredth) {
  std::string many = "\e[";
  for (int i = 0; i < 99; ++i) many += "1;";
  many += "34;31;32m";  // parameters 100, 101, 102
  TextAttr = 0x07;
  Feed(many);
  EXPECT_EQ(LocalAnsiStateNow().paramCount, 102);
  EXPECT_EQ(TextAttr, 0x09) << "the hundredth (34) applies, 31 and 32 are lost";
  std::string ones = "\e[";
  for (int i = 0; i < 101; ++i) ones += "1;";
  TextAttr = 0x17;
  Feed(ones + "m");
  EXPECT_EQ(TextAttr, 0x1F) << "the lost parameters are not read as 0 (a reset)";
  FillScreen();
  Feed("\e[" + std::string(65535 + 2, ';') + "2J");
  EXPECT_EQ(LocalAnsiStateNow().paramCount, 65535) << "the count stops at its top";
  EXPECT_EQ(VideoCellAt(1, 1).ch, '#') << "the count did not wrap round to one";
}

// The start forgets all the interpreter held: a sequence cut off before it
// does not swallow the text after it, and the saved place is 1,1 again.
TEST_F(AnsiTest, StartForgetsACutSequenceAndTheSavedPlace) {
  GotoXY(40, 10);
  Feed("\e[s\e[1;");
  EXPECT_EQ(LocalAnsiStateNow().parserState, ParserStateT::Params);
  EXPECT_EQ(LocalAnsiStateNow().paramCount, 1);
  LocalAnsiInit();
  EXPECT_EQ(LocalAnsiStateNow().parserState, ParserStateT::Text);
  EXPECT_EQ(LocalAnsiStateNow().paramCount, 0);
  Feed("7H");
  EXPECT_EQ(VideoCellAt(40, 10).ch, '7') << "the cut sequence is over";
  EXPECT_EQ(VideoCellAt(41, 10).ch, 'H');
  Feed("\e[u");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(AnsiTest, SequenceCutByLocalEchoGoesOnWithNextCharacter) {
  GotoXY(1, 1);
  // The number is left open between the two calls: the 1 and the following 0 join to 10, so the
  // sequence ends as 10;20H, row 10 and column 20.
  Feed("\e[1");
  // ...characters sent with localEcho clear never reach the interpreter...
  Feed("0;20H");
  EXPECT_EQ(WhereX(), 20);
  EXPECT_EQ(WhereY(), 10);
}

// The console's echo: what the interpreter leaves, SendChar writes; with
// localEcho clear the interpreter sees nothing.
TEST_F(AnsiTest, ThroughSendChar) {
  localEcho = true;
  SendString(PS("\e[2;3H\e[1;32mX\e[?7hY"));
  EXPECT_EQ(VideoCellAt(3, 2).ch, 'X');
  EXPECT_EQ(VideoCellAt(3, 2).attr, 0x0A);
  EXPECT_EQ(VideoCellAt(4, 2).ch, 'h');
  EXPECT_EQ(VideoCellAt(5, 2).ch, 'Y');
  localEcho = false;
  SendString(PS("\e[2J\e[10;10H"));
  localEcho = true;
  EXPECT_EQ(WhereX(), 6);
  EXPECT_EQ(VideoCellAt(3, 2).ch, 'X');
  EXPECT_EQ(LocalAnsiStateNow().parserState, ParserStateT::Text);
}

using AnsiMusicTest = AnsiTest;

// While music is collected the interpreter still reads every character,
// but hands each one to the collection exactly once, also the one that
// ends a number.
TEST_F(AnsiMusicTest, EachCharacterCollectedOnce) {
  GotoXY(10, 10);
  // M opens the collection and byte 14 closes it. The m that ends the number 1 is the risky
  // character: handled once as the end of the number and again as the final letter, it could be
  // collected twice.
  Feed("\e[MO2\e[1mA\x0e");
  EXPECT_EQ(View(musicText), "O2\e[1mA");
  EXPECT_EQ(TextAttr, 0x0F) << "the sequence inside the music acts";
  EXPECT_EQ(SpeakerRecordTake(), "660 +256 -");
  EXPECT_EQ(WhereX(), 10) << "nothing of the music is shown";
  EXPECT_EQ(VideoCellAt(10, 10).ch, '#');
  EXPECT_FALSE(musicMode);
  Feed("x");
  EXPECT_EQ(VideoCellAt(10, 10).ch, 'x') << "after the 14, text again";
}

TEST_F(AnsiMusicTest, MusicAfterParametersAndPrefix) {
  // A prefix and parameters before the M do not stop music from starting: the C is recorded just
  // as after a plain "\e[M".
  Feed("\e[?2;1MC\x0e");
  EXPECT_EQ(SpeakerRecordTake(), "523 +256 -");
}

TEST_F(AnsiMusicTest, OverflowShowsTextAndEndsMusic) {
  GotoXY(1, 25);
  // The 255th character is one too many: music ends and the whole text is shown. From row 25, 255
  // characters make three full rows of 80 and 15 more; the three scrolls lift the first row to 22,
  // and the cursor stops at column 16.
  std::string notes(255, 'x');
  notes[0] = 'C';
  Feed("\e[M" + notes);
  EXPECT_FALSE(musicMode);
  EXPECT_EQ(RowText(22).substr(0, 80), "C" + std::string(79, 'x'));
  EXPECT_EQ(RowText(25).substr(0, 15), std::string(15, 'x'));
  EXPECT_EQ(WhereX(), 16);
  EXPECT_EQ(SpeakerRecordTake(), "") << "nothing plays";
  // With music over, the 14 is an ordinary character and fills column 16, so the y appears in
  // column 17.
  Feed("\x0e" "y");
  EXPECT_EQ(SpeakerRecordTake(), "") << "a late 14 plays nothing";
  EXPECT_EQ(VideoCellAt(17, 25).ch, 'y');
}

TEST_F(AnsiMusicTest, TwoHundredFiftyFourCharactersStillPlay) {
  GotoXY(1, 25);
  // 253 fillers and the C make 254 characters, the longest text that still plays. The C stands
  // last, so its note also proves that the end of the text was not cut off.
  Feed("\e[M" + std::string(253, 'x') + "C\x0e");
  EXPECT_EQ(SpeakerRecordTake(), "523 +256 -");
  EXPECT_EQ(WhereX(), 1) << "nothing shown";
  EXPECT_EQ(musicText.length, 254);
}

TEST_F(AnsiMusicTest, MusicNeverEndedThenNewMusic) {
  Feed("\e[MCDE");
  EXPECT_TRUE(musicMode);
  // The sequence is recognised while music is still being collected, and its M discards the CDE
  // gathered so far. Otherwise the notes of C, D and E would be recorded ahead of the G.
  Feed("\e[MG\x0e");
  EXPECT_EQ(SpeakerRecordTake(), "784 +256 -") << "a new \"M\" starts the text anew";
}

TEST_F(AnsiMusicTest, FormFeedInMusicClearsAndIsCollected) {
  // The form feed does both jobs: it clears the '#' at 1,1 at once and is kept as the first
  // character of the text, where it adds no sound to the C.
  Feed("\e[M\fC\x0e");
  EXPECT_EQ(VideoCellAt(1, 1).ch, ' ');
  EXPECT_EQ(View(musicText), "\fC");
  EXPECT_EQ(SpeakerRecordTake(), "523 +256 -");
}

}  // namespace
