// Fuzz target: the level loader, and a level that it takes played for a
// while. A level is either refused (exit code 3, or run-time error 100 for
// one cut short) or leaves the player
// and every living zombie on the board, at most 54 zombies, and steps that
// never reach outside the board (a range check would end the program with
// run-time error 201, which is a finding here).
#include <fstream>

#include "game/game.h"
#include "platform/dos/dos.h"
#include "platform/devices/speaker_record.h"
#include "platform/devices/video.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

bool OnBoard(int row, int col) { return row >= 1 && row <= BoardRows && col >= 1 && col <= BoardCols; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine();
  FuzzDirectory();
  {
    std::ofstream out("GHOULLV1.SCN", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TestResetVideo();
  SpeakerRecordStart();
  static DoorContext ctx;
  static GameState game;
  ctx = DoorContext{};
  game = GameState{};
  try {
    LoadLevel(game);
  } catch (const FuzzHalted& halted) {
    // Refused (exit code 3), or shorter than a board and its start: a read
    // past the end, run-time error 100.
    FUZZ_CHECK(halted.runtimeError ? halted.code == ErrorReadPastEnd : halted.code == 3,
               "a level refused other than with exit code 3 or run-time error 100");
    return 0;
  }
  FUZZ_CHECK(OnBoard(game.playerRow, game.playerCol), "the player starts off the board");
  FUZZ_CHECK(game.zombieCount <= MaxZombies, "more zombies than the game holds");
  for (int k = 1; k <= game.zombieCount; ++k)
    FUZZ_CHECK(OnBoard(game.zombies[k].row, game.zombies[k].col), "a zombie starts off the board");

  // Play it: zombie steps and missile steps as the clock would run them.
  RandSeed = size;
  try {
    DrawBoard(game);
    for (int step = 0; step < 40; ++step) {
      if (step % 10 == 0) ZombieStep(ctx, game);
      if (MissileStep(ctx, game)) break;
      for (int k = 1; k <= game.zombieCount; ++k)
        if (game.zombies[k].row != 0)
          FUZZ_CHECK(OnBoard(game.zombies[k].row, game.zombies[k].col), "a zombie walked off the board");
    }
  } catch (const FuzzHalted& halted) {
    FUZZ_CHECK(false, "a level that was taken ended the program in play");
  }
  SpeakerRecordTake();
  return 0;
}
