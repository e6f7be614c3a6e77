// STUB (working cell buffer, no terminal): replaced by the local screen work.
#include "platform/video.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/internal.h"
#include "platform/speaker.h"

// Keeps the text screen as a grid of character and attribute cells with a 1-based cursor, both
// guarded by one mutex. VideoWrite interprets control bytes, stores other bytes with the current
// TextAttr and scrolls at the bottom; readers get copies of the cells. Functions that change the
// grid or cursor release the mutex before machine::VideoChanged, so it may read the screen back
// without deadlock.
uint8_t TextAttr = 0x07;

namespace {
std::mutex videoMutex;
VideoCell cells[ScreenRows][ScreenCols];
int cursorCol = 1, cursorRow = 1;

// Runs with videoMutex already held; the mutex is not recursive, so it must not be locked again
// here.
void ScrollUp() {
  std::memmove(&cells[0][0], &cells[1][0], sizeof(VideoCell) * ScreenCols * (ScreenRows - 1));
  for (auto& c : cells[ScreenRows - 1]) c = VideoCell{' ', TextAttr};
}
void LineFeed() {
  if (cursorRow == ScreenRows) ScrollUp(); else ++cursorRow;
}
}  // namespace

// Bit 7 comes from `colour` too, so a plain colour clears it: 0x97 with 14 gives 0x1E.
void TextColor(uint8_t colour) { TextAttr = static_cast<uint8_t>((TextAttr & 0x70) | (colour & 0x8F)); }
void TextBackground(uint8_t colour) { TextAttr = static_cast<uint8_t>((TextAttr & 0x8F) | ((colour & 0x07) << 4)); }

void VideoWrite(uint8_t ch) {
  {
    std::lock_guard lock(videoMutex);
    switch (ch) {
      case 7: break;
      case 8: if (cursorCol > 1) --cursorCol; break;
      case 10: LineFeed(); break;
      case 13: cursorCol = 1; break;
      default:
        cells[cursorRow - 1][cursorCol - 1] = VideoCell{ch, TextAttr};
        // The wrap is immediate: a character in the bottom right cell scrolls the screen at once.
        if (++cursorCol > ScreenCols) { cursorCol = 1; LineFeed(); }
    }
  }
  if (ch == 7) SpeakerBell();
  machine::VideoChanged();
}

void VideoWrite(std::string_view text) { for (char c : text) VideoWrite(static_cast<uint8_t>(c)); }

void WriteLocalLine(std::string_view text) {
  VideoWrite(text);
  VideoWrite("\r\n");
  if (!machine::LocalTerminalPresent()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  }
}

void GotoXY(int col, int row) {
  // A position off the screen is ignored and the cursor stays, which keeps later cell indexes in
  // bounds.
  if (col < 1 || col > ScreenCols || row < 1 || row > ScreenRows) return;
  { std::lock_guard lock(videoMutex); cursorCol = col; cursorRow = row; }
  machine::VideoChanged();
}
int WhereX() { std::lock_guard lock(videoMutex); return cursorCol; }
int WhereY() { std::lock_guard lock(videoMutex); return cursorRow; }

void ClrScr() {
  { std::lock_guard lock(videoMutex);
    for (auto& row : cells) for (auto& c : row) c = VideoCell{' ', TextAttr};
    cursorCol = cursorRow = 1; }
  machine::VideoChanged();
}
void ClrEol() {
  { std::lock_guard lock(videoMutex);
    for (int c = cursorCol; c <= ScreenCols; ++c) cells[cursorRow - 1][c - 1] = VideoCell{' ', TextAttr}; }
  machine::VideoChanged();
}
void VideoFlush() {}
VideoCell VideoCellAt(int col, int row) {
  std::lock_guard lock(videoMutex);
  if (col < 1 || col > ScreenCols || row < 1 || row > ScreenRows) return VideoCell{};
  return cells[row - 1][col - 1];
}
void VideoImage(uint8_t image[ScreenCols * ScreenRows * 2]) {
  std::lock_guard lock(videoMutex);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenCols; ++c) {
      // Row by row, character before attribute: r = 0, c = 3 fills bytes 6 and 7.
      image[(r * ScreenCols + c) * 2] = cells[r][c].ch;
      image[(r * ScreenCols + c) * 2 + 1] = cells[r][c].attr;
    }
}
