// Between the video BIOS model and the renderer of the sysop's terminal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/video.h"

namespace machine {

// What the renderer copies from the video BIOS under its lock.
struct VideoFrame {
  VideoCell cells[ScreenRows][ScreenCols];
  int cursorCol = 1;
  int cursorRow = 1;
};
void VideoSnapshot(VideoFrame& frame);

// The SGR sequence that selects a PC attribute on an ANSI terminal:
// reset, foreground 30-37 or 90-97 (intensity), background 40-47, blink 5.
std::string SgrForAttribute(uint8_t attr);

// The notice a terminal smaller than 80x25 gets instead of the screen.
std::string SmallTerminalNotice(int cols, int rows);

}  // namespace machine
