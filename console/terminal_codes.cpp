// The caller's terminal language: the ANSI and AVATAR codes by name, the
// cursor moves in the caller's language, and sending to the caller alone.
#include "console/terminal_codes.h"

#include "console/console.h"
#include "platform/video.h"

namespace {

constexpr char Esc = '\x1b';
constexpr char AvatarLead = '\x16';  // ^V begins every AVATAR command

// The codes are built in place, a character at a time: they go out with
// every cell the game redraws.
void Add(PString& s, std::string_view text) {
  for (char ch : text) Append(s, ch);
}

// Digits come out lowest first, so they are buffered and then appended in reverse: 25 is stored as
// '5', '2' and leaves as "25". The do loop runs at least once, so 0 still gives "0".
void AddNumber(PString& s, int n) {
  if (n < 0) {
    Append(s, '-');
    n = -n;
  }
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) Append(s, digits[--count]);
}

// An empty rest leaves just ESC [, the opening that the numbered codes build on.
PString Csi(std::string_view rest) {
  PString s;
  Append(s, Esc);
  Append(s, '[');
  Add(s, rest);
  return s;
}

PString CsiNumber(int n, char final) {
  PString s = Csi({});
  AddNumber(s, n);
  Append(s, final);
  return s;
}

}  // namespace

PString AnsiGoto(int row, int col) {
  PString s = Csi({});
  AddNumber(s, row);
  Append(s, ';');
  AddNumber(s, col);
  Append(s, 'H');
  return s;
}

PString AnsiHome() { return Csi("H"); }
// These four bytes are the ones NoteClear matches in SendChar, so sending them raises
// screenClearsSent.
PString AnsiClearScreen() { return Csi("2J"); }
PString AnsiClearToLineEnd() { return Csi("K"); }
PString AnsiUp() { return Csi("A"); }
PString AnsiDown() { return Csi("B"); }
PString AnsiRight(int columns) { return CsiNumber(columns, 'C'); }
PString AnsiLeft(int columns) { return CsiNumber(columns, 'D'); }
PString AnsiSavePosition() { return Csi("s"); }
PString AnsiRestorePosition() { return Csi("u"); }
PString AnsiAskPosition() { return Csi("6n"); }

// Separators go only between attributes: {1, 33} gives ESC [ 1;33m.
PString AnsiColour(std::initializer_list<int> attributes) {
  PString s = Csi({});
  bool first = true;
  for (int a : attributes) {
    if (!first) Append(s, ';');
    AddNumber(s, a);
    first = false;
  }
  Append(s, 'm');
  return s;
}

PString AnsiColour(std::string_view attributes) {
  PString s = Csi(attributes);
  Append(s, 'm');
  return s;
}

PString AvatarUp() { return PS(std::string_view("\x16\x03", 2)); }
PString AvatarDown() { return PS(std::string_view("\x16\x04", 2)); }

// Row and column travel as raw bytes, not decimal text: row 10, column 5 is sent as 16 08 0A 05 in
// hex.
PString AvatarGoto(int row, int col) {
  PString codes;
  Append(codes, AvatarLead);
  Append(codes, '\x08');
  Append(codes, static_cast<char>(row));
  Append(codes, static_cast<char>(col));
  return codes;
}

// The flag returns to its earlier value, not to true, so echo that was already off stays off.
void SendCallerOnly(const PString& bytes) {
  const bool echo = localEcho;
  localEcho = false;
  SendString(bytes);
  localEcho = echo;
}

void SendCallerOnly(uint8_t ch) {
  const bool echo = localEcho;
  localEcho = false;
  SendChar(ch);
  localEcho = echo;
}

void SendBell() { SendCallerOnly(BellCode); }

// The ANSI code is echoed, and LocalWrite moves the local cursor from it. LocalWrite knows no
// AVATAR codes and would leave them to be drawn as characters, so those bypass the screen and
// GotoXY makes the move.
void SendCursorUp(bool ansiCursor) {
  if (ansiCursor) {
    SendString(AnsiUp());
    return;
  }
  SendCallerOnly(AvatarUp());
  GotoXY(WhereX(), WhereY() - 1);
}

void SendCursorDown(bool ansiCursor) {
  if (ansiCursor) {
    SendString(AnsiDown());
    return;
  }
  SendCallerOnly(AvatarDown());
  GotoXY(WhereX(), WhereY() + 1);
}

void SendCursorTo(bool ansiCursor, int row, int col) {
  if (ansiCursor) {
    SendString(AnsiGoto(row, col));
    return;
  }
  // GotoXY takes the column first, while both terminal codes take the row first.
  GotoXY(col, row);
  SendCallerOnly(AvatarGoto(row, col));
}
