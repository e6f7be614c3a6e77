// STUB
#include "game/game.h"
#include "platform/dos.h"
const char PlayerColour[] = "32";
const char ZombieColour[] = "33";
uint8_t& BoardCell(Board& board, int row, int col) {
  if (row < 1 || row > BoardRows || col < 1 || col > BoardCols) RunError(ErrorRangeCheck);
  return board.cells[row - 1][col - 1];
}
void LoadLevel(DoorContext&, GameState&) {}
void DrawBoard(DoorContext&) {}
