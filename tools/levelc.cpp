// STUB: the level compiler.
#include <cstdio>
#include <fstream>
int main(int argc, char** argv) {
  if (argc < 4) return 1;
  std::ofstream out(argv[3], std::ios::binary);
  char board[1577] = {};
  board[1575] = 1; board[1576] = 1;
  out.write(board, sizeof board);
  return 0;
}
