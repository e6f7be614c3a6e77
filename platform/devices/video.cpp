// The video BIOS: the cell buffer, the cursor and the TTY write rules. The
// renderer of the sysop's terminal (terminal.cpp) copies the buffer under
// the same lock; every change tells its watcher (render.h), which costs an
// atomic load unless the renderer is idle.
#include "platform/devices/video.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/devices/devices_internal.h"
#include "platform/devices/render.h"
#include "platform/devices/speaker.h"
#include "platform/tools/tools_internal.h"

uint8_t TextAttr = 0x07;

namespace {

std::mutex videoMutex;
VideoCell cells[ScreenRows][ScreenCols];
int cursorCol = 1, cursorRow = 1;

constexpr uint8_t Bell = 7, Backspace = 8, LineFeedChar = 10, CarriageReturn = 13;

void BlankRow(int row, uint8_t attr) {
  for (auto& c : cells[row - 1]) c = VideoCell{' ', attr};
}

// A move down from row 25 scrolls the screen up by one row; the new
// bottom row is blank in the current attribute.
void LineFeedLocked() {
  if (cursorRow < ScreenRows) {
    ++cursorRow;
    return;
  }
  std::memmove(&cells[0][0], &cells[1][0], sizeof(VideoCell) * ScreenCols * (ScreenRows - 1));
  BlankRow(ScreenRows, TextAttr);
}

// One character under the lock; false for the bell, which the caller
// sounds outside the lock.
bool PutLocked(uint8_t ch) {
  switch (ch) {
    case Bell:
      return false;
    case Backspace:
      if (cursorCol > 1) --cursorCol;
      return true;
    case LineFeedChar:
      LineFeedLocked();
      return true;
    case CarriageReturn:
      cursorCol = 1;
      return true;
    default:
      cells[cursorRow - 1][cursorCol - 1] = VideoCell{ch, TextAttr};
      if (++cursorCol > ScreenCols) {
        cursorCol = 1;
        LineFeedLocked();
      }
      return true;
  }
}

}  // namespace

void TextColor(uint8_t colour) { TextAttr = static_cast<uint8_t>((TextAttr & 0x70) | (colour & 0x8F)); }
void TextBackground(uint8_t colour) {
  TextAttr = static_cast<uint8_t>((TextAttr & 0x8F) | ((colour & 0x07) << 4));
}

void VideoWrite(uint8_t ch) {
  bool shown;
  {
    std::lock_guard lock(videoMutex);
    shown = PutLocked(ch);
  }
  if (shown) machine::VideoChangedNotice();
  else machine::VideoBell();
}

void VideoWrite(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    bool bell = false;
    {
      std::lock_guard lock(videoMutex);
      for (; i < text.size(); ++i) {
        if (!PutLocked(static_cast<uint8_t>(text[i]))) {
          bell = true;
          ++i;
          break;
        }
      }
    }
    machine::VideoChangedNotice();
    if (bell) machine::VideoBell();
  }
}

void WriteLocalLine(std::string_view text) {
  VideoWrite(text);
  VideoWrite("\r\n");
  // With no local screen the message goes to the sysop's log, never to
  // standard error, which on a stdio door is the caller's line.
  machine::LogLocalMessage(text, !machine::VideoWatched());
}

void GotoXY(int col, int row) {
  if (col < 1 || col > ScreenCols || row < 1 || row > ScreenRows) return;
  {
    std::lock_guard lock(videoMutex);
    cursorCol = col;
    cursorRow = row;
  }
  machine::VideoChangedNotice();
}

int WhereX() {
  std::lock_guard lock(videoMutex);
  return cursorCol;
}

int WhereY() {
  std::lock_guard lock(videoMutex);
  return cursorRow;
}

void ClrScr() {
  {
    std::lock_guard lock(videoMutex);
    for (int r = 1; r <= ScreenRows; ++r) BlankRow(r, TextAttr);
    cursorCol = cursorRow = 1;
  }
  machine::VideoChangedNotice();
}

void ClrEol() {
  {
    std::lock_guard lock(videoMutex);
    for (int c = cursorCol; c <= ScreenCols; ++c) cells[cursorRow - 1][c - 1] = VideoCell{' ', TextAttr};
  }
  machine::VideoChangedNotice();
}

VideoCell VideoCellAt(int col, int row) {
  std::lock_guard lock(videoMutex);
  if (col < 1 || col > ScreenCols || row < 1 || row > ScreenRows) return VideoCell{};
  return cells[row - 1][col - 1];
}

void VideoImage(uint8_t image[ScreenCols * ScreenRows * 2]) {
  std::lock_guard lock(videoMutex);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenCols; ++c) {
      image[(r * ScreenCols + c) * 2] = cells[r][c].ch;
      image[(r * ScreenCols + c) * 2 + 1] = cells[r][c].attr;
    }
}

namespace machine {

void VideoSnapshot(VideoFrame& frame) {
  std::lock_guard lock(videoMutex);
  std::memcpy(frame.cells, cells, sizeof cells);
  frame.cursorCol = cursorCol;
  frame.cursorRow = cursorRow;
}

namespace {
std::atomic<const VideoWatcher*> watcher{nullptr};
}  // namespace

void VideoWatch(const VideoWatcher* w) { watcher.store(w); }

bool VideoWatched() { return watcher.load() != nullptr; }

namespace {
std::atomic<bool> everChanged{false};
}  // namespace

bool VideoEverChanged() { return everChanged.load(); }

void VideoChangedNotice() {
  if (!everChanged.load(std::memory_order_relaxed)) everChanged.store(true);
  if (const VideoWatcher* w = watcher.load()) w->changed();
}

void VideoBell() {
  if (SpeakerBell()) return;
  if (const VideoWatcher* w = watcher.load()) w->bell();
}

void VideoReset() {
  {
    std::lock_guard lock(videoMutex);
    TextAttr = 0x07;
    for (int r = 1; r <= ScreenRows; ++r) BlankRow(r, 0x07);
    cursorCol = cursorRow = 1;
  }
  VideoChangedNotice();
}

}  // namespace machine
