// levelc: the level tool. Builds GHOULLV1.SCN from its readable text source
// and turns a .SCN back into text.
//
//   levelc build SRC.txt OUT.SCN
//   levelc text IN.SCN            (the text on standard output)
//
// The text: lines that begin with ';' are comments, empty lines are
// skipped; the other lines are the 21 rows of the board, 75 characters
// each: '#' wall, '.' or ' ' floor, '@' the player (exactly one), 'Z' a
// zombie (0 to 54), numbered in reading order: left to right, top to
// bottom. The .SCN format is described in docs/level-format.md.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Converts a board between a text drawing and the binary level format, in either direction. Both
// directions meet in Level: Build fills it with ParseText and writes it out as bytes, while Text
// fills it with ReadScn and prints characters. A reader returns 0 on success or the 1 that Fail
// gives after printing its message, and main passes that on as the exit status. Nothing is written
// or printed as a result until the whole input has passed its checks.
constexpr int Rows = 21, Cols = 75, MaxZombies = 54;
constexpr int BoardBytes = Rows * Cols;
// Zombie k is stored as 200 + k, so codes run from 201 to 254. A 55th zombie would get 255, the
// wall code, which is why MaxZombies is 54.
constexpr uint8_t Empty = 0, Player = 200, ZombieBase = 200, Wall = 255;

// The array counts from 0, but the player and zombie positions count from 1, as in the file's
// start bytes. Subtract 1 from each before indexing the board.
struct Level {
  uint8_t board[Rows][Cols] = {};
  int playerRow = 0, playerCol = 0;
  std::vector<std::pair<int, int>> zombies;  // zombie k at [k - 1]
};

int Fail(const std::string& where, const std::string& what) {
  std::cerr << "levelc: " << where << ": " << what << "\n";
  return 1;
}

// Expects a fresh Level, since zombies are appended and cells overwritten. On failure the level
// stays partly filled.
int ParseText(const std::string& path, std::istream& in, Level& level) {
  std::string line;
  int lineNo = 0, row = 0, players = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // The source is opened in binary mode, so a CR LF file keeps its CR here, and it would count
    // as a 76th character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    std::string where = path + ":" + std::to_string(lineNo);
    if (row == Rows) return Fail(where, "more than 21 board rows");
    if (static_cast<int>(line.size()) != Cols)
      return Fail(where, "board row " + std::to_string(row + 1) + " has " + std::to_string(line.size()) +
                             " characters; every row has exactly 75");
    // Counted before the cells are read, so row is already 1-based for the start positions.
    ++row;
    for (int c = 1; c <= Cols; ++c) {
      uint8_t& cell = level.board[row - 1][c - 1];
      switch (line[c - 1]) {
        case '#': cell = Wall; break;
        case '.': case ' ': cell = Empty; break;
        case '@':
          if (++players > 1) return Fail(where + ":" + std::to_string(c), "a second player '@'; a level has exactly one");
          cell = Player;
          level.playerRow = row;
          level.playerCol = c;
          break;
        case 'Z':
          if (static_cast<int>(level.zombies.size()) == MaxZombies)
            return Fail(where + ":" + std::to_string(c), "a 55th zombie; a level has at most 54");
          level.zombies.push_back({row, c});
          // The size is taken after the push: the first zombie gives 200 + 1 = 201.
          cell = static_cast<uint8_t>(ZombieBase + level.zombies.size());
          break;
        default:
          return Fail(where + ":" + std::to_string(c), std::string("unknown character '") + line[c - 1] +
                                                            "' (use '#' wall, '.' or ' ' floor, '@' player, 'Z' zombie)");
      }
    }
  }
  if (row != Rows) return Fail(path, "has " + std::to_string(row) + " board rows; a level has exactly 21");
  if (players == 0) return Fail(path, "has no player '@'; a level has exactly one");
  return 0;
}

int Build(const std::string& src, const std::string& out) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return Fail(src, "cannot be opened");
  Level level;
  if (int rc = ParseText(src, in, level)) return rc;
  // The board is one contiguous block, so it goes out row by row, 1575 bytes in all.
  std::string bytes(reinterpret_cast<const char*>(&level.board[0][0]), BoardBytes);
  bytes += static_cast<char>(level.playerRow);
  bytes += static_cast<char>(level.playerCol);
  for (auto [r, c] : level.zombies) {
    bytes += static_cast<char>(r);
    bytes += static_cast<char>(c);
  }
  // Opening truncates the target, so it waits until the source has parsed: a faulty source leaves
  // an existing level as it was.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) return Fail(out, "cannot be created");
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then is still caught by the test below.
  file.close();
  if (!file) return Fail(out, "could not be written");
  return 0;
}

// Reads a .SCN with the checks the door makes when it loads one.
int ReadScn(const std::string& path, Level& level) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(path, "cannot be opened");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Must come before the subtractions below, which are unsigned and would wrap on a shorter file.
  if (bytes.size() < BoardBytes + 2)
    return Fail(path, std::to_string(bytes.size()) + " bytes; a level has at least 1577");
  if ((bytes.size() - BoardBytes) % 2 != 0) return Fail(path, "ends with a zombie's row byte without its column");
  // For example, 1581 bytes less 1575 for the board and 2 for the player leave 4, which is two
  // zombies.
  size_t zombies = (bytes.size() - BoardBytes - 2) / 2;
  if (zombies > MaxZombies) return Fail(path, std::to_string(zombies) + " zombies; a level has at most 54");
  // Plain char may be signed, and code 200 would then read as negative.
  auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  for (int r = 0; r < Rows; ++r)
    for (int c = 0; c < Cols; ++c) level.board[r][c] = at(r * Cols + c);
  level.playerRow = at(BoardBytes);
  level.playerCol = at(BoardBytes + 1);
  for (size_t k = 0; k < zombies; ++k) level.zombies.push_back({at(BoardBytes + 2 + 2 * k), at(BoardBytes + 3 + 2 * k)});
  auto inBoard = [](int r, int c) { return r >= 1 && r <= Rows && c >= 1 && c <= Cols; };
  if (!inBoard(level.playerRow, level.playerCol)) return Fail(path, "the player starts outside the board");
  if (level.board[level.playerRow - 1][level.playerCol - 1] != Player)
    return Fail(path, "no player code 200 at the player's start");
  // Codes from 1 to 199 mean nothing in a level and play as floor. A cell
  // where two zombies start holds the code of one of them.
  auto holdsAZombieStartingThere = [&](int r, int c) {
    uint8_t code = level.board[r - 1][c - 1];
    // Keeps k at 1 or more, so that k - 1 below cannot wrap.
    if (code <= ZombieBase || code == Wall) return false;
    size_t k = code - ZombieBase;
    return k <= zombies && level.zombies[k - 1].first == r && level.zombies[k - 1].second == c;
  };
  // Start bytes can hold anything from 0 to 255, so they are range-checked before the next loop
  // uses them as board indexes.
  for (size_t k = 1; k <= zombies; ++k) {
    auto [r, c] = level.zombies[k - 1];
    if (!inBoard(r, c)) return Fail(path, "zombie " + std::to_string(k) + " starts outside the board");
  }
  // Two zombies starting at one cell both pass, whichever of their codes it holds, because the
  // lookup compares positions and not numbers.
  for (size_t k = 1; k <= zombies; ++k) {
    auto [r, c] = level.zombies[k - 1];
    if (!holdsAZombieStartingThere(r, c))
      return Fail(path, "no code " + std::to_string(ZombieBase + k) + " at zombie " + std::to_string(k) + "'s start");
  }
  // The reverse check: each code of 200 or more, except a wall, needs a matching start. A second
  // 200 away from the player's start is refused here.
  for (int r = 1; r <= Rows; ++r)
    for (int c = 1; c <= Cols; ++c) {
      uint8_t code = level.board[r - 1][c - 1];
      bool ok = code < Player || code == Wall || (code == Player && r == level.playerRow && c == level.playerCol) ||
                holdsAZombieStartingThere(r, c);
      if (!ok)
        return Fail(path, "row " + std::to_string(r) + " column " + std::to_string(c) + " holds code " +
                              std::to_string(code) + ", which no start byte accounts for");
    }
  return 0;
}

int Text(const std::string& path) {
  Level level;
  if (int rc = ReadScn(path, level)) return rc;
  // The text numbers zombies in reading order; say so when the file does not.
  int next = 0;
  bool renumbered = false;
  std::ostringstream out;
  // Both heading lines begin with ';', so ParseText skips them when the text is built again.
  out << "; " << path << ": " << level.zombies.size() << " zombies\n";
  out << "; '#' wall, '.' floor, '@' player, 'Z' zombie (numbered in reading order)\n";
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Cols; ++c) {
      uint8_t code = level.board[r][c];
      if (code == Wall) out << '#';
      else if (code == Player) out << '@';
      else if (code > ZombieBase) {
        out << 'Z';
        // next counts the Zs written so far. If the first one met holds 202, then 2 differs from 1
        // and the order is reported as changed.
        if (code - ZombieBase != ++next) renumbered = true;
      } else out << '.';
    }
    out << '\n';
  }
  std::cout << out.str();
  // Three zombies with two on one cell give only two Zs, so building from this text yields one
  // zombie fewer. The notes go to standard error to stay out of redirected text.
  if (static_cast<size_t>(next) < level.zombies.size())
    std::cerr << "levelc: " << path << ": note: some zombies share a start cell; the text holds one Z for each cell\n";
  if (renumbered) std::cerr << "levelc: " << path << ": note: its zombies are not in reading order; the text renumbers them\n";
  return 0;
}

// Returns 2, which sets a wrong command line apart from the 1 of a failed conversion.
int Usage() {
  std::cerr << "usage: levelc build SRC.txt OUT.SCN\n"
               "       levelc text IN.SCN\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  // argc includes the program name, so two file arguments make 4.
  if (command == "build" && argc == 4) return Build(argv[2], argv[3]);
  if (command == "text" && argc == 3) return Text(argv[2]);
  return Usage();
}
