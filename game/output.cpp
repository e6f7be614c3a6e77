// The game's way to the caller: GameChar, GameText and text runs, with an
// optional record of each byte.
#include "game/output.h"

#include "console/console.h"

GameCapture* gameCapture = nullptr;

namespace {
void Record(const PString& s) {
  if (!gameCapture) return;
  for (int i = 0; i < s.length; ++i) {
    gameCapture->bytes.push_back(static_cast<uint8_t>(s.chars[i]));
    gameCapture->echoed.push_back(localEcho);
  }
}
}  // namespace

void GameChar(uint8_t ch) {
  if (gameCapture) {
    gameCapture->bytes.push_back(ch);
    gameCapture->echoed.push_back(localEcho);
  }
  SendChar(ch);
}

void GameText(const PString& s) {
  Record(s);
  SendString(s);
}

void GameText(std::string_view s) {
  while (!s.empty()) {
    std::string_view piece = s.substr(0, PStringMax);
    GameText(PS(piece));
    s.remove_prefix(piece.size());
  }
}

void RunAdd(TextRun& run, std::string_view s) {
  for (char ch : s) RunAdd(run, static_cast<uint8_t>(ch));
}

void RunAdd(TextRun& run, uint8_t ch) {
  if (run.text.length == PStringMax) RunFlush(run);
  Append(run.text, static_cast<char>(ch));
}

void RunFlush(TextRun& run) {
  if (run.text.length) GameText(run.text);
  run.text.length = 0;
}
