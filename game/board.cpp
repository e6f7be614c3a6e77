// The board, its cell codes, the level file GHOULLV1.SCN and the full
// drawing of the board.
#include <string_view>

#include "console/terminal_codes.h"
#include "game/game.h"
#include "game/output.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/video.h"

const char PlayerColour[] = "32";
const char ZombieColour[] = "33";

uint8_t& BoardCell(Board& board, int row, int col) {
  if (row < 1 || row > BoardRows || col < 1 || col > BoardCols) RunError(ErrorRangeCheck);
  return board.cells[row - 1][col - 1];
}

namespace {

constexpr std::string_view LevelFileName = "GHOULLV1.SCN";

[[noreturn]] void RefuseLevel(ByteFile* file, std::string_view why) {
  if (file) ByteClose(*file);
  WriteLocalLine(std::string("Error, GHOULLV1.SCN ") + std::string(why) + ". Halting.");
  Halt(3);
}

bool InBoard(int row, int col) { return row >= 1 && row <= BoardRows && col >= 1 && col <= BoardCols; }

// The board must hold exactly what the start bytes say: 200 at the
// player's start, 200 + k at zombie k's, and otherwise only floor and
// walls. Anything else would leave a code on the board that no table
// entry owns (a phantom zombie that can be killed, a missile mark without
// a missile) or a living zombie without its code.
std::string_view Disagreement(DoorContext& ctx, GameState& game) {
  for (int r = 1; r <= BoardRows; ++r) {
    for (int c = 1; c <= BoardCols; ++c) {
      uint8_t code = BoardCell(ctx.board, r, c);
      if (code == CellEmpty || code == CellWall) continue;
      if (code < CellPlayer) return "holds a code that no level may hold";
      if (code == CellPlayer) {
        if (r != ctx.playerRow || c != ctx.playerCol) return "holds a player where the player does not start";
        continue;
      }
      int k = code - ZombieCodeBase;
      if (k > ctx.zombieCount || game.zombies[k].row != r || game.zombies[k].col != c)
        return "holds a zombie where no zombie starts";
    }
  }
  if (BoardCell(ctx.board, ctx.playerRow, ctx.playerCol) != CellPlayer) return "has no player at the player's start";
  for (int k = 1; k <= ctx.zombieCount; ++k)
    if (BoardCell(ctx.board, game.zombies[k].row, game.zombies[k].col) != ZombieCodeBase + k)
      return "has a zombie start without its zombie";
  return {};
}

}  // namespace

void LoadLevel(DoorContext& ctx, GameState& game) {
  ByteFile file;
  if (!ByteOpenRead(file, PS(LevelFileName))) {
    WriteLocalLine("Error, GHOULLV1.SCN not found. Halting.");
    Halt(3);
  }
  for (int r = 1; r <= BoardRows; ++r)
    for (int c = 1; c <= BoardCols; ++c) BoardCell(ctx.board, r, c) = ByteRead(file);
  ctx.playerRow = ByteRead(file);
  ctx.playerCol = ByteRead(file);
  ctx.zombieCount = 0;
  for (int k = 1; k <= MaxZombies; ++k) game.zombies[k] = ZombieSlot{};
  while (!ByteEof(file)) {
    // The zombie table, the zombie codes and the missile slots hold 54: a
    // 55th pair is refused before anything is stored for it.
    if (ctx.zombieCount == MaxZombies) RefuseLevel(&file, "has more than 54 zombies");
    ++ctx.zombieCount;
    ZombieSlot& z = game.zombies[ctx.zombieCount];
    z.row = ByteRead(file);
    z.col = ByteRead(file);
  }
  ByteClose(file);

  if (!InBoard(ctx.playerRow, ctx.playerCol)) RefuseLevel(nullptr, "puts the player outside the board");
  for (int k = 1; k <= ctx.zombieCount; ++k)
    if (!InBoard(game.zombies[k].row, game.zombies[k].col)) RefuseLevel(nullptr, "puts a zombie outside the board");
  std::string_view why = Disagreement(ctx, game);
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

void DrawBoard(DoorContext& ctx) {
  TextRun run;
  // An ANSI-BBS terminal homes the cursor at the clear; an xterm-style one
  // leaves it where it was, so the home is sent as well: the top frame must
  // start at row 1, column 1 on both.
  RunAdd(run, AnsiColour({1, 37, 44}) + AnsiClearScreen() + AnsiHome());
  for (int i = 0; i < 77; ++i) RunAdd(run, 0xDC);
  for (int r = 1; r <= BoardRows; ++r) {
    RunAdd(run, "\r\n\xDB");
    for (int c = 1; c <= BoardCols; ++c) AddCell(run, BoardCell(ctx.board, r, c));
    RunAdd(run, AnsiColour({37}));
    RunAdd(run, 0xDB);
  }
  RunAdd(run, "\r\n");
  for (int i = 0; i < 77; ++i) RunAdd(run, 0xDF);
  RunFlush(run);
}
