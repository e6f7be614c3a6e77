// The board, its cell codes, the level file GHOULLV1.SCN and the full
// drawing of the board.
#include <string_view>

#include "console/terminal_codes.h"
#include "game/game.h"
#include "game/output.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/video.h"

const char PlayerColour[] = "32";
const char ZombieColour[] = "33";

uint8_t& BoardCell(Board& board, int row, int col) {
  if (row < 1 || row > BoardRows || col < 1 || col > BoardCols) RunError(ErrorRangeCheck);
  return board.cells[row - 1][col - 1];
}

uint8_t BoardCell(const Board& board, int row, int col) { return BoardCell(const_cast<Board&>(board), row, col); }

bool InBoard(Spot at) { return at.row >= 1 && at.row <= BoardRows && at.col >= 1 && at.col <= BoardCols; }

Spot Step(Spot at, uint8_t dir) {
  switch (dir) {
    case DirUp: return Spot{at.row - 1, at.col};
    case DirDown: return Spot{at.row + 1, at.col};
    case DirLeft: return Spot{at.row, at.col - 1};
    case DirRight: return Spot{at.row, at.col + 1};
    default: return at;
  }
}

bool LaunchSpot(const GameState& game, Spot shooter, uint8_t dir, Spot& at) {
  at = Step(shooter, dir);
  if (at == shooter || !InBoard(at)) return false;
  return BoardCell(game.board, at.row, at.col) != CellWall;
}

namespace {

constexpr std::string_view LevelFileName = "GHOULLV1.SCN";

[[noreturn]] void RefuseLevel(ByteFile* file, std::string_view why) {
  if (file) ByteClose(*file);
  WriteLocalLine(std::string("Error, GHOULLV1.SCN ") + std::string(why) + ". Halting.");
  Halt(3);
}

bool InBoard(int row, int col) { return InBoard(Spot{row, col}); }

// A code from 1 to 199 means nothing in a level (1 to 55 mark missiles in
// flight, and none flies yet): it is floor, as the drawing shows it.
void FloorForCodesWithoutMeaning(GameState& game) {
  for (int r = 1; r <= BoardRows; ++r)
    for (int c = 1; c <= BoardCols; ++c) {
      uint8_t& code = BoardCell(game.board, r, c);
      if (code > CellEmpty && code < CellPlayer) code = CellEmpty;
    }
}

// Whether the cell holds the code of a zombie that starts there: a cell
// where two zombies start holds the code of one of them.
bool HoldsAZombieStartingThere(const GameState& game, int row, int col) {
  uint8_t code = BoardCell(game.board, row, col);
  if (code <= ZombieCodeBase || code == CellWall) return false;
  int k = code - ZombieCodeBase;
  return k <= game.zombieCount && game.zombies[k].row == row && game.zombies[k].col == col;
}

// Past the codes without meaning, the board must agree with the start
// bytes: 200 at the player's start alone, each zombie's start holding a
// zombie that starts there, and no zombie code where none starts. Anything
// else would leave a code on the board that no table entry owns (a phantom
// zombie that can be killed) or a living zombie that nothing on the board
// stands for.
std::string_view Disagreement(const GameState& game) {
  for (int r = 1; r <= BoardRows; ++r) {
    for (int c = 1; c <= BoardCols; ++c) {
      uint8_t code = BoardCell(game.board, r, c);
      if (code == CellEmpty || code == CellWall) continue;
      if (code == CellPlayer) {
        if (r != game.playerRow || c != game.playerCol) return "holds a player where the player does not start";
        continue;
      }
      if (!HoldsAZombieStartingThere(game, r, c)) return "holds a zombie where no zombie starts";
    }
  }
  if (BoardCell(game.board, game.playerRow, game.playerCol) != CellPlayer) return "has no player at the player's start";
  for (int k = 1; k <= game.zombieCount; ++k)
    if (!HoldsAZombieStartingThere(game, game.zombies[k].row, game.zombies[k].col))
      return "has a zombie start without its zombie";
  return {};
}

}  // namespace

void LoadLevel(GameState& game) {
  ByteFile file;
  if (!ByteOpenRead(file, PS(LevelFileName))) {
    // The local screen's text whatever the reason; the log names it.
    LogEventF("%s cannot be opened: %s", std::string(LevelFileName).c_str(), OpenRefusal().c_str());
    WriteLocalLine("Error, GHOULLV1.SCN not found. Halting.");
    Halt(3);
  }
  for (int r = 1; r <= BoardRows; ++r)
    for (int c = 1; c <= BoardCols; ++c) BoardCell(game.board, r, c) = ByteRead(file);
  game.playerRow = ByteRead(file);
  game.playerCol = ByteRead(file);
  game.zombieCount = 0;
  for (int k = 1; k <= MaxZombies; ++k) game.zombies[k] = ZombieSlot{};
  while (!ByteEof(file)) {
    // The zombie table, the zombie codes and the missile slots hold 54: a
    // 55th pair is refused before anything is stored for it.
    if (game.zombieCount == MaxZombies) RefuseLevel(&file, "has more than 54 zombies");
    ++game.zombieCount;
    ZombieSlot& z = game.zombies[game.zombieCount];
    z.row = ByteRead(file);
    z.col = ByteRead(file);
  }
  ByteClose(file);

  if (!InBoard(game.playerRow, game.playerCol)) RefuseLevel(nullptr, "puts the player outside the board");
  for (int k = 1; k <= game.zombieCount; ++k)
    if (!InBoard(game.zombies[k].row, game.zombies[k].col)) RefuseLevel(nullptr, "puts a zombie outside the board");
  FloorForCodesWithoutMeaning(game);
  std::string_view why = Disagreement(game);
  if (!why.empty()) RefuseLevel(nullptr, why);

  PlayTicks = 0;
}

namespace {

// One cell as one character cell on the screen. A missile mark shows as a
// blank: the board does not say which way the missile flies, and its next
// step draws it again one cell further on.
void AddCell(TextRun& run, uint8_t code) {
  if (code == CellPlayer) {
    RunAdd(run, AnsiColour(PlayerColour));
    RunAdd(run, 0xFE);
  } else if (code == CellWall) {
    RunAdd(run, AnsiColour({37}));
    RunAdd(run, 0xDB);
  } else if (code > ZombieCodeBase) {
    RunAdd(run, AnsiColour(ZombieColour));
    RunAdd(run, 'A');
  } else {
    RunAdd(run, ' ');
  }
}

}  // namespace

void DrawBoard(const GameState& game) {
  TextRun run;
  // An ANSI-BBS terminal homes the cursor at the clear; an xterm-style one
  // leaves it where it was, so the home is sent as well: the top frame must
  // start at row 1, column 1 on both.
  RunAdd(run, AnsiColour({1, 37, 44}) + AnsiClearScreen() + AnsiHome());
  for (int i = 0; i < 77; ++i) RunAdd(run, 0xDC);
  for (int r = 1; r <= BoardRows; ++r) {
    RunAdd(run, "\r\n\xDB");
    for (int c = 1; c <= BoardCols; ++c) AddCell(run, BoardCell(game.board, r, c));
    RunAdd(run, AnsiColour({37}));
    RunAdd(run, 0xDB);
  }
  RunAdd(run, "\r\n");
  for (int i = 0; i < 77; ++i) RunAdd(run, 0xDF);
  RunFlush(run);
}
