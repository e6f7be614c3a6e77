// One zombie step plus one missile step on a full level: 54 zombies, all
// 55 missiles in flight, every byte of output through the console to the
// local ANSI interpreter and the local screen (no caller's line). The state
// is put back before every pass, so each pass does the same work.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "console/local_ansi.h"
#include "game/game.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

struct FullLevel {
  DoorContext ctx;
  GameState game;
};

FullLevel MakeFullLevel() {
  FullLevel l;
  GameState& game = l.game;
  // The player at the centre; 54 zombies on a grid of every fourth column
  // in rows 3, 7, 15 and 19, each with its missile beside it flying away
  // from it, and the player's missile flying up.
  game.playerRow = 11;
  game.playerCol = 38;
  BoardCell(game.board, 11, 38) = CellPlayer;
  const int rows[] = {3, 7, 15, 19};
  int k = 0;
  for (int r : rows)
    for (int c = 4; c <= 72 && k < MaxZombies; c += 5) {
      ++k;
      BoardCell(game.board, r, c) = static_cast<uint8_t>(ZombieCodeBase + k);
      game.zombies[k] = ZombieSlot{static_cast<uint8_t>(r), static_cast<uint8_t>(c)};
      uint8_t dir = static_cast<uint8_t>(1 + k % 4);
      int mr = r + (dir == DirUp ? -1 : dir == DirDown ? 1 : 0);
      int mc = c + (dir == DirLeft ? -1 : dir == DirRight ? 1 : 0);
      game.missiles[k + 1] = MissileSlot{static_cast<uint8_t>(mr), static_cast<uint8_t>(mc), dir};
      BoardCell(game.board, mr, mc) = static_cast<uint8_t>(k + 1);
    }
  game.zombieCount = static_cast<uint8_t>(k);
  game.missiles[1] = MissileSlot{10, 38, DirUp};
  BoardCell(game.board, 10, 38) = 1;
  return l;
}

void BM_ZombieStepPlusMissileStep(benchmark::State& state) {
  MachineStartForTest();
  LocalAnsiInit();
  localEcho = true;
  const FullLevel start = MakeFullLevel();
  if (start.game.zombieCount != 54) state.SkipWithError("the level does not hold 54 zombies");
  FullLevel level;
  RandSeed = 1;
  for (auto _ : state) {
    level = start;
    ZombieStep(level.ctx, level.game);
    benchmark::DoNotOptimize(MissileStep(level.ctx, level.game));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ZombieStepPlusMissileStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
