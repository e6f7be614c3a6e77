// The frame diff of the sysop's screen: from what a terminal is known to
// show and a new frame of the video BIOS's cells, the bytes that make it
// show the new frame, and what it shows then. Nothing else is read or
// written; the renderer keeps the terminal's size, the monitor and the
// small-terminal notice.
#pragma once

#include <string>

#include "platform/devices/render.h"

namespace machine {

// The SGR sequence that selects a PC attribute on an ANSI terminal:
// reset, foreground 30-37 or 90-97 (intensity), background 40-47, blink 5.
std::string SgrForAttribute(uint8_t attr);

// How many of the screen's rows a terminal of that size shows: all 25,
// 24 on a terminal one row short, 0 (the notice) on a smaller one.
int ViewRows(int cols, int rows);
// The screen row (0-based) on the terminal's first row, for a view of
// `viewRows` and the BIOS cursor on `cursorRow` (1-based): 0 when all
// fit; one row short, 1 (the status line stays in sight), or 0 while the
// cursor is on row 1, so the cursor's row is always shown.
int ViewTop(int viewRows, int cursorRow);

// What a terminal is known to show of the screen.
struct TerminalPicture {
  VideoFrame frame;                  // the cells it shows, at their screen rows
  bool valid = false;                // false: nothing known, the next diff draws all
  int attr = -1;                     // its SGR state, -1 unknown
  int col = -1, row = -1;            // its cursor (0-based, its own rows), -1 unknown
  int cursorCol = 0, cursorRow = 0;  // the BIOS cursor last put there (the same)
  int viewRows = 0, top = 0;         // the view it shows (FrameView)
};

// Which of the screen's rows a terminal shows: `rows` of them (ViewRows,
// never 0 here) from the screen's row `top` (0-based, ViewTop) on its first.
struct FrameView {
  int rows = ScreenRows;
  int top = 0;
};

struct FrameDraw {
  std::string bytes;      // "" when the terminal shows the frame already
  TerminalPicture shows;  // what the terminal shows once it has the bytes
};

// The bytes that turn `shown` into `next` in `view`. A picture not valid,
// or of another view, is drawn anew in full (cursor hidden, autowrap off,
// screen cleared); otherwise only the cells that differ are written, each
// run after one cursor move and a colour only where it changes, and a
// gap of up to four unchanged cells in a row is drawn again instead of a
// move. The cursor is hidden while cells are written and shown again at
// the BIOS cursor, which is also moved to alone when only it has moved.
FrameDraw FrameDiff(const TerminalPicture& shown, const VideoFrame& next, FrameView view);

}  // namespace machine
