// Between the video BIOS model and the renderer of the sysop's terminal.
#pragma once

#include <cstdint>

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

}  // namespace machine
