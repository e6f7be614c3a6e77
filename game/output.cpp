// A run of text gathered before it is sent in strings of at most 255.
#include "game/output.h"

#include "console/console.h"

void RunAdd(TextRun& run, std::string_view s) {
  for (char ch : s) RunAdd(run, static_cast<uint8_t>(ch));
}

void RunAdd(TextRun& run, const PString& s) { RunAdd(run, View(s)); }

void RunAdd(TextRun& run, uint8_t ch) {
  if (run.text.length == PStringMax) RunFlush(run);
  Append(run.text, static_cast<char>(ch));
}

void RunFlush(TextRun& run) {
  if (run.text.length) SendString(run.text);
  run.text.length = 0;
}
