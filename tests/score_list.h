// Reading a high-score list back in tests: pairs of CR LF lines, the name
// and then the score in its shortest decimal form, as the door writes them.
#pragma once

#include <string>
#include <vector>

struct ScoreEntry {
  std::string name;
  long score = 0;
};

// Appends the list's entries; false when `text` is not such pairs.
inline bool ReadScoreList(const std::string& text, std::vector<ScoreEntry>& entries) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() % 2 != 0) return false;
  for (size_t i = 0; i < lines.size(); i += 2) {
    const std::string& number = lines[i + 1];
    if (number.empty() || number.size() > 11 || number.find_first_not_of("-0123456789") != std::string::npos)
      return false;
    const long score = std::stol(number);
    if (std::to_string(score) != number) return false;
    entries.push_back({lines[i], score});
  }
  return true;
}
