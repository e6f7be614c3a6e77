// The video BIOS: an 80x25 text screen of (character, attribute) cells, a
// cursor and a current attribute. It is always kept in memory; when the
// sysop has a terminal it is shown there (CP437 in UTF-8, 16 colours and
// blink, redrawn from the differences within a tick of any change).
// Columns and rows count from 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/tools/pstring.h"

constexpr int ScreenCols = 80;
constexpr int ScreenRows = 25;

struct VideoCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// The current attribute: bits 0-2 foreground, 3 intensity, 4-6 background,
// 7 blink. Read and written directly, as the BIOS's attribute byte.
extern uint8_t TextAttr;
void TextColor(uint8_t colour);       // foreground 0..15 (+128 blink)
void TextBackground(uint8_t colour);  // background 0..7

// TTY output at the cursor in TextAttr: wraps past column 80, scrolls past
// row 25 (new row blank in TextAttr); bell sounds, backspace moves left
// unless in column 1, CR to column 1, LF one row down.
void VideoWrite(uint8_t ch);
void VideoWrite(std::string_view text);
// Plain local output of a line: the text, then CR LF. With no local
// terminal the line goes to the sysop's log instead (never to standard
// error, which on a stdio door is the caller's line).
void WriteLocalLine(std::string_view text);

void GotoXY(int col, int row);  // outside 1..80 / 1..25: the cursor stays
int WhereX();
int WhereY();
void ClrScr();  // blanks in TextAttr, cursor to 1,1
void ClrEol();  // blanks in TextAttr from the cursor to column 80

// Asks the sysop's terminal to show the buffer now (it is redrawn within a
// tick in any case).
void VideoFlush();

// True while someone sees the local screen: the sysop's terminal is open
// or a monitor is attached. A headless node's waits need not wake to keep
// what nobody sees up to date.
bool LocalScreenSeen();

// The cells, for the screen dump and for tests.
VideoCell VideoCellAt(int col, int row);
void VideoImage(uint8_t image[ScreenCols * ScreenRows * 2]);
