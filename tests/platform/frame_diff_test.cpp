// The frame diff of the sysop's screen as a table: what the terminal shows,
// the next frame, and the very bytes that must turn the one into the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/frame_diff.h"

namespace {

using machine::FrameDiff;
using machine::FrameDraw;
using machine::FrameView;
using machine::TerminalPicture;
using machine::VideoFrame;

// Text written into a frame from column `col`, row `row` (1-based).
struct Text {
  int col, row;
  std::string text;
  uint8_t attr = 0x07;
};

// A blank screen (spaces in 07h) with the texts, and the BIOS cursor.
VideoFrame Frame(const std::vector<Text>& texts, int cursorCol = 1, int cursorRow = 1) {
  VideoFrame frame;
  for (const Text& t : texts)
    for (size_t i = 0; i < t.text.size(); ++i)
      frame.cells[t.row - 1][t.col - 1 + static_cast<int>(i)] = VideoCell{static_cast<uint8_t>(t.text[i]), t.attr};
  frame.cursorCol = cursorCol;
  frame.cursorRow = cursorRow;
  return frame;
}

// A terminal that shows `frame` whole, as it was left by the diff that drew
// it: its cursor at the BIOS cursor, in the colour `attr`.
TerminalPicture Showing(const VideoFrame& frame, uint8_t attr = 0x07, FrameView view = {}) {
  TerminalPicture picture;
  picture.frame = frame;
  picture.valid = true;
  picture.attr = attr;
  picture.cursorCol = picture.col = frame.cursorCol - 1;
  picture.cursorRow = picture.row = frame.cursorRow - 1 - view.top;
  picture.viewRows = view.rows;
  picture.top = view.top;
  return picture;
}

const std::string Hide = "\x1b[?25l", Show = "\x1b[?25h";
const std::string Grey = "\x1b[0;37;40m", YellowOnBlue = "\x1b[0;93;44m", WhiteOnRed = "\x1b[0;97;41m";

// A whole redraw of `rows` terminal rows: the first begins with
// `firstRow` (bytes that show `cells` cells) and the rest of every row is
// blank in 07h; each row after the first is reached by a move, as
// autowrap is off.
std::string FullDraw(int rows, const std::string& firstRow, int cells) {
  std::string out = "\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J" + firstRow + std::string(80 - cells, ' ');
  for (int r = 2; r <= rows; ++r) out += "\x1b[" + std::to_string(r) + ";1H" + std::string(80, ' ');
  return out;
}

struct Case {
  const char* name;
  TerminalPicture shown;
  VideoFrame next;
  FrameView view;
  std::string bytes;
};

std::vector<Case> Cases() {
  const VideoFrame blank = Frame({});
  const VideoFrame grey = Frame({{11, 5, "--", 0x1E}});  // a frame with a coloured pair on row 5
  std::vector<Case> cases = {
      {"nothing changed: no bytes", Showing(blank), blank, {}, ""},
      {"one cell: hidden cursor, a move, the glyph, the cursor back", Showing(blank), Frame({{10, 5, "A"}}), {},
       Hide + "\x1b[5;10HA\x1b[1;1H" + Show},
      {"a run on one row after one move, the cursor right behind it", Showing(blank), Frame({{3, 2, "Hello"}}, 8, 2),
       {}, Hide + "\x1b[2;3HHello" + Show},
      {"a colour where it changes, and only there", Showing(blank),
       Frame({{3, 2, "ab", 0x1E}, {5, 2, "cd", 0x4F}, {7, 2, "ef", 0x4F}}), {},
       Hide + "\x1b[2;3H" + YellowOnBlue + "ab" + WhiteOnRed + "cdef\x1b[1;1H" + Show},
      {"the terminal's colour already the cell's: no SGR", Showing(blank, 0x1E), Frame({{1, 3, "z", 0x1E}}), {},
       Hide + "\x1b[3;1Hz\x1b[1;1H" + Show},
      {"a gap of four unchanged cells is drawn again", Showing(blank), Frame({{10, 5, "a"}, {15, 5, "b"}}), {},
       Hide + "\x1b[5;10Ha    b\x1b[1;1H" + Show},
      {"a gap of five is a move", Showing(blank), Frame({{10, 5, "a"}, {16, 5, "b"}}), {},
       Hide + "\x1b[5;10Ha\x1b[5;16Hb\x1b[1;1H" + Show},
      {"a gap drawn again in its own colours, and the next cell in its own", Showing(grey),
       Frame({{10, 5, "a"}, {11, 5, "--", 0x1E}, {13, 5, "b"}}), {},
       Hide + "\x1b[5;10Ha" + YellowOnBlue + "--" + Grey + "b\x1b[1;1H" + Show},
      {"the cursor alone: a move, shown, never hidden", Showing(blank), Frame({}, 40, 12), {},
       "\x1b[12;40H" + Show},
      {"after the last column the next row's first cell is moved to", Showing(blank),
       Frame({{80, 5, "e"}, {1, 6, "f"}}, 2, 6), {}, Hide + "\x1b[5;80He\x1b[6;1Hf" + Show},
      {"after the last cell of the last row the cursor is put back there", Showing(blank),
       Frame({{80, 25, "z"}}, 80, 25), {}, Hide + "\x1b[25;80Hz\x1b[25;80H" + Show},
      {"a picture not valid is drawn whole", TerminalPicture{}, Frame({{1, 1, "Hi", 0x1E}}, 3, 1), {},
       FullDraw(25, YellowOnBlue + "Hi" + Grey, 2) + "\x1b[1;3H" + Show},
      {"one row short: the screen's rows 2-25 on the terminal's 1-24", TerminalPicture{},
       Frame({{1, 1, "Top"}, {1, 2, "Board"}}, 5, 25), {24, 1},
       FullDraw(24, Grey + "Board", 5) + "\x1b[24;5H" + Show},
      {"the view moved by a row: drawn whole", Showing(Frame({}, 1, 2), 0x07, {24, 1}), Frame({}, 1, 1), {24, 0},
       FullDraw(24, Grey, 0) + "\x1b[1;1H" + Show},
      {"a cell off the view changes nothing", Showing(Frame({}, 1, 2), 0x07, {24, 1}), Frame({{1, 1, "X"}}, 1, 2),
       {24, 1}, ""},
  };
  return cases;
}

TEST(FrameDiffTest, TheBytesFromOneFrameToTheNext) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const FrameDraw draw = FrameDiff(c.shown, c.next, c.view);
    EXPECT_EQ(draw.bytes, c.bytes);
    // What the terminal shows then is the next frame, exactly: the same
    // frame once more needs not one byte.
    EXPECT_TRUE(draw.shows.valid);
    EXPECT_EQ(FrameDiff(draw.shows, c.next, c.view).bytes, "");
  }
}

// A draw starts where the last one left the terminal: in its colour and at
// its cursor.
TEST(FrameDiffTest, EachDrawStartsWhereTheLastLeftTheTerminal) {
  const FrameView view;
  const FrameDraw first = FrameDiff(Showing(Frame({})), Frame({{1, 1, "ab", 0x4F}}, 3, 1), view);
  EXPECT_EQ(first.bytes, Hide + WhiteOnRed + "ab" + Show);
  const FrameDraw second = FrameDiff(first.shows, Frame({{1, 1, "abc", 0x4F}}, 4, 1), view);
  EXPECT_EQ(second.bytes, Hide + "c" + Show) << "still in white on red, and the cursor right there";
}

}  // namespace
