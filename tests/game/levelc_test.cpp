// The level tool over its command line: the bundled source builds and comes
// back as the same text; broken sources are refused with a message naming
// the fault, and no file is written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

ToolRun Levelc(const std::string& args) {
  ToolRun run;
  std::string command = std::string(GHOULRUN_LEVELC) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  int status = pclose(p);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> BoardLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != ';') lines.push_back(line);
  return lines;
}

class LevelcTest : public ::testing::Test {
 protected:
  TestTempDir temp{"levelc"};
  std::string dir = temp.path();
};

TEST_F(LevelcTest, TheBundledLevelBuildsAndComesBackAsTheSameText) {
  std::string src = std::string(GHOULRUN_SOURCE_DIR) + "/data/ghoullv1.txt";
  ToolRun built = Levelc("build " + src + " " + dir + "/out.SCN");
  ASSERT_EQ(built.exitCode, 0) << built.output;
  std::string scn = Slurp(dir + "/out.SCN");
  ASSERT_EQ((scn.size() - 1577) % 2, 0u);
  int zombies = static_cast<int>((scn.size() - 1577) / 2);
  EXPECT_GE(zombies, 20);
  EXPECT_LE(zombies, 40);
  ToolRun text = Levelc("text " + dir + "/out.SCN");
  ASSERT_EQ(text.exitCode, 0) << text.output;
  EXPECT_EQ(BoardLines(text.output), BoardLines(Slurp(src)));
}

struct BadSource {
  const char* what;
  std::vector<std::string> rows;  // replaced into an otherwise good board
  const char* message;
};

TEST_F(LevelcTest, RefusesABrokenSource) {
  std::string good(75, '.');
  auto board = [&](std::vector<std::string> changes) {
    std::vector<std::string> rows(21, good);
    rows[10][37] = '@';
    for (size_t i = 0; i < changes.size(); ++i)
      if (!changes[i].empty()) rows[i] = changes[i];
    return rows;
  };
  const BadSource cases[] = {
      {"a short row", board({std::string(74, '.')}), "row 1 has 74 characters"},
      {"an unknown character", board({"x" + std::string(74, '.')}), "unknown character 'x'"},
      {"two players", board({"@" + std::string(74, '.')}), "second player"},
      {"no player", std::vector<std::string>(21, good), "no player"},
      {"twenty rows", [&] {
         auto rows = board({});
         rows.pop_back();
         return rows;
       }(),
       "has 20 board rows"},
      {"55 zombies", board({std::string(75, 'Z')}), "55th zombie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "; a test level\n";
    for (const auto& r : c.rows) text += r + "\n";
    std::ofstream(dir + "/src.txt") << text;
    std::remove((dir + "/out.SCN").c_str());
    ToolRun run = Levelc("build " + dir + "/src.txt " + dir + "/out.SCN");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(access((dir + "/out.SCN").c_str(), F_OK), -1) << "a file was written";
  }
}

TEST_F(LevelcTest, TextRefusesALevelTheDoorWouldRefuse) {
  std::string scn(1577, '\0');
  scn[1575] = 11;
  scn[1576] = 38;
  std::ofstream(dir + "/out.SCN", std::ios::binary) << scn;  // no 200 at the start
  ToolRun run = Levelc("text " + dir + "/out.SCN");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("no player code 200"), std::string::npos) << run.output;
}

// What the door plays, the tool reads too: stray codes come out as floor,
// two zombies on one start as one Z, with a note.
TEST_F(LevelcTest, TextReadsALevelTheDoorPlays) {
  std::string scn(1577 + 4, '\0');
  scn[10 * 75 + 37] = static_cast<char>(200);  // the player at (11, 38)
  scn[0] = static_cast<char>(201);              // zombies 1 and 2 at (1, 1)
  scn[1] = 7;                                   // a stray missile mark
  scn[2] = static_cast<char>(120);              // a code without a meaning
  scn[1575] = 11;
  scn[1576] = 38;
  scn[1577] = 1;
  scn[1578] = 1;
  scn[1579] = 1;
  scn[1580] = 1;
  std::ofstream(dir + "/out.SCN", std::ios::binary) << scn;
  ToolRun run = Levelc("text " + dir + "/out.SCN");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines = BoardLines(run.output);
  ASSERT_FALSE(lines.empty()) << run.output;
  EXPECT_EQ(lines[0].substr(0, 4), "Z...") << run.output;
  EXPECT_NE(run.output.find("share a start cell"), std::string::npos) << run.output;
}

}  // namespace
