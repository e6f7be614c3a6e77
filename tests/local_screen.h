// Reading the local screen back in tests: the characters of its cells.
#pragma once

#include <string>

#include "platform/devices/video.h"

// `count` characters from (col, row), cut at column 80.
inline std::string LocalText(int col, int row, int count) {
  std::string text;
  for (int c = col; c < col + count && c <= ScreenCols; ++c) text += static_cast<char>(VideoCellAt(c, row).ch);
  return text;
}

// A whole row of 80 characters.
inline std::string LocalRow(int row) { return LocalText(1, row, ScreenCols); }

// A row without its trailing blanks.
inline std::string LocalRowTrimmed(int row) {
  std::string text = LocalRow(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}
