// The caller's terminal language: the ANSI and AVATAR codes by name, the
// cursor moves in the caller's language, and sending to the caller alone.
#include "console/terminal_codes.h"

#include "console/console.h"
#include "platform/video.h"

namespace {

constexpr char Esc = '\x1b';
constexpr char AvatarLead = '\x16';  // ^V begins every AVATAR command

PString Csi(std::string_view rest) { return PS(std::string{Esc, '['} + std::string(rest)); }

PString CsiNumber(int n, char final) { return Csi(View(IntStr(n) + final)); }

}  // namespace

PString AnsiGoto(int row, int col) { return Csi(View(IntStr(row) + ";" + IntStr(col) + "H")); }
PString AnsiHome() { return Csi("H"); }
PString AnsiClearScreen() { return Csi("2J"); }
PString AnsiClearToLineEnd() { return Csi("K"); }
PString AnsiUp() { return Csi("A"); }
PString AnsiDown() { return Csi("B"); }
PString AnsiRight(int columns) { return CsiNumber(columns, 'C'); }
PString AnsiLeft(int columns) { return CsiNumber(columns, 'D'); }
PString AnsiSavePosition() { return Csi("s"); }
PString AnsiRestorePosition() { return Csi("u"); }
PString AnsiAskPosition() { return Csi("6n"); }

PString AnsiColour(std::initializer_list<int> attributes) {
  PString joined;
  bool first = true;
  for (int a : attributes) {
    if (!first) joined = joined + ';';
    joined = joined + IntStr(a);
    first = false;
  }
  return AnsiColour(View(joined));
}

PString AnsiColour(std::string_view attributes) { return Csi(std::string(attributes) + "m"); }

PString AvatarUp() { return PS(std::string{AvatarLead, '\x03'}); }
PString AvatarDown() { return PS(std::string{AvatarLead, '\x04'}); }

PString AvatarGoto(int row, int col) {
  PString codes = PS(std::string{AvatarLead, '\x08'});
  Append(codes, static_cast<char>(row));
  Append(codes, static_cast<char>(col));
  return codes;
}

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
  GotoXY(col, row);
  SendCallerOnly(AvatarGoto(row, col));
}
