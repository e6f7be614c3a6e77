// Between the video BIOS model and the renderer of the sysop's terminal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices/video.h"

namespace machine {

// What the renderer copies from the video BIOS under its lock.
struct VideoFrame {
  VideoCell cells[ScreenRows][ScreenCols];
  int cursorCol = 1;
  int cursorRow = 1;
};
void VideoSnapshot(VideoFrame& frame);

// Who shows the video BIOS (the sysop's terminal while it is open), told
// of every change of a cell, the cursor or the attribute, and of a bell
// that no speaker sounded. The video BIOS knows nothing else of it.
struct VideoWatcher {
  void (*changed)();
  void (*bell)();
};
void VideoWatch(const VideoWatcher* watcher);  // nullptr: nobody shows it
bool VideoWatched();
// For the video BIOS itself: a change, and the bell (the speaker's if one
// is bound, else the watcher's).
void VideoChangedNotice();
// Something has been written to the screen since the program started (a
// terminal that starts before that is left untouched until it happens).
bool VideoEverChanged();
void VideoBell();

// The SGR sequence that selects a PC attribute on an ANSI terminal:
// reset, foreground 30-37 or 90-97 (intensity), background 40-47, blink 5.
std::string SgrForAttribute(uint8_t attr);

// The notice a terminal smaller than 80x24 gets instead of the screen.
std::string SmallTerminalNotice(int cols, int rows);

// How many of the screen's rows a terminal of that size shows: all 25,
// 24 on a terminal one row short, 0 (the notice) on a smaller one.
int ViewRows(int cols, int rows);
// The screen row (0-based) on the terminal's first row, for a view of
// `viewRows` and the BIOS cursor on `cursorRow` (1-based): 0 when all
// fit; one row short, 1 (the status line stays in sight), or 0 while the
// cursor is on row 1, so the cursor's row is always shown.
int ViewTop(int viewRows, int cursorRow);
// Asks the terminal to take that size (CSI 8 ; rows ; cols t).
std::string ResizeRequest(int cols, int rows);

}  // namespace machine
