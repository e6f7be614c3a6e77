// The video BIOS's TTY rules and screen operations, as a table. Each row
// runs through both write paths (byte by byte and a whole string).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/devices/devices_internal.h"
#include "platform/devices/render.h"
#include "platform/devices/video.h"
#include "platform/machine/machine.h"

namespace {

// Positions count from 1, as GotoXY and VideoCellAt take them: the last cell is 80,25.
struct CellCheck {
  int col, row;
  uint8_t ch, attr;
};

// One table row. An empty text means setUp alone does the work under test, and the cursor and
// cells are then checked as it left them. With no cells only the cursor is checked.
struct TtyCase {
  const char* name;
  std::function<void()> setUp;  // runs after the reset
  std::string text;             // then written at the cursor
  int wantCol, wantRow;
  std::vector<CellCheck> cells;
};

// The write in column 80 wraps, so the cursor ends in column 1 of the next row. For row 25 that
// scrolls, and the filled row ends up as row 24. TextAttr stays at attr, so callers set it again
// afterwards.
void Fill(int row, char ch, uint8_t attr) {
  TextAttr = attr;
  GotoXY(1, row);
  for (int c = 1; c <= ScreenCols; ++c) VideoWrite(static_cast<uint8_t>(ch));
}

// A wanted ' ' with 0x07 mostly marks a cell that must still be as the reset left it. In the line
// feed case T moves from row 2 to 1 and B from row 25 to 24, while only the new row 25 takes 0x4F.
// The control code text gives its length, 4, because its second byte is NUL and would end a plain
// literal.
std::vector<TtyCase> TtyCases() {
  return {
      {"text at the cursor in TextAttr", [] { TextAttr = 0x1E; GotoXY(3, 2); }, "AB", 5, 2,
       {{3, 2, 'A', 0x1E}, {4, 2, 'B', 0x1E}, {5, 2, ' ', 0x07}}},
      {"wrap past column 80", [] { GotoXY(79, 3); }, "XYZ", 2, 4,
       {{79, 3, 'X', 0x07}, {80, 3, 'Y', 0x07}, {1, 4, 'Z', 0x07}}},
      {"a write in column 80 leaves the cursor on the next row", [] { GotoXY(80, 5); }, "Q", 1, 6,
       {{80, 5, 'Q', 0x07}}},
      {"line feed on row 25 scrolls, new row in TextAttr",
       [] { GotoXY(1, 2); VideoWrite('T'); GotoXY(1, 25); VideoWrite('B'); TextAttr = 0x4F; GotoXY(7, 25); },
       "\n", 7, 25,
       {{1, 1, 'T', 0x07}, {1, 24, 'B', 0x07}, {1, 25, ' ', 0x4F}, {80, 25, ' ', 0x4F}, {1, 2, ' ', 0x07}}},
      {"wrap from 80,25 scrolls", [] { TextAttr = 0x30; GotoXY(80, 25); }, "W", 1, 25,
       {{80, 24, 'W', 0x30}, {1, 25, ' ', 0x30}, {80, 25, ' ', 0x30}}},
      {"backspace in column 1 stays", [] { GotoXY(1, 7); }, "\b", 1, 7, {}},
      {"backspace moves left and erases nothing", [] { GotoXY(9, 7); VideoWrite('K'); }, "\b\b", 8, 7,
       {{9, 7, 'K', 0x07}}},
      {"carriage return to column 1", [] { GotoXY(40, 8); }, "\r", 1, 8, {}},
      {"line feed keeps the column", [] { GotoXY(40, 8); }, "\n", 40, 9, {}},
      {"bell neither moves nor prints", [] { GotoXY(5, 5); }, "\a", 5, 5, {{5, 5, ' ', 0x07}}},
      {"other control codes are glyphs", [] { GotoXY(1, 1); }, std::string("\x1b\x00\x0c\x7f", 4), 5, 1,
       {{1, 1, 0x1B, 0x07}, {2, 1, 0x00, 0x07}, {3, 1, 0x0C, 0x07}, {4, 1, 0x7F, 0x07}}},
      {"CR LF at row 25 scrolls once", [] { GotoXY(1, 25); VideoWrite("xyz"); GotoXY(30, 25); }, "\r\n", 1, 25,
       {{1, 24, 'x', 0x07}, {3, 24, 'z', 0x07}, {1, 25, ' ', 0x07}, {1, 23, ' ', 0x07}}},
      {"filling row 25 to column 80 scrolls", [] { Fill(25, 'x', 0x07); }, "", 1, 25,
       {{1, 24, 'x', 0x07}, {80, 24, 'x', 0x07}, {1, 25, ' ', 0x07}}},
      {"GotoXY column 0 leaves the cursor", [] { GotoXY(10, 10); GotoXY(0, 5); }, "", 10, 10, {}},
      {"GotoXY column 81 leaves the cursor", [] { GotoXY(10, 10); GotoXY(81, 5); }, "", 10, 10, {}},
      {"GotoXY row 0 leaves the cursor", [] { GotoXY(10, 10); GotoXY(5, 0); }, "", 10, 10, {}},
      {"GotoXY row 26 leaves the cursor", [] { GotoXY(10, 10); GotoXY(5, 26); }, "", 10, 10, {}},
      {"GotoXY corner 80,25", [] { GotoXY(80, 25); }, "", 80, 25, {}},
      {"ClrEol from the cursor in TextAttr, cursor stays",
       [] { Fill(10, '#', 0x07); TextAttr = 0x20; GotoXY(70, 10); ClrEol(); }, "", 70, 10,
       {{69, 10, '#', 0x07}, {70, 10, ' ', 0x20}, {80, 10, ' ', 0x20}, {1, 11, ' ', 0x07}}},
      {"ClrScr in TextAttr, cursor home",
       [] { Fill(12, '#', 0x07); TextAttr = 0x17; GotoXY(33, 12); ClrScr(); }, "", 1, 1,
       {{1, 1, ' ', 0x17}, {33, 12, ' ', 0x17}, {80, 25, ' ', 0x17}}},
  };
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    machine::VideoReset();
  }
  // Cursor, cells and TextAttr outlive a test, so they are put back for whatever runs next in this
  // process.
  void TearDown() override { machine::VideoReset(); }
};

TEST_F(VideoTest, TtyRules) {
  for (bool wholeString : {false, true}) {
    for (const TtyCase& tc : TtyCases()) {
      SCOPED_TRACE(std::string(tc.name) + (wholeString ? " (string)" : " (bytes)"));
      // SetUp runs once for the whole table, so each row needs its own reset to be free of the
      // text and colours of the row before.
      machine::VideoReset();
      tc.setUp();
      if (wholeString) VideoWrite(std::string_view(tc.text));
      else for (char ch : tc.text) VideoWrite(static_cast<uint8_t>(ch));
      EXPECT_EQ(WhereX(), tc.wantCol);
      EXPECT_EQ(WhereY(), tc.wantRow);
      for (const CellCheck& want : tc.cells) {
        VideoCell got = VideoCellAt(want.col, want.row);
        EXPECT_EQ(got.ch, want.ch) << "char at " << want.col << "," << want.row;
        EXPECT_EQ(got.attr, want.attr) << "attribute at " << want.col << "," << want.row;
      }
    }
  }
}

TEST_F(VideoTest, ScrollMovesEveryRowUp) {
  // Row r gets its own letter, attribute and column, so a row that is lost, swapped or shifted
  // sideways shows. Column r is at most 25, so no write here wraps.
  for (int r = 1; r <= ScreenRows; ++r) {
    TextAttr = static_cast<uint8_t>(r);
    GotoXY(r, r);
    VideoWrite(static_cast<uint8_t>('A' + r - 1));
  }
  TextAttr = 0x70;
  GotoXY(1, 25);
  // Each line feed on row 25 scrolls by one, so row r now holds what row r + 2 had: row 1 shows
  // 'C' with attribute 3 in column 3.
  VideoWrite("\n\n");
  for (int r = 1; r <= ScreenRows - 2; ++r) {
    VideoCell got = VideoCellAt(r + 2, r);
    EXPECT_EQ(got.ch, 'A' + r + 1) << "row " << r;
    EXPECT_EQ(got.attr, r + 2) << "row " << r;
  }
  // ASSERT stops at the first wrong cell instead of reporting up to 160 of them.
  for (int r : {24, 25})
    for (int c = 1; c <= ScreenCols; ++c) ASSERT_EQ(VideoCellAt(c, r).attr, 0x70) << c << "," << r;
}

TEST_F(VideoTest, TextColourAndBackgroundKeepTheOtherBits) {
  TextAttr = 0x07;
  TextColor(14);
  EXPECT_EQ(TextAttr, 0x0E);
  TextBackground(1);
  EXPECT_EQ(TextAttr, 0x1E);
  // Adding 128 sets bit 7: 0x1E keeps its background 1 and becomes 0x94.
  TextColor(4 + 128);
  EXPECT_EQ(TextAttr, 0x94);
  // The low three bits of 9 are 1, the background already set, so the byte stays the same, bit 7
  // included.
  TextBackground(9);  // only 0..7 exist
  EXPECT_EQ(TextAttr, 0x94);
}

TEST_F(VideoTest, ImageIsRowAfterRowOfCharAndAttribute) {
  TextAttr = 0x4E;
  GotoXY(80, 1);
  VideoWrite('Z');
  GotoXY(1, 25);
  VideoWrite('a');
  // 4000 bytes, two for each cell; the cell at col,row starts at ((row - 1) * 80 + col - 1) * 2.
  static uint8_t image[ScreenCols * ScreenRows * 2];
  VideoImage(image);
  EXPECT_EQ(image[79 * 2], 'Z');
  EXPECT_EQ(image[79 * 2 + 1], 0x4E);
  EXPECT_EQ(image[(24 * 80) * 2], 'a');
  // The last byte is the attribute of 80,25, which nothing wrote to, so it keeps the reset's 0x07
  // although TextAttr is 0x4E.
  EXPECT_EQ(image[3999], 0x07);
  machine::VideoFrame frame;
  machine::VideoSnapshot(frame);
  // The frame's cells are indexed from 0, row first, while its cursor counts from 1: after 'a' at
  // 1,25 it stands at 2,25.
  EXPECT_EQ(frame.cells[24][0].ch, 'a');
  EXPECT_EQ(frame.cursorCol, 2);
  EXPECT_EQ(frame.cursorRow, 25);
}

TEST_F(VideoTest, CellsOutsideTheScreenReadAsBlank) {
  // One step past each of the four edges, with the other coordinate in range, so each bound is
  // tested by itself.
  for (auto [c, r] : std::vector<std::pair<int, int>>{{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
    VideoCell got = VideoCellAt(c, r);
    EXPECT_EQ(got.ch, ' ');
    EXPECT_EQ(got.attr, 0x07);
  }
}

}  // namespace
