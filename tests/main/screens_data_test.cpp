// The bundled screens fit the caller's 80x24 and say what the menu and the
// game need.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened comes back as an empty string, with no error, so the tests that use
// the bytes directly first assert that they are not empty. Binary mode keeps CR LF as stored,
// which the row splitting relies on.
std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(GHOULRUN_SOURCE_DIR) + "/data/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The rows as shown: escape sequences removed, split at CR LF.
std::vector<std::string> VisibleRows(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Steps over ESC [ and its parameters to the final byte, which the for loop's own ++i then
      // passes: in ESC [1;37mA the scan stops on the m and A is the next byte looked at.
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    if (bytes[i] != '\x01') text += bytes[i];
  }
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    rows.push_back(text.substr(start, end - start));
  // What follows the last CR LF is a row even when empty, so 24 lines that each end in CR LF count
  // as 25 rows and break the 24-row limit.
  rows.push_back(text.substr(start));
  return rows;
}

TEST(BundledScreens, FitTheCallersScreenWithoutWrapOrScroll) {
  for (const char* name : {"GHOULINT.ANS", "GHMENU.ANS", "GHOULINF.ANS"}) {
    SCOPED_TRACE(name);
    std::string bytes = ReadData(name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("SAUCE00"), std::string::npos);
    std::vector<std::string> rows = VisibleRows(bytes);
    EXPECT_LE(rows.size(), 24u);
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_LE(rows[r].size(), 79u) << "row " << r + 1;
      EXPECT_EQ(rows[r].find_first_of("\r\n\x07\x08\x1a"), std::string::npos) << "row " << r + 1;
    }
    // Counted in the raw bytes, because VisibleRows drops the pause marks.
    size_t pauses = std::count(bytes.begin(), bytes.end(), '\x01');
    EXPECT_EQ(pauses, std::string(name) == "GHMENU.ANS" ? 0u : 1u);
  }
}

TEST(BundledScreens, IntroEndsWithAPauseUnderItsPrompt) {
  std::string bytes = ReadData("GHOULINT.ANS");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\x01');
  std::vector<std::string> rows = VisibleRows(bytes);
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows.back().find("The cemetery gate creaks open...  press any key"), std::string::npos)
      << rows.back();
}

TEST(BundledScreens, InformationEndsWithAPauseAndNamesTheKeys) {
  std::string bytes = ReadData("GHOULINF.ANS");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\x01');
  std::string shown;
  // Joining with a newline keeps a label from matching across two rows, and colour changes inside
  // a label are already gone.
  for (const std::string& row : VisibleRows(bytes)) shown += row + "\n";
  for (const char* keys : {"I  A  8", "M  B  2", "J  D  4", "K  C  6", "cursor keys", "Space  Enter  5",
                           "0  P", "R  Ctrl-L", "Q "})
    EXPECT_NE(shown.find(keys), std::string::npos) << keys;
}

TEST(BundledScreens, MenuNamesItsFourChoices) {
  std::string shown;
  for (const std::string& row : VisibleRows(ReadData("GHMENU.ANS"))) shown += row + "\n";
  for (const char* choice : {"[P] Play", "[H] High scores", "[I] Information", "[Q] Quit"})
    EXPECT_NE(shown.find(choice), std::string::npos) << choice;
}

}  // namespace
