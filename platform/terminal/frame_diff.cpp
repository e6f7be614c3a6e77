// The frame diff of the sysop's screen: the bytes that turn what a terminal
// shows into a new frame (cursor moves, SGR colours, CP437 glyphs in UTF-8).
#include "platform/terminal/frame_diff.h"

#include "platform/tools/cp437.h"

namespace machine {

namespace {

// Up to this many unchanged cells between two changes in a row cost less
// drawn again than a cursor move.
constexpr int GapDrawnAgain = 4;

void MoveTo(std::string& out, int col, int row) {  // 0-based
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(col + 1);
  out += 'H';
}

}  // namespace

FrameDraw FrameDiff(const TerminalPicture& shown, const VideoFrame& next, FrameView view) {
  FrameDraw draw{std::string(), shown};
  std::string& out = draw.bytes;
  TerminalPicture& now = draw.shows;
  const bool full = !shown.valid || view.rows != shown.viewRows || view.top != shown.top;
  if (full) {
    out += "\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
    now.attr = -1;
    now.col = now.row = 0;
  }
  bool drew = full;
  // r counts the terminal's rows; the screen's row is r + top.
  for (int r = 0; r < view.rows; ++r) {
    const VideoCell* cells = next.cells[r + view.top];
    const VideoCell* old = shown.frame.cells[r + view.top];
    for (int c = 0; c < ScreenCols; ++c) {
      if (!full && cells[c].ch == old[c].ch && cells[c].attr == old[c].attr) continue;
      if (!drew) {
        out += "\x1b[?25l";
        drew = true;
      }
      if (now.row == r && now.col >= 0 && now.col < c && c - now.col <= GapDrawnAgain) {
        for (int g = now.col; g < c; ++g) {
          if (cells[g].attr != now.attr) {
            out += SgrForAttribute(cells[g].attr);
            now.attr = cells[g].attr;
          }
          out += Cp437Utf8(cells[g].ch);
        }
      } else if (now.row != r || now.col != c) {
        MoveTo(out, c, r);
      }
      if (cells[c].attr != now.attr) {
        out += SgrForAttribute(cells[c].attr);
        now.attr = cells[c].attr;
      }
      out += Cp437Utf8(cells[c].ch);
      now.row = r;
      // Autowrap is off; after column 80 the cursor's place is the
      // terminal's own business, so the next cell moves it explicitly.
      now.col = c + 1 < ScreenCols ? c + 1 : -1;
    }
  }
  now.frame = next;
  now.valid = true;
  now.viewRows = view.rows;
  now.top = view.top;
  const int cursorCol = next.cursorCol - 1, cursorRow = next.cursorRow - 1 - view.top;
  if (drew || cursorCol != now.cursorCol || cursorRow != now.cursorRow) {
    if (now.col != cursorCol || now.row != cursorRow) MoveTo(out, cursorCol, cursorRow);
    out += "\x1b[?25h";
    now.col = cursorCol;
    now.row = cursorRow;
    now.cursorCol = cursorCol;
    now.cursorRow = cursorRow;
  }
  return draw;
}

std::string SgrForAttribute(uint8_t attr) {
  // PC colour order (blue 1, green 2, cyan 3, red 4, ...) to ANSI's.
  static constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string sgr = "\x1b[0;";
  const int fg = PcToAnsi[attr & 0x07];
  sgr += std::to_string((attr & 0x08) ? 90 + fg : 30 + fg);
  sgr += ';';
  sgr += std::to_string(40 + PcToAnsi[(attr >> 4) & 0x07]);
  if (attr & 0x80) sgr += ";5";
  sgr += 'm';
  return sgr;
}

int ViewRows(int cols, int rows) {
  if (cols < ScreenCols) return 0;
  if (rows >= ScreenRows) return ScreenRows;
  return rows == ScreenRows - 1 ? ScreenRows - 1 : 0;
}

int ViewTop(int viewRows, int cursorRow) {
  if (viewRows >= ScreenRows) return 0;
  // One row short: the top row goes (a frame, a title) and the status line
  // stays, unless the cursor is up there (the chat's typing line).
  return cursorRow == 1 ? 0 : 1;
}

}  // namespace machine
